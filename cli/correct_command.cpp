// The correct command's options and help, and its run: the correction job's request
// from the options, its result as messages and an exit status.
#include "correct_command.hpp"

#include <charconv>
#include <cmath>

#include "cif_files.hpp"
#include "job_sink.hpp"

#include "cell/cell_description.hpp"
#include "editing/layout.hpp"
#include "run/job.hpp"

namespace zen::cli {

namespace {

// A number option's value: one finite number from lo to hi, each end excluded when
// its flag says so. CLI11's own number checks let "nan" through (every comparison
// with it is false).
struct Range {
    // The bounds in the option's own unit. HUGE_VAL as `hi` sets no upper limit in practice,
    // because the validator has already refused infinities.
    double lo, hi;
    // True leaves the bound itself out: with lo = 0, a value of 0 passes when lo_open is false and
    // is refused when it is true.
    bool lo_open, hi_open;
};
// Builds the check that the number options below share. `range` is only wording, for the help and
// the error message, so it must be kept in step with the limits in `g`, which do the deciding.
CLI::Validator finite_number(Range g, const std::string& range) {
    // CLI11 takes an empty string from the function as acceptance and any other text as the error.
    // The captures are copies because the validator is stored in the option and called long after
    // this function has returned.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double v = 0.0;
            // std::from_chars does not accept a leading plus, so one is skipped: `+2.5` is read as
            // 2.5.
            const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(first, end, v);
            // std::from_chars reads `nan` and `inf` as valid numbers, hence the isfinite test.
            // `ptr` must reach the end, so `12mm` is refused although it starts with a number;
            // empty text and a lone `+` are caught by first == end.
            if (first == end || ec != std::errc() || ptr != end || !std::isfinite(v))
                return "\"" + text + "\" is not one finite number";
            // With {1, 1e15, false, false}, 1 and 1e15 both pass and 0.99 is refused. The equality
            // tests matter only at an open end. A NaN would slip through every comparison here, so
            // the finite test has to come before.
            if (v < g.lo || v > g.hi || (g.lo_open && v == g.lo) || (g.hi_open && v == g.hi))
                return text + " is outside " + range;
            return {};
        },
        range);
}

// The largest correction that may be allowed: one power of ten for the file must
// still leave every value its digits.
constexpr double kLargestMaxCorrection = 1e15;

// What the command does, after its options in --help.
constexpr const char* kCorrectFooter = R"(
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

Records whose beams the cell blocks are left out and counted by reason, and with an
anvil's orientation (--diamond-source, --diamond-detector or the description) the
records an anvil's reflection dips, as restrict --beams decides them (--keep-dipped
corrects them and only counts them); the rest of every line (batch, cosines) and
the end marker are carried as they are. So is a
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
whose cosines do not fit the cell and wavelength (FILE:LINE); 3 singular cell.)";

}  // namespace

