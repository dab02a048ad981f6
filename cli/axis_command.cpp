// The axis command's options and help, and its run: the axis job's report as text or JSON.
#include "axis_command.hpp"

#include <cstdio>

#include "cif_files.hpp"
#include "job_sink.hpp"

#include "run/job.hpp"

namespace zen::cli {

namespace {

// What the command does, after its options in --help.
constexpr const char* kAxisFooter = R"(
In the crystal's frame a rotation scan about an axis normal to the beam moves the
incident beam along a great circle through the load axis (the cell faces the source
square on at the scan's zero). The axis is the middle of one symmetric scan's arc
(recovered within 0.5 degrees for a scan of +-25 degrees or more) or the point where
the circles of two or more scans cross (any ranges). It points from the source-side
anvil to the detector-side anvil: along the incident beam at the scan's zero.
Every record's cosines are first checked against the cell and wavelength.

A CIF (by its content) gives the SHELX file of its _shelx_hkl_file text field, and
the cell and wavelength of that data block unless --cell, --wave or --cell-from give
them; a message names the CIF and its own line. A _refln_ loop carries no cosines
and is refused.

JSON keys: uvw, hkl (real-valued, largest component +-1), uvw_nearest, hkl_nearest
(indices up to 6), uvw_deviation_deg, hkl_deviation_deg, incident_max_deg,
diffracted_max_deg.

Several loadings in one file (runs measured after remounting the cell, concatenated):
the scans' circles are grouped by the axis they cross at, and each record goes to
the loading whose circle it lies on, or, where the batch numbers (columns 29-32)
tell the runs apart, to its batch's loading. Each loading is reported with its
batches, its record ranges (1 = the first record), its records on its circles and
how closely they cross; JSON: {"loadings": [{"records", "batches", "record_ranges",
"scans", "crossing_deg", "on_circles", and the keys above}]}. A file of one loading
is reported as above. --write-axes FILE writes one line a loading,
  batch 1-2,5 uvw 1 0.0021 -0.0004
(or "records 1-3120 uvw ..." where the batches do not tell the runs apart): the
file that restrict --beams and correct take with --axis-per-run.

Exit status: 0 found; 1 a record could not be read, or FILE could not be written;
2 bad usage, a file that cannot be opened, a record without cosines or whose cosines
do not fit the cell and wavelength, incident or diffracted beams that do not point
to one axis (more than 90 degrees from it), or beams that fit no small set of axes
(more than 8 loadings, under half of 100 or more records on a scan circle, or a
loading's beams more than 90 degrees from its axis); 3 singular cell.)";

}  // namespace

// CLI11 keeps references to the members of `o` and writes them during parsing, so `o` has to
// outlive the parse and stay where it is until run_axis reads it. The options only collect values
// here; the file and the parameters are dealt with in run_axis.
void add_axis_command(CLI::App& app, AxisOptions& o) {
    o.command = app.add_subcommand(
        "axis", "Find the load axis from the direction cosines of a SHELX F-squared file (3I4,2F8.2,I4,6F8.5)");
    o.command
        ->add_option("INPUT", o.input,
                     "SHELX F-squared file with direction cosines after the batch column, a CIF that holds one "
                     "(_shelx_hkl_file), or an unmerged MTZ file")
        ->required();
    // The helpers add their options to this subcommand and bind them to the same o.params, which
    // run_axis later hands to take_parameters and given_parameters together with o.command.
    add_lattice_options(*o.command, o.params);
    add_cif_options(*o.command, o.block);
    add_settings_option(*o.command, o.params);
    add_description_options(*o.command, o.params);
    // The check runs while parsing, so by the time run_axis copies the word it is `text` or
    // `json`; without the option the member's initial `text` stands.
    o.command->add_option("--format", o.format, "Output: text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
    // Has no check at parse time: the name is passed on as typed, and an empty string, the
    // member's initial value, means that no axes file is wanted.
    o.command->add_option("--write-axes", o.write_axes,
                          "Write the axis of each loading to FILE, one run a line, for --axis-per-run of restrict "
                          "--beams and correct");
    o.command->footer(kAxisFooter);
}

// Turns the parsed options into a job, runs it and prints its report. Needs o.command set, so
// add_axis_command must have been called on the same `o` and the command line parsed.
int run_axis(AxisOptions& o) {
    JobRequest job;
    std::string why;
    // Comes first because it fills job.state and job.reads, which the job needs, and because a bad
    // parameter should end the run as a usage error before any work is done. The `false` stands
    // where run_correct passes its quiet flag; this command has none.
    if (!take_parameters(*o.command, o.params, false, job.state, why, &job.reads)) return usage_error(why);
    job.kind = JobKind::Axis;
    job.input = o.input;
    job.given = given_parameters(*o.command, o.params);
    job.block = o.block;
    job.axis.format = o.format;
    job.axis.write_axes = o.write_axes;
    // Lets the job word a parameter fault in terms of this command's options without knowing about
    // CLI11. `o` is captured by reference and outlives `job`.
    job.parameter_message = [&o](const RunState& st, const ParameterFault& fault) {
        return parameter_message(*o.command, o.params, st, fault);
    };
    CliSink sink;
    const JobResult r = execute_axis(job, sink);
    // A run that did not complete prints no report here; job_exit gives the status, so standard
    // output is not left with a partial result.
    if (r.status != JobStatus::Completed) return job_exit(r);
    // The length is passed explicitly, so the report goes out exactly as built, with nothing
    // appended.
    std::fwrite(r.axis_report.data(), 1, r.axis_report.size(), stdout);
    return kExitOk;
}

}  // namespace zen::cli
