// zenvoral-cli: the restriction pass from a terminal.
//
//   zenvoral-cli restrict INPUT OUTPUT [options]
//   zenvoral-cli generate OUTPUT [options]
//   zenvoral-cli complete|map|faces|combine [options]   (planning, planning_commands.cpp)
//   zenvoral-cli axis INPUT [options]                    (axis_command.cpp)
//   zenvoral-cli correct INPUT OUTPUT [options]          (correct_command.cpp)
//   zenvoral-cli anvils INPUT [options]                  (anvils_command.cpp)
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

#include "anvils_command.hpp"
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

// Only the exact text "hkl" gives the F-squared type; anything else, an empty string included,
// gives the F list. Callers therefore test for an empty option first, since empty means that the
// layout was not chosen.
int type_from_option(const std::string& opt) { return opt == "hkl" ? kTypeFSquared : kTypeFList; }

// What restrict and generate read from the command line. Both commands bind their options to the
// same object, which works because a run parses just one of them. A field that generate offers no
// option for keeps the initial value given here, so its request goes out with beams, cosines and
// the rest switched off. The parser holds references to the fields, so the object has to stay in
// place until parsing is done.
struct Options {
    std::string input;
    std::string output;
    ParameterOptions params;
    std::string in_type;
    std::string out_type;
    bool quiet = false;
    int threads = 0;
    bool beams = false;
    bool cosines = false;
    std::string axis_per_run;   // restrict --beams: each record's run's axis from this file
    bool keep_dipped = false;   // restrict --beams: dipped records counted, not left out
    std::string dips_report;    // restrict --beams: each record's deviations from the anvils' Bragg angles
    bool scale_to_fit = false;  // restrict: divide by a power of ten when values do not fit
    TwinCliOptions twin;
    std::string block;
};

