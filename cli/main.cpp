// zenvoral-cli: the restriction pass from a terminal.
//
//   zenvoral-cli restrict INPUT OUTPUT [options]
//   zenvoral-cli generate OUTPUT [options]
//   zenvoral-cli complete|map|faces|combine [options]   (planning, planning_commands.cpp)
//   zenvoral-cli axis INPUT [options]                    (axis_command.cpp)
//   zenvoral-cli correct INPUT OUTPUT [options]          (correct_command.cpp)
//
// Exit status of restrict and generate: 0 completed; 1 the pass stopped on a read
// or write error (OUTPUT is left as it was); 2 bad usage, a parameter that means no
// run, a file that cannot be opened or created, an OUTPUT that is an input of the
// run, a generated set that cannot be made or would not fit, or (restrict --beams)
// a record without direction cosines or whose cosines do not fit; 3 singular cell;
// 4 completed, but records too large for their columns were not written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "axis_command.hpp"
#include "cif_files.hpp"
#include "correct_command.hpp"
#include "editing/freeform.hpp"
#include "editing/layout.hpp"
#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "generator/generator.hpp"
#include "job_sink.hpp"
#include "outputs.hpp"
#include "parameters.hpp"
#include "planning_commands.hpp"
#include "reflection_formats.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/pass.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"
#include "state/run_state.hpp"
#include "state/version.hpp"
#include "twin_files.hpp"

namespace {

using namespace zen;

using namespace zen::cli;

int type_from_option(const std::string& opt) { return opt == "hkl" ? kTypeFSquared : kTypeFList; }

struct Options {
    std::string input;
    std::string output;
    ParameterOptions params;
    std::string in_type;
    std::string out_type;
    bool quiet = false;
    int threads = 0;
    bool beams = false;
    std::string axis_per_run;   // restrict --beams: each record's run's axis from this file
    bool scale_to_fit = false;  // restrict: divide by a power of ten when values do not fit
    TwinCliOptions twin;
    std::string block;
};

void add_parameter_options(CLI::App& cmd, Options& o) {
    add_cell_options(cmd, o.params);
    cmd.add_option("--out-type", o.out_type,
                   "Output layout: abs (F list) or hkl (F-squared, SHELX); default from OUTPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_settings_option(cmd, o.params);
    cmd.add_flag("--quiet", o.quiet, "No progress bar");
    cmd.add_option("--threads", o.threads,
                   "Threads for a large input file: 0 lets the program choose (two on a machine with a second "
                   "core), 1 keeps to one; the output is the same")
        ->check(CLI::Range(0, 2));
}

// The last status message on standard output (standard error when the records go
// there), counts beyond the message's columns on standard error, and the exit status.
int report(const RunResult& r, int commit_status, const std::string& commit_why, const std::string& last,
           const std::string& output, bool status_to_stderr) {
    // Records that could not be put in place are a failed write, whatever the pass said.
    const std::string shown = commit_status != 0 ? std::string(trim_right(write_error_message(r.counts.IREFIN))) : last;
    std::fprintf(status_to_stderr ? stderr : stdout, "%s\n", shown.c_str());
    std::fflush(stdout);
    // A failed run wrote nothing: its counts (the records taken and formatted before
    // the failure showed) are not what OUTPUT holds, so only the message's line is said.
    if (r.outcome == RunOutcome::PassFailed) {
        std::fprintf(stderr, "zenvoral-cli: the run did not complete; %s was not written\n", output.c_str());
        return kExitRunError;
    }
    if (commit_status != 0) {
        std::fprintf(stderr, "zenvoral-cli: %s; %s was not written\n", commit_why.c_str(), output.c_str());
        return kExitRunError;
    }
    // The message shows every count (in full after one blank beyond five digits); the
    // numbers also go to standard error, where scripts have read them.
    return report_counts(r.counts, output);
}

// The layout rule reads a name case-sensitively: files written earlier under upper-case
// names in the F-list layout rely on it. When a name holds ".hkl" in another case and
// no type option was given, say which layout is used and how to choose the other.
void warn_about_name_case(const std::string& path, bool input) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find(".hkl") == std::string::npos || type_from_name(path) == kTypeFSquared) return;
    std::fprintf(stderr,
                 "zenvoral-cli: warning: %s is %s in the F-list layout (.abs): only a lower-case \".hkl\" in a "
                 "name means the SHELX layout; give %s hkl for SHELX, or %s abs to silence this warning\n",
                 path.c_str(), input ? "read" : "written", input ? "--in-type" : "--out-type",
                 input ? "--in-type" : "--out-type");
}