// Registers the command and binds its options to the members of `o`, which must stay in place
// until run_correct has used them. Limits on single values are checked during parsing; whatever
// depends on files or on several options together is left to the run.
void add_correct_command(CLI::App& app, CorrectOptions& o) {
    o.command = app.add_subcommand(
        "correct",
        "Correct the intensities of INPUT for the absorption of the cell along each record's measured beams");
    o.command
        ->add_option("INPUT", o.input,
                     "Reflection file with direction cosines after the batch column, a CIF that holds one, or an "
                     "unmerged MTZ file (its I SIGI and IPR SIGIPR corrected; never written)")
        ->required();
    o.command->add_option("OUTPUT", o.output, "Corrected reflection file to write (replaced)")->required();
    // Only these two words pass, which fill_correct_request relies on: it tests for `hkl` and
    // takes any other non-empty word as `abs`.
    o.command->add_option("--in-type", o.in_type, "Layout of INPUT and OUTPUT: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_cell_options(*o.command, o.params);
    add_settings_option(*o.command, o.params);
    // Zero is a valid coefficient (no absorption), so the lower end is closed. That is also why
    // the member is a std::optional: a given 0 must stay distinct from an option not given, where
    // the table's value is used.
    o.command
        ->add_option("--mu-anvil", o.mu_anvil, "Linear attenuation coefficient of both anvils, 1/mm (over the table)")
        ->check(finite_number({0.0, HUGE_VAL, false, true}, "[0, inf)"));
    o.command->add_option("--mu-seat", o.mu_seat, "Linear attenuation coefficient of both seats, 1/mm (over the table)")
        ->check(finite_number({0.0, HUGE_VAL, false, true}, "[0, inf)"));
    // Exactly two values, the radius and then the height, and the check is applied to each. Both
    // ends are open, so a zero radius or height is refused. Without the option the vector stays
    // empty, which is how an absent crystal size is told apart.
    o.command
        ->add_option("--crystal", o.crystal,
                     "The crystal as a cylinder of radius R and height H (micrometres, below a metre) centred in the "
                     "gasket's hole")
        ->expected(2)
        ->check(finite_number({0.0, kPartLimitUm, true, true}, "(0, 1e6) micrometres"));
    // The lower end is closed at 1, so a limit of exactly 1 is allowed. The default named in the
    // help is not set here: the optional stays empty when the option is absent.
    o.command
        ->add_option("--max-correction", o.max_correction,
                     "Largest correction T_ref/T applied (1 to 1e15, default 100): a record beyond it is left out "
                     "as blocked by the cell")
        ->check(finite_number({1.0, kLargestMaxCorrection, false, false}, "[1, 1e15]"));
    o.command->add_option("--report", o.report,
                          "Write h k l, alpha_in, alpha_out and T of every record (TSV) to FILE; with an anvil's "
                          "orientation also its smallest deviation from a Bragg angle of each anvil, degrees");
    o.command->add_flag("--keep-dipped", o.keep_dipped,
                        "With an anvil's orientation (--diamond-source, --diamond-detector or the description): "
                        "correct the records an anvil's reflection dips, and only count them");
    add_cif_options(*o.command, o.block);
    // Stored as a plain path; the file is not opened while parsing. An empty string means that one
    // axis serves for the whole input.
    o.command->add_option("--axis-per-run", o.axis_per_run,
                          "Take each record's beams about its own run's axis, from FILE (as axis --write-axes writes "
                          "it), by the batch number of a SHELX F-squared record");
    o.command->add_flag("--quiet", o.quiet, "Say nothing of what a cell file or a CIF gave");
    o.command->footer(kCorrectFooter);
}

namespace {

// The request from the options, once the parameters (state, reads, description)
// are taken.
void fill_correct_request(const CorrectOptions& o, JobRequest& job) {
    // Copies everything except job.state, job.reads and job.description, which run_correct has
    // filled by then and which must not be overwritten here.
    job.kind = JobKind::Correct;
    job.input = o.input;
    job.output = o.output;
    job.given = given_parameters(*o.command, o.params);
    // Without --in-type the job's own in_type is left untouched, so that the layout can follow
    // from INPUT's name. `hkl` selects the F-squared layout and `abs` the F list.
    if (!o.in_type.empty()) job.in_type = o.in_type == "hkl" ? kTypeFSquared : kTypeFList;
    job.block = o.block;
    job.quiet = o.quiet;
    job.run_axes_path = o.axis_per_run;
    job.correct.report = o.report;
    job.keep_dipped = o.keep_dipped;
    // The optionals are copied as they are, so an empty one reaches the job as not given rather
    // than as a number.
    job.correct.mu_anvil = o.mu_anvil;
    job.correct.mu_seat = o.mu_seat;
    job.correct.crystal = o.crystal;
    job.correct.max_correction = o.max_correction;
    // Holds `o` by reference, not a copy, so the options must outlive the job; they do, since
    // run_correct's caller owns them.
    job.parameter_message = [&o](const RunState& st, const ParameterFault& fault) {
        return parameter_message(*o.command, o.params, st, fault);
    };
}

}  // namespace

// Takes the parameters, completes the request and runs the job, in that order. Needs the same `o`
// that add_correct_command set up, after parsing, because o.command is used throughout.
int run_correct(CorrectOptions& o) {
    JobRequest job;
    std::string why;
    // Quiet is passed here as well as stored in the job, since taking the parameters happens
    // before the job exists as a complete request. On failure `why` holds the reason and nothing
    // has been run, so OUTPUT is untouched by this function.
    if (!take_parameters(*o.command, o.params, o.quiet, job.state, why, &job.reads, &job.description))
        return usage_error(why);
    fill_correct_request(o, job);
    CliSink sink;
    // Every result goes through job_exit, a completed one included, unlike run_axis and
    // run_anvils, which print a report and return kExitOk themselves. A new outcome of this job
    // therefore needs its exit status there, not here.
    return job_exit(execute_correct(job, sink));
}

}  // namespace zen::cli
