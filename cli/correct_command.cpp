// The correct command's options and help, and its run: the correction job's request
// from the options, its result as messages and an exit status.
#include "correct_command.hpp"

#include "job_sink.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cif_files.hpp"
#include "reflection_formats.hpp"

#include "editing/layout.hpp"
#include "restriction/correct_pass.hpp"
#include "restriction/parameters.hpp"
#include "run/run.hpp"

namespace zen::cli {

namespace {

// A number option's value: one finite number from lo to hi, each end excluded when
// its flag says so. CLI11's own number checks let "nan" through (every comparison
// with it is false).
struct Range {
    double lo, hi;
    bool lo_open, hi_open;
};
CLI::Validator finite_number(Range g, const std::string& range) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double v = 0.0;
            const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(first, end, v);
            if (first == end || ec != std::errc() || ptr != end || !std::isfinite(v))
                return "\"" + text + "\" is not one finite number";
            if (v < g.lo || v > g.hi || (g.lo_open && v == g.lo) || (g.hi_open && v == g.hi))
                return text + " is outside " + range;
            return {};
        },
        range);
}

// The largest correction that may be allowed: one power of ten for the file must
// still leave every value its digits.
constexpr double kLargestMaxCorrection = 1e15;

}  // namespace

void add_correct_command(CLI::App& app, CorrectOptions& o) {
    o.command = app.add_subcommand(
        "correct",
        "Correct the intensities of INPUT for the absorption of the cell along each record's measured beams");
    o.command
        ->add_option("INPUT", o.input,
                     "Reflection file with direction cosines after the batch column, or a CIF that holds one "
                     "(never written)")
        ->required();
    o.command->add_option("OUTPUT", o.output, "Corrected reflection file to write (replaced)")->required();
    o.command->add_option("--in-type", o.in_type, "Layout of INPUT and OUTPUT: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_cell_options(*o.command, o.params);
    add_settings_option(*o.command, o.params);
    o.command
        ->add_option("--mu-anvil", o.mu_anvil, "Linear attenuation coefficient of both anvils, 1/mm (over the table)")
        ->check(finite_number({0.0, HUGE_VAL, false, true}, "[0, inf)"));
    o.command->add_option("--mu-seat", o.mu_seat, "Linear attenuation coefficient of both seats, 1/mm (over the table)")
        ->check(finite_number({0.0, HUGE_VAL, false, true}, "[0, inf)"));
    o.command
        ->add_option("--crystal", o.crystal,
                     "The crystal as a cylinder of radius R and height H (micrometres, below a metre) centred in the "
                     "gasket's hole")
        ->expected(2)
        ->check(finite_number({0.0, kPartLimitUm, true, true}, "(0, 1e6) micrometres"));
    o.command
        ->add_option("--max-correction", o.max_correction,
                     "Largest correction T_ref/T applied (1 to 1e15, default 100): a record beyond it is left out "
                     "as blocked by the cell")
        ->check(finite_number({1.0, kLargestMaxCorrection, false, false}, "[1, 1e15]"));
    o.command->add_option("--report", o.report, "Write h k l, alpha_in, alpha_out and T of every record (TSV) to FILE");
    add_cif_options(*o.command, o.block);
    o.command->add_option("--axis-per-run", o.axis_per_run,
                          "Take each record's beams about its own run's axis, from FILE (as axis --write-axes writes "
                          "it), by the batch number of a SHELX F-squared record");
    o.command->add_flag("--quiet", o.quiet, "Say nothing of what a cell file or a CIF gave");
    o.command->footer(R"(
Every record's F^2 and sigma(F^2) is multiplied by T_ref / T (the F list's F and
sigma(F) by its square root). T is the transmission of the record's measured beams:
  T = exp(-sum mu L) * f_gasket
with the incident beam through the source-side anvil (L = t / cos alpha_in) and the
diffracted beam through the detector-side one (alpha: the beam's angle to the load
axis); a seat of a material (seat_source = Be 2.0) adds t_seat / cos alpha for a beam
outside its opening, an opaque seat blocks it. With a gasket a point crystal is
shadowed when tan alpha > D / H; a crystal of finite size (--crystal, or
crystal_radius and crystal_height in the description) transmits the part of it from
which both beams leave the hole. T_ref is a beam pair along the axis through both
anvils, so a record measured square on is unchanged.

The anvils' thicknesses come from the description (anvil_source, anvil_detector) or
--anvil-source and --anvil-detector; their material is diamond (C, 3.515 g/cm^3)
unless the description names another. Coefficients: the total X-ray cross-section
of the material's formula (xraylib) at the wavelength's energy times its density;
--mu-anvil and --mu-seat override them.

A CIF (by its content) gives the SHELX file of its _shelx_hkl_file text field, and
the cell and wavelength of that data block unless --cell, --wave or --cell-from give
them. To an OUTPUT ending in .cif the corrected records replace that text field in a
copy of the whole CIF (its _shelx_hkl_checksum, which stated the values before,
is removed and said); to any other name they are the SHELX file. A message about a
record names the CIF and its own line. A _refln_ loop carries no cosines and is
refused.

Records whose beams the cell blocks are left out and counted by reason; the rest of
every line (batch, cosines) and the end marker are carried as they are. So is a
record whose correction T_ref/T exceeds --max-correction (default 100: a grazing
beam through a seat, a crystal all but shadowed by the gasket), counted as "blocked
by the cell". When a corrected value would not fit its columns, every value is
divided by one power of ten, said on standard error: the least at which every
written value fits, and at most 10^(n+2) for a largest correction of at most 10^n
(10^4 at the default; for the F list, 10^(n+2) for its square root), which fits any
value that fills its input columns. A record whose values do not fit even then (a
sigma of 1e30) is left out, counted on standard error, and the status is 4; it has
no say in the scale. No value is ever written uncorrected. Standard output gives the
smallest, median and largest correction and the counts.

A file of several loadings (runs measured after remounting the cell) is corrected in
one run with --axis-per-run FILE: each record about the axis of the line of FILE
that names its batch (columns 29-32), everything else as for one axis. FILE is what
axis --write-axes writes where the batches tell the runs apart ("batch 1-2 uvw 1 0
0", one line a run); --uvw and --hkl are then refused, and so is a record whose
batch no line names (status 2).

Exit status: 0 corrected; 1 INPUT or OUTPUT could not be read or written (OUTPUT not
written); 4 corrected, but records too large for their columns were left out; 2 bad
usage, a description or parameter that means no run, a file that
cannot be opened, an OUTPUT reaching an input, a record without direction cosines or
whose cosines do not fit the cell and wavelength (FILE:LINE); 3 singular cell.)");
}

namespace {

std::string index_words(const Miller& h) {
    return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

}  // namespace

int run_correct(CorrectOptions& o) {
    RunState st;
    std::string why;
    std::vector<ReadFile> reads;
    CellDescription description;
    if (!take_parameters(*o.command, o.params, o.quiet, st, why, &reads, &description)) return usage_error(why);
    if (const std::string refused = no_cosines_format(o.input, "correct"); !refused.empty())
        return usage_error(refused);
    if (const std::string refused = block_without_cif(o.input, o.block); !refused.empty()) return usage_error(refused);
    // A CIF's embedded records (SHELX F-squared), with its block's cell and
    // wavelength unless given.
    std::optional<CifCommandInput> cif;
    if (is_cif_input(o.input)) {
        cif.emplace();
        if (!cif->read(o.input, o.block, ends_with_cif(o.output), why) || !cif->may_carry_cosines("correct", why))
            return usage_error(why);
        if (o.in_type == "abs")
            return usage_error("--in-type abs: the reflections of " + o.input + " are a SHELX F-squared file");
        if (!take_file_cell(*o.command, o.params, o.quiet, cif->file_cell(), st, why)) return usage_error(why);
    }
    if (const ParameterFault fault = check_parameters(st); fault.which != Parameter::None)
        return usage_error(parameter_message(*o.command, o.params, st, fault));
    say_default_values(st);
    const int type =
        cif ? kTypeFSquared
            : (o.in_type.empty() ? type_from_name(o.input) : (o.in_type == "hkl" ? kTypeFSquared : kTypeFList));
    if (!o.crystal.empty()) description.crystal = Crystal{o.crystal[0], o.crystal[1]};
    if (description.crystal && !description.gasket)
        return usage_error("a crystal size needs a gasket (--gasket D H, or the description's gasket keys)");
    if (description.crystal && (2.0 * description.crystal->radius_um > description.gasket->diameter_um ||
                                description.crystal->height_um > description.gasket->thickness_um))
        return usage_error("the crystal is larger than the gasket's hole (2 r > D or h > H)");

    RecordFile in;
    if (cif) {
        if (!cif->open_records(in, reads, why)) return usage_error(why);
    } else {
        if (in.open(o.input, OpenMode::Existing) != 0) return usage_error("cannot open input file " + o.input);
        if (!in.is_regular()) return usage_error(o.input + " is read twice: give a regular file, not a pipe or device");
        if (const auto id = in.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
    }
    // Where a record stands for the messages: the CIF's own line.
    const auto where = [&](std::int64_t line) { return cif ? cif->where(line) : o.input + ":" + std::to_string(line); };
    if (const RunResult r = prepare_run(st); r.outcome == RunOutcome::SingularCell)
        return singular_cell_error(r.determinant);
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    // Each run's own axis, in place of the one axis of --uvw or --hkl.
    RunAxisTable run_table;
    if (!o.axis_per_run.empty()) {
        if (o.command->count("--uvw") + o.command->count("--hkl") > 0)
            return usage_error("--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all");
        if (type != kTypeFSquared)
            return usage_error("--axis-per-run finds a record's run by its batch number: " + o.input +
                               " is read in the F-list layout");
        RunAxes axes;
        if (!read_run_axes(o.axis_per_run, axes, why)) return usage_error(why);
        if (axes.key != RunKey::Batch)
            return usage_error(o.axis_per_run +
                               ": correct takes the runs by their batch numbers (\"batch\" lines), not by record");
        if (!run_table.build(axes, frame, why)) return usage_error(o.axis_per_run + ": " + why);
        if (const auto id = file_id(o.axis_per_run)) reads.push_back(ReadFile{*id, "the axes file"});
    }
    AbsorptionModel model;
    if (!absorption_model(frame, st, description, {o.mu_anvil, o.mu_seat}, model, why)) return usage_error(why);
    if (o.max_correction) model.max_correction = *o.max_correction;

    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    if (!open_output("OUTPUT", o.output, reads, *outputs.back(), why)) return usage_error(why);
    if (!o.report.empty()) {
        // The two outputs are put in place by name: one name for both would leave one.
        std::error_code e1, e2;
        if (std::filesystem::weakly_canonical(std::filesystem::absolute(o.report), e1) ==
            std::filesystem::weakly_canonical(std::filesystem::absolute(o.output), e2)) {
            discard_outputs(outputs);
            return usage_error("--report " + o.report + " is OUTPUT");
        }
        outputs.push_back(std::make_unique<CommandOutput>());
        if (!open_output("--report", o.report, reads, *outputs.back(), why)) {
            outputs.pop_back();
            discard_outputs(outputs);
            return usage_error(why);
        }
    }
    struct Silent : StatusLine {
        void WLINE(std::string_view) override {}
        void PROCESS_INDICATOR(int) override {}
    } status;
    // Outputs written through temporary files can be emptied and written again.
    const bool rewritable =
        std::none_of(outputs.begin(), outputs.end(), [](const auto& out) { return out->output.is_stream(); });
    // Into a copy of the CIF, the records go to a file of our own first.
    RecordFile spliced_records;
    if (cif && cif->to_cif() && !cif->open_result(spliced_records, why)) {
        discard_outputs(outputs);
        return usage_error(why);
    }
    RecordFile& records = cif && cif->to_cif() ? spliced_records : *outputs.front()->file;
    const CorrectResult r =
        CORRECT_ABSORPTION(in, type, frame, model, records, o.report.empty() ? nullptr : outputs.back()->file,
                           rewritable, status, {}, o.axis_per_run.empty() ? nullptr : &run_table);
    if (r.fault.kind != BeamFault::Kind::None) {
        discard_outputs(outputs);
        return usage_error(
            where(r.fault.line) + ": " +
            (r.fault.kind == BeamFault::Kind::NoCosines
                 ? no_cosines_text(r.fault.IH)
                 : (r.fault.kind == BeamFault::Kind::NoRunAxis
                        ? "reflection " + index_words(r.fault.IH) +
                              ": its batch number (columns 29-32) is missing or in no run of " + o.axis_per_run
                        : mismatch_text(r.fault.IH, r.fault.mismatch))));
    }
    if (r.read_error || r.write_failed) {
        discard_outputs(outputs);
        if (r.unreadable > 0)
            std::fprintf(stderr, "zenvoral-cli: %s: the record cannot be read\n", where(r.unreadable).c_str());
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n",
                     r.write_failed ? "an output could not be written" : "INPUT could not be read", o.output.c_str());
        return kExitRunError;
    }
    if (cif && cif->to_cif()) {
        std::string bytes;
        CliSink sink;
        if (!cif->spliced(spliced_records, r.end_marker, "correction", o.output, bytes, sink) ||
            write_bytes(*outputs.front(), bytes) != 0) {
            discard_outputs(outputs);
            std::fprintf(stderr, "zenvoral-cli: an output could not be written; %s was not written\n",
                         o.output.c_str());
            return kExitRunError;
        }
    }
    if (const int s = commit_outputs(outputs, why); s != 0) {
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n", why.c_str(), o.output.c_str());
        return kExitRunError;
    }
    if (r.scale_exponent > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: corrected values too large for their columns: every %s and its sigma divided by "
                     "1e%d\n",
                     type == kTypeFList ? "F" : "F^2", r.scale_exponent);
    // What the run did goes to standard output, unless the records went there.
    std::FILE* said = outputs.front()->to_stdout ? stderr : stdout;
    std::fprintf(said,
                 "%lld records corrected of %lld; left out by their measured beams: %lld outside the "
                 "source-side opening, %lld outside the detector-side opening, %lld shadowed by the gasket",
                 static_cast<long long>(r.written), static_cast<long long>(r.records),
                 static_cast<long long>(r.dropped.source), static_cast<long long>(r.dropped.detector),
                 static_cast<long long>(r.dropped.gasket));
    if (r.blocked > 0)
        std::fprintf(said, ", %lld blocked by the cell (T_ref/T above %.6g)", static_cast<long long>(r.blocked),
                     model.max_correction);
    std::fputc('\n', said);
    if (r.written > 0)
        std::fprintf(said, "correction T_ref/T: smallest %.6g, median %.6g, largest %.6g\n", r.smallest, r.median,
                     r.largest);
    if (r.after_end > 0)
        std::fprintf(stderr, "zenvoral-cli: warning: %lld line%s after the end marker %s not read\n",
                     static_cast<long long>(r.after_end), r.after_end == 1 ? "" : "s",
                     r.after_end == 1 ? "was" : "were");
    if (r.too_large > 0) {
        std::fprintf(stderr,
                     "zenvoral-cli: %lld record%s left out: corrected, %s too large for %s columns at any scale up "
                     "to 1e%d\n",
                     static_cast<long long>(r.too_large), r.too_large == 1 ? "" : "s",
                     r.too_large == 1 ? "its values are" : "their values are", r.too_large == 1 ? "its" : "their",
                     r.scale_cap);
        return kExitNotAllWritten;
    }
    return kExitOk;
}

}  // namespace zen::cli