// Lines after the end marker are not read, as the field's programs do; say how many.
void report_lines_after_end(RecordFile& in, std::int64_t marker_line) {
    std::int64_t rest = 0;
    std::string_view record;
    while (in.next_record(record) == kReadOk) ++rest;
    if (rest > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: warning: %lld line%s after the end marker on line %lld (0 0 0, or a blank line) "
                     "%s not read\n",
                     static_cast<long long>(rest), rest == 1 ? "" : "s", static_cast<long long>(marker_line),
                     rest == 1 ? "was" : "were");
}

// The size of a generated set, before it is made: refused when its output would not
// fit the free space of the output's file system.
bool check_generated_size(const RunState& st, const OutputFile& output, bool show, std::string& why) {
    const GeneratedEstimate e = estimate_generated(st);
    const double mb = e.bytes / 1e6;
    if (show)
        std::fprintf(
            stderr,
            "zenvoral-cli: about %.3g reflections of %.3g within 2-theta max, %.3g MB; %.3g candidates to test\n",
            e.accessible, e.inside, mb, e.cube);
    if (const auto free = generated_does_not_fit(e, output)) {
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "the generated set would write about %.3g reflections, %.3g MB, but the file system of %s has "
                      "%.3g MB free",
                      e.accessible, mb, output.target().c_str(), static_cast<double>(*free) / 1e6);
        why = buf;
        return false;
    }
    return true;
}

const char* kFooter = R"(
Record layouts: F list (.abs): h k l as 3I3, F, sigma(F), BETA, ILT and the rest of
the line; F-squared list (.hkl, SHELX): h k l as 3I4, F^2, sigma(F^2) and the rest of the
line. A name holding ".hkl" gives the F-squared layout, any other the F list. Numbers
are read free-form ("5", "5.0", "1.5E2"). A reflection is kept when both its incident
and diffracted beam make less than Psi max with the axis.

The load axis (--uvw or --hkl) points from the source-side anvil to the detector-side
anvil: along the beam when the cell faces the source square on. --psimax is the half
opening of both seats; --psimax-source and --psimax-detector (or a description file,
--dac) give each its own. An opening is, from the strongest: the side's own option,
--psimax, the description file's key, then the settings file or the default 40.