// Called once for restrict and once for generate with the same Options, so both commands accept
// the same parameter options and later code reads one set of fields whichever command ran.
void add_parameter_options(CLI::App& cmd, Options& o) {
    add_cell_options(cmd, o.params);
    // Without the option the string stays empty, which run_restrict_or_generate takes as no choice
    // made and leaves the request's type unset.
    cmd.add_option("--out-type", o.out_type,
                   "Output layout: abs (F list) or hkl (F-squared, SHELX); default from OUTPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_settings_option(cmd, o.params);
    cmd.add_flag("--quiet", o.quiet, "No progress bar");
    // Both ends of the range are accepted. A 3 is refused while parsing, so it ends as bad usage
    // before a job exists.
    cmd.add_option("--threads", o.threads,
                   "Threads for a large input file: 0 lets the program choose (two on a machine with a second "
                   "core), 1 keeps to one; the output is the same")
        ->check(CLI::Range(0, 2));
}

// A raw string, so line breaks, quotes and the backslash in the example are printed as they stand
// here. The text must not contain a closing parenthesis directly followed by a double quote, as
// that pair ends the literal.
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
and so is a record that no line names (status 2). With an anvil's orientation
(--diamond-source H K L RHO, --diamond-detector, or the description's keys), a record
that passed is left out when its incident beam lies within --dip-width (0.2 degrees)
of a Bragg angle of the source-side anvil's reflections with d >= --dip-dmin (0.8 A),
or its diffracted beam of the detector-side anvil's; the counts are added to the
line on standard error, and --keep-dipped keeps such records, only counting them;
--report FILE writes every record's h k l and its smallest deviation (degrees) on
each side, tab-separated (a side without an orientation left empty).
A CIF (by its content) gives the SHELX file of its _shelx_hkl_file text field, and
the cell and wavelength of that data block unless given; the records kept replace
the text field in a copy of the CIF (an OUTPUT ending in .cif) or make the fixed
layout OUTPUT names.
A record's message names the CIF and its own line. A _refln_ loop carries no
cosines and is refused. An XDS_ASCII file or INTEGRATE.HKL (by its content) gives
each record's beams from the file's own header (the incident beam, the rotation axis
and scan, the detector and the crystal's axes) and the record's spot (XD YD ZD, or
XCAL YCAL ZCAL); every record's indices are checked against its spot before anything
is written, and the kept records' lines are written as they were in a copy of the
file. Its records carry no batch numbers: --axis-per-run takes "records" lines.
An unmerged MTZ file gives each row's beams from its batch header (the orientation
U, the missetting angles, the source vector, the rotation axis and wavelength) and
the row's ROT angle; every row is checked against the Ewald sphere before anything
is written, and the kept rows are written with every other column and batch header
in a copy of the file; --axis-per-run takes its BATCH numbers.
restrict --out-type hkl --cosines converts such a file to SHELX records with the
batch column and the six cosines.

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

// The two commands main has to tell apart after parsing. The pointers own nothing: the App owns
// its subcommands, so they are good for as long as the App lives.
struct Commands {
    CLI::App* restrict_cmd;
    CLI::App* generate_cmd;
};

// Declares restrict and generate and binds their options to o. Nothing is read here; the values
// are written into o by app.parse, so o must outlive that call and must not be moved in between.
Commands add_commands(CLI::App& app, Options& o) {
    app.footer(kFooter);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    // Exactly one command is required. None, or two at once, is a parse error, and main relies on
    // this when it treats whatever is left after its other tests as restrict.
    app.require_subcommand(1);
    auto* restrict_cmd =
        app.add_subcommand("restrict", "Keep the accessible reflections of INPUT, write them to OUTPUT");
    // The two positionals are filled in the order they are declared, so INPUT has to be added
    // before OUTPUT.
    restrict_cmd->add_option("INPUT", o.input, "Reflection file to read (never written)")->required();
    restrict_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    restrict_cmd->add_option("--in-type", o.in_type, "Input layout: abs or hkl; default from INPUT's name")
        ->check(CLI::IsMember({"abs", "hkl"}));
    add_parameter_options(*restrict_cmd, o);
    restrict_cmd->add_flag("--beams", o.beams,
                           "Keep the records whose measured beams passed the cell (SHELX F-squared file with direction "
                           "cosines, a CIF that holds one, an XDS_ASCII or INTEGRATE.HKL file, or an unmerged MTZ "
                           "file; see below)");
    // No rule here ties this flag to --out-type or to --beams. The parser accepts it in any
    // combination and the request carries it on as given.
    restrict_cmd->add_flag("--cosines", o.cosines,
                           "With --out-type hkl from an XDS_ASCII or INTEGRATE.HKL file or an unmerged MTZ file: "
                           "write each record's batch column and the six direction cosines of its beams (rebuilt "
                           "from the file's headers) for programs that read them");
    restrict_cmd->add_option("--axis-per-run", o.axis_per_run,
                             "With --beams: decide each record about its own run's axis, from FILE (as axis "
                             "--write-axes writes it: one line a run, its batch or record numbers and its axis)");
    restrict_cmd->add_flag("--keep-dipped", o.keep_dipped,
                           "With --beams and an anvil's orientation (--diamond-source, --diamond-detector or the "
                           "description): keep the records an anvil's reflection dips, and only count them");
    restrict_cmd
        ->add_option("--report", o.dips_report,
                     "With --beams and an anvil's orientation: write h k l and each record's smallest "
                     "deviation from a Bragg angle of the source-side and of the detector-side anvil, "
                     "degrees (TSV), to FILE")
        ->type_name("FILE");
    add_twin_options(*restrict_cmd, o.twin);
    restrict_cmd->add_flag("--scale-to-fit", o.scale_to_fit,
                           "When accessible F^2 (or F) values do not fit their columns, divide every F^2 and sigma of "
                           "the file by the least power of ten that makes them fit (said on standard error) instead of "
                           "leaving those reflections out");
    add_cif_options(*restrict_cmd, o.block);
    auto* generate_cmd = app.add_subcommand(
        "generate", "Generate every reflection within 2*Psi max of 2-theta, write the accessible ones");
    // Generate has one positional, bound to the same field as restrict's OUTPUT; o.input stays
    // empty for it.
    generate_cmd->add_option("OUTPUT", o.output, "Reflection file to write (replaced)")->required();
    add_parameter_options(*generate_cmd, o);
    return {restrict_cmd, generate_cmd};
}

// restrict or generate as a job: the options as its request (the parameters taken
// where the job takes them, so that refusals come in the order they always have),
// the job's notes on standard error, its status message on standard output, and its
// end as the exit status.
int run_restrict_or_generate(CLI::App& cmd, const Options& o, bool generate) {
    // The request is filled in two steps: the plain fields now, and the cell, wavelength, openings
    // and axis later, when the job calls take_parameters.
    JobRequest job;
    job.kind = generate ? JobKind::Generate : JobKind::Restrict;
    job.input = generate ? std::string() : o.input;
    job.output = o.output;
    // The type is set only when the option was given, so that an absent option stays distinct from
    // an explicit abs. For generate, which has no --in-type, the first of these two lines never
    // applies.
    if (!o.in_type.empty()) job.in_type = type_from_option(o.in_type);
    if (!o.out_type.empty()) job.out_type = type_from_option(o.out_type);
    job.beams = o.beams;
    job.cosines = o.cosines;
    job.run_axes_path = o.axis_per_run;
    job.keep_dipped = o.keep_dipped;
    job.dips_report = o.dips_report;
    job.records.pass.threads = o.threads;
    job.records.scale_to_fit = o.scale_to_fit;
    job.twin = TwinRequest{o.twin.hklf, o.twin.twin_law, o.twin.sg};
    job.cell_from = o.params.cell_from;
    job.block = o.block;
    job.quiet = o.quiet;
    // The bar needs a terminal on standard error as well as no --quiet, because it is drawn with
    // carriage returns and an erase sequence that would clutter a log file. The same value goes to
    // the request and to the sink, so the two agree on whether there is a bar.
    const bool bar = !o.quiet && ::isatty(STDERR_FILENO) != 0;
    job.show_progress = bar;
    // The callbacks hold cmd and o by reference, which is sound because the job runs to its end
    // inside this function. Neither the request nor a copy of its callbacks may be kept beyond it.
    job.take_parameters = [&cmd, &o](JobRequest& j, std::string& why) {
        if (!take_parameters(cmd, o.params, o.quiet, j.state, why, &j.reads, &j.description)) return false;
        // This has to follow take_parameters, since given_parameters reads the marks for default
        // values that take_parameters resets and fills.
        j.given = given_parameters(cmd, o.params);
        return true;
    };
    // The message is built from the state the job passes in, not from the option texts, so it also
    // shows a bad value that came from a settings file, a cell file or the defaults.
    job.parameter_message = [&cmd, &o](const RunState& st, const ParameterFault& fault) {
        return parameter_message(cmd, o.params, st, fault);
    };
    CliSink sink(bar);
    const JobResult r = execute_restrict(job, sink);
    // The bar is erased before job_exit prints, so a refusal's reason starts on a clean line. If a
    // note has already erased it, this call writes nothing.
    sink.status().finish();
    return job_exit(r);
}

}  // namespace

// The option objects are declared before parsing and live until main returns, because the parser
// writes into them by reference and the run functions read them afterwards. Each add_ call must
// come before app.parse, and the command pointers tested below are usable only after those calls.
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
    AnvilsOptions anvils;
    add_anvils_command(app, anvils);
    try {
        // Help and version requests also leave parse as a ParseError, one whose exit code is 0.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the error and returns the library's own code.
        // That code is reduced to two results: 0 stays success and anything else becomes
        // kExitUsage, so a mistyped option ends with the same status as the other usage errors.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // A reader that goes away is a write error of the run, not a silent end; an
    // interrupted run leaves no temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before any command is dispatched, so the handlers are in place by the time a run
    // creates its first temporary file.
    remove_temporaries_on_signals();
    // One command at most has been parsed, so the order of these tests does not affect which one
    // runs.
    if (planning_parsed(planning)) return run_planning(planning);
    if (axis.command->parsed()) return run_axis(axis);
    if (correct.command->parsed()) return run_correct(correct);
    if (anvils.command->parsed()) return run_anvils(anvils);
    // With the other commands ruled out and one command required, a false value here means
    // restrict.
    const bool generate = generate_cmd->parsed();
    // The command that was parsed is passed on, because the later lookups by option name count
    // what was given on that command; the other one would report every option as absent.
    return run_restrict_or_generate(generate ? *generate_cmd : *restrict_cmd, o, generate);
}