restrict --beams keeps the records whose beams, as measured, passed: the SHELX
F-squared layout with six direction cosines after the batch column
(3I4,2F8.2,I4,6F8.5: -s0.a*, s1.a*, -s0.b*, s1.b*, -s0.c*, s1.c* against the unit
reciprocal axes). Every record's cosines are checked against the cell and wavelength
(s1 - s0 along h*, of length lambda/d, within what five decimals allow) before
anything is written. A record is kept when its incident beam lies within the
source-side opening of the axis and its diffracted beam within the detector-side one
and, with a gasket (--gasket D H or the description), both beams leave its hole (a
point crystal at the centre is shadowed when tan(angle) > D/H). Standard error counts
the records dropped for each reason (the first that applies). With --axis-per-run
FILE (as axis --write-axes writes it: "batch 1-2 uvw 1 0 0" or "records 1-914 uvw 1
0 0", one line a run) each record is decided about its own run's axis, by its batch
number (columns 29-32) or its number in the file; --uvw and --hkl are then refused,
and so is a record that no line names (status 2). A CIF (by its content)
gives the SHELX file of its _shelx_hkl_file text field, and the cell and wavelength
of that data block unless given; the records kept replace the text field in a copy
of the CIF (an OUTPUT ending in .cif) or make the fixed layout OUTPUT names.
A record's message names the CIF and its own line. A _refln_ loop carries no
cosines and is refused.

A name holding ".hkl" in another case (X.HKL) still gives the F list; a warning on
standard error says so unless --in-type/--out-type is given. A line reading as
0 0 0 (also a blank line) ends the data; a warning tells how many lines after it
were not read.

OUTPUT is written whole or not at all: the records go to a temporary file beside it,
which replaces OUTPUT only when the run completes (status 0 or 4); after a failed run
an earlier OUTPUT stays as it was. SIGINT, SIGTERM and SIGHUP remove the temporary
file (status 130, 143, 129); one left by a harder end is removed by the next run that
writes that name. A pipe, terminal or device (or the command's own standard output)
is written as a stream, opened write-only and waiting for a reader; when OUTPUT is
standard output the status message goes to standard error. An OUTPUT that reaches
INPUT, the settings file or the cell file, by any name or link, is refused. A generated
set is estimated first and refused when its output would not fit the free space of
OUTPUT's file system; with the progress bar the estimate and the time left are shown.

The last status message is printed on standard output, e.g.
  PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT
or "  ERROR READING FILE AFTER LINE" or "  ERROR WRITING OUTPUT FILE AFTER LINE" with
the line; "TOO LARGE TO WRITE" counts accessible records whose values do not fit
their columns. Errors and warnings go to standard error, prefixed "zenvoral-cli:";
a singular cell prints its determinant and "Program halted" there.

Exit status:
  0  completed: every accessible reflection is in OUTPUT
  1  the pass stopped on a read or write error; OUTPUT was not written
  2  bad usage; a parameter that means no run (a value that is not one finite number,
     wavelength <= 0, Psi max outside (0, 180], a side's opening outside (0, 90], an
     edge <= 0, angles outside (0, 180) or forming no lattice, an axis of no usable
     length); a description file with an error (FILE:LINE: reason); a file that
     cannot be opened or created; OUTPUT reaching INPUT, the settings file, the cell
     file or the description; a generated set that cannot be made or would not fit its
     file system; with --beams, a record without direction cosines or whose cosines
     do not fit the cell and wavelength (FILE:LINE and the errors found)
  3  singular cell
  4  completed, but accessible reflections too large for their columns were not
     written ("TOO LARGE TO WRITE"): OUTPUT is not the whole accessible set
  129, 130, 143  ended by SIGHUP, SIGINT or SIGTERM; OUTPUT was not written

Example: keep the reflections of a monoclinic crystal that pass a 38-degree opening
with its b axis along the load axis, writing an F list:
  zenvoral-cli restrict crystal.hkl accessible.abs --cell 7.77 8.72 10.86 90 102.98 90 \
      --wave 0.71073 --psimax 38 --uvw 0 1 0
)";

struct Commands {
    CLI::App* restrict_cmd;
    CLI::App* generate_cmd;
};

Commands add_commands(CLI::App& app, Options& o) {
    app.footer(kFooter);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.require_subcommand(1);
    auto* restrict_cmd =
        app.add_subcommand("restrict", "Keep the accessible reflections of INPUT, write them to OUTPUT");
    restrict_cmd->add_option("INPUT", o.input, "Reflection file to read (never written)")->required();
    restrict_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    restrict_cmd->add_option("--in-type", o.in_type, "Input layout: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_parameter_options(*restrict_cmd, o);
    restrict_cmd->add_flag("--beams", o.beams,
                           "Keep the records whose measured beams passed the cell (SHELX F-squared file with direction "
                           "cosines, or a CIF that holds one; see below)");
    restrict_cmd->add_option("--axis-per-run", o.axis_per_run,
                             "With --beams: decide each record about its own run's axis, from FILE (as axis "
                             "--write-axes writes it: one line a run, its batch or record numbers and its axis)");
    add_twin_options(*restrict_cmd, o.twin);
    restrict_cmd->add_flag("--scale-to-fit", o.scale_to_fit,
                           "When accessible F^2 (or F) values do not fit their columns, divide every F^2 and sigma of "
                           "the file by the least power of ten that makes them fit (said on standard error) instead of "
                           "leaving those reflections out");
    add_cif_options(*restrict_cmd, o.block);
    auto* generate_cmd = app.add_subcommand(
        "generate", "Generate every reflection within 2*Psi max of 2-theta, write the accessible ones");
    generate_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    add_parameter_options(*generate_cmd, o);
    return {restrict_cmd, generate_cmd};
}

// The records a run read and wrote, by which pass, and how it ended; `exit` is set
// when the pass refused the input (the outputs are then already discarded).
struct PassDone {
    RunResult result;
    std::optional<int> exit;
};

// The measured beams' pass (restrict --beams): a record without cosines, or whose
// cosines do not fit, refuses the whole input before anything is put in place.
PassDone run_beams(RunState& st, Units& units, CliStatus& status, const CellDescription& description, const Options& o,
                   const RunAxisTable* runs, std::vector<std::unique_ptr<CommandOutput>>& outputs) {
    RecordFile& in = units[st.FILES.INUNIT];
    in.rewind();
    units[st.FILES.IOUTUNIT].empty();
    st.FLAGS.IRUNERR = 0;
    const BeamPassResult b = RESTRICT_BEAMS(st, units, status, description.gasket, runs);
    status.finish();
    PassDone done;
    if (b.fault.kind != BeamFault::Kind::None) {
        discard_outputs(outputs);
        in.close();
        const std::string said =
            b.fault.kind == BeamFault::Kind::NoCosines
                ? no_cosines_text(b.fault.IH)
                : (b.fault.kind == BeamFault::Kind::NoRunAxis
                       ? no_run_axis_text(b.fault.IH, runs->key(), b.run_number) + " " + o.axis_per_run
                       : mismatch_text(b.fault.IH, b.fault.mismatch));
        done.exit = usage_error(o.input + ":" + std::to_string(b.fault.line) + ": " + said);
        return done;
    }
    done.result.counts = b.counts;
    done.result.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
    if (done.result.outcome == RunOutcome::Completed)
        std::fprintf(stderr,
                     "zenvoral-cli: dropped by their measured beams: %lld outside the source-side opening, %lld "
                     "outside the detector-side opening, %lld shadowed by the gasket\n",
                     static_cast<long long>(b.dropped.source), static_cast<long long>(b.dropped.detector),
                     static_cast<long long>(b.dropped.gasket));
    return done;
}

// The records by their indices, or a generated set, by the one reading that fits
// them (run_records): a twin file (HKLF 5) has its groups kept or dropped whole.
PassDone run_indexed(RunState& st, Units& units, CliStatus& status, const Options& o, bool into_stream,
                     std::vector<std::unique_ptr<CommandOutput>>& outputs) {
    RecordsOptions ro;
    ro.pass.threads = o.threads;
    ro.into_stream = into_stream;
    ro.scale_to_fit = o.scale_to_fit;
    std::string why;
    PassDone done;
    if (!records_options(o.twin, stated_symmetry(o.params.cell_from), ro, why)) {
        discard_outputs(outputs);
        units[st.FILES.INUNIT].close();
        done.exit = usage_error(why);
        return done;
    }
    const RecordsRun r = run_records(st, units, status, ro);
    status.finish();
    report_reading(r, o.input, r.fault.empty() && r.result.outcome == RunOutcome::Completed);
    if (!r.fault.empty()) {
        discard_outputs(outputs);
        units[st.FILES.INUNIT].close();
        done.exit =
            usage_error(o.input + (r.fault_line > 0 ? ":" + std::to_string(r.fault_line) : "") + ": " + r.fault);
        return done;
    }
    if (r.scale_exponent > 0)
        std::fprintf(stderr,
                     "zenvoral-cli: every F^2 and its sigma divided by 1e%d so that the accessible values fit their "
                     "columns (--scale-to-fit)\n",
                     r.scale_exponent);
    done.result = r.result;
    return done;
}

// restrict or generate on the fixed layouts: the parameters, the input, OUTPUT, the
// pass, and OUTPUT put in place only when the run completed.
int run_restrict_or_generate(CLI::App& cmd, const Options& o, bool generate) {
    RunState st;
    std::string why;
    std::vector<ReadFile> reads;  // no output may replace these
    CellDescription description;
    if (!take_parameters(cmd, o.params, o.quiet, st, why, &reads, &description)) return usage_error(why);
    // Nothing is opened before the parameters are known to mean a run.
    const ParameterFault fault = check_parameters(st);
    if (fault.which != Parameter::None) return usage_error(parameter_message(cmd, o.params, st, fault));
    say_default_values(st);
    st.FILES.INTYPE =
        generate ? kTypeGenerated : (o.in_type.empty() ? type_from_name(o.input) : type_from_option(o.in_type));
    st.FILES.IOUTTYPE = o.out_type.empty() ? type_from_name(o.output) : type_from_option(o.out_type);
    st.FILES.INSTATE = generate ? -1 : 0;
    if (o.beams && st.FILES.INTYPE != kTypeFSquared)
        return usage_error("--beams reads the direction cosines of a SHELX F-squared file: " + o.input +
                           " is read in the F-list layout (give --in-type hkl)");
    if (!generate && o.in_type.empty() && !o.beams) warn_about_name_case(o.input, true);
    // Each run's own axis, in place of the one axis of --uvw or --hkl.
    RunAxes run_axes;
    if (!o.axis_per_run.empty()) {
        if (!o.beams) return usage_error("--axis-per-run takes the measured beams: give --beams");
        if (cmd.count("--uvw") + cmd.count("--hkl") > 0)
            return usage_error("--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all");
        if (!read_run_axes(o.axis_per_run, run_axes, why)) return usage_error(why);
        if (const auto id = file_id(o.axis_per_run)) reads.push_back(ReadFile{*id, "the axes file"});
    }
    if (o.out_type.empty()) warn_about_name_case(o.output, false);

    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (!generate) {
        if (in.open(o.input, OpenMode::Existing) != 0) return usage_error("cannot open input file " + o.input);
        if (const auto id = in.id()) reads.insert(reads.begin(), ReadFile{*id, "the same file as INPUT"});
        st.FILES.INSTATE = 1;
    }
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) return singular_cell_error(prepared.determinant);
    if (prepared.outcome == RunOutcome::GenerateRefused) return usage_error(generate_status_message(prepared.generate));

    // OUTPUT is opened once every file the run reads is open, so that their
    // identities can be compared, and written through the output unit.
    std::vector<std::unique_ptr<CommandOutput>> outputs;
    outputs.push_back(std::make_unique<CommandOutput>());
    CommandOutput& target = *outputs.front();
    target.file = &units[st.FILES.IOUTUNIT];
    if (!open_output("OUTPUT", o.output, reads, target, why)) return usage_error(why);
    st.FILES.IOUTSTATE = 1;

    const bool bar = !o.quiet && ::isatty(STDERR_FILENO) != 0;
    if (generate && !check_generated_size(st, target.output, bar, why)) {
        discard_outputs(outputs);
        return usage_error(why);
    }
    struct stat sb {};
    const double in_size =
        (!generate && ::stat(o.input.c_str(), &sb) == 0 && sb.st_size > 0) ? static_cast<double>(sb.st_size) : 0.0;
    CliStatus status(bar, [&]() -> double {
        if (generate) return generated_fraction(st);
        return in_size > 0.0 ? static_cast<double>(in.position()) / in_size : 0.0;
    });
    RunAxisTable run_table;
    if (!o.axis_per_run.empty() && !run_table.build(run_axes, BeamFrame(st.CELL.CELL, st.PARAMS.WAVE), why)) {
        discard_outputs(outputs);
        return usage_error(o.axis_per_run + ": " + why);
    }
    const PassDone done =
        o.beams ? run_beams(st, units, status, description, o, o.axis_per_run.empty() ? nullptr : &run_table, outputs)
                : run_indexed(st, units, status, o, target.output.is_stream(), outputs);
    if (done.exit) return *done.exit;
    const RunResult& r = done.result;
    // Only a completed run's records become OUTPUT; a failed run's are thrown away.
    int commit_status = 0;
    std::string commit_why;
    if (r.outcome == RunOutcome::Completed) {
        commit_status = commit_outputs(outputs, commit_why);
        if (!generate && commit_status == 0) report_lines_after_end(in, r.counts.IREFIN);
    } else {
        discard_outputs(outputs);
    }
    in.close();
    return report(r, commit_status, commit_why, status.last(), o.output, target.to_stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"zenvoral-cli: keep the reflections that a diamond-anvil cell lets through"};
    app.set_version_flag("--version", std::string("zenvoral-cli ") + kVersion);
    Options o;
    const auto [restrict_cmd, generate_cmd] = add_commands(app, o);
    PlanningOptions planning;
    add_planning_commands(app, planning);
    AxisOptions axis;
    add_axis_command(app, axis);
    CorrectOptions correct;
    add_correct_command(app, correct);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // A reader that goes away is a write error of the run, not a silent end; an
    // interrupted run leaves no temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);
    remove_temporaries_on_signals();
    if (planning_parsed(planning)) return run_planning(planning);
    if (axis.command->parsed()) return run_axis(axis);
    if (correct.command->parsed()) return run_correct(correct);
    const bool generate = generate_cmd->parsed();
    if (const std::string refused = generate ? std::string() : block_without_cif(o.input, o.block); !refused.empty())
        return usage_error(refused);
    if (!o.axis_per_run.empty() && (generate || is_cif_input(o.input)))
        return usage_error("--axis-per-run takes a SHELX F-squared file with direction cosines: " +
                           (generate ? std::string("generate has none") : o.input + " is a CIF"));
    if (o.scale_to_fit && o.beams)
        return usage_error("--scale-to-fit is for the records decided by their indices, not with --beams");
    if (!generate && is_cif_input(o.input))
        return run_cif_restrict(*restrict_cmd, o.params,
                                {o.input, o.output, o.out_type, o.block, o.quiet, o.twin, o.beams, o.scale_to_fit});
    // XDS_ASCII and MTZ files, by their content: the rows of the input's own format.
    if (const ForeignFormat f = generate ? ForeignFormat::None : foreign_format(o.input); f != ForeignFormat::None) {
        if (o.beams) return usage_error(no_cosines_format(o.input, "--beams"));
        if (o.scale_to_fit)
            return usage_error("--scale-to-fit is for the fixed layouts and a CIF's SHELX records: " + o.input +
                               " is written in its own format's columns");
        return run_foreign_restrict(*restrict_cmd, o.params, f, {o.input, o.output, o.out_type, o.quiet});
    }
    return run_restrict_or_generate(generate ? *generate_cmd : *restrict_cmd, o, generate);
}
