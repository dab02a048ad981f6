// One job of the program as every front end asks for it: a plain request (what to do,
// on which files, with which parameters and options), carried out by `execute`, which
// decides once everything the job needs to know about its input (its format, whether
// it is a twin file, the cell and wavelength it carries, the block of a CIF, the
// output's own format) and returns the result as data. The batch command, the desktop
// program and the Python module only translate their own options into a request and
// the result into their own words (exit statuses and standard error; the status line;
// Python values and exceptions).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cell/cell_description.hpp"
#include "cell/run_axes.hpp"
#include "planning/anvil_azimuth.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/correct_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "run/outputs.hpp"
#include "run/run.hpp"
#include "state/run_state.hpp"

namespace zen {

enum class JobKind : std::uint8_t {
    Restrict,  // keep the accessible reflections of `input` (by their indices, or with `beams` by the measured beams)
    Generate,  // the accessible part of the generated set
    Correct,   // the absorption by the cell corrected per reflection, from the measured beams
    Axis,      // the load axis read from the measured beams
    Anvils,    // each anvil's azimuth found from the records its reflections dip
};

// A value that a front end gave (an option, a field, a keyword, a cell file) stands
// against the one an input file carries; one it did not give is taken from the file
// when it has one. A value that nothing gave (no option, settings file, cell file or
// input file) is the program's default, which the job says once.
struct GivenParameters {
    bool cell = false;                         // --cell, or a cell file (--cell-from)
    bool wavelength = false;                   // --wave, or a cell file (whether or not it gave one)
    bool axis = false;                         // --uvw or --hkl: one axis for every record
    bool cell_default = true;                  // the cell in `state` is the program's default
    bool wavelength_default = true;            // the wavelength in `state` is the program's default
    std::string cell_file_without_wavelength;  // a cell file that gave no wavelength (for that note)
};

// The correction's own parameters (Correct).
struct CorrectRequest {
    std::string report;                    // the per-record report file (empty: none)
    std::optional<double> mu_anvil;        // 1/mm, in place of the materials' attenuation
    std::optional<double> mu_seat;         // 1/mm
    std::vector<double> crystal;           // r h, micrometres (empty: a point crystal)
    std::optional<double> max_correction;  // the largest T_ref / T applied
};

// The axis job's own parameters (Axis).
struct AxisRequest {
    std::string format = "text";  // "text" or "json"
    std::string write_axes;       // the per-run axes file to write (empty: none)
};

// The anvils job's own parameters (Anvils).
struct AnvilsRequest {
    std::string sg;  // the space group (symbol or number): its Laue class groups the equivalents
    // Each anvil's diamond direction along the load axis, H K L not all zero; none:
    // [100], [110] and [111] tried, the one of the greatest significance kept.
    std::optional<std::array<int, 3>> culet_source;
    std::optional<std::array<int, 3>> culet_detector;
    std::string format = "text";  // "text" or "json"
};

// How a SHELX F-squared input is read (Restrict): as its structure says, or as the
// front end says (4 plain records, 5 a twin file); the twin law when given; the space
// group whose Laue group's equivalent indices the fit of the law allows.
struct TwinRequest {
    int hklf = 0;
    std::vector<double> law;  // r11 r12 r13 r21 ... r33, or empty
    std::string sg;           // a symbol or number, or empty
};

struct JobRequest {
    JobKind kind = JobKind::Restrict;
    std::string input;   // the input's path as given (a stream by its name: /dev/stdin); none for Generate
    std::string output;  // the output's path as given (/dev/stdout for the front end's standard output)
    // The parameters the front end took (cell, wavelength, openings, axis), before the
    // input file's own cell and wavelength fill what `given` does not name.
    RunState state;
    GivenParameters given;
    // Record layouts: kTypeFList or kTypeFSquared; nothing: from the file's name.
    std::optional<int> in_type;
    std::optional<int> out_type;
    // The cell as built: openings, anvils, seats, gasket, materials.
    CellDescription description;
    // Files the job reads besides its input (a settings file, a cell file), which no
    // output may replace.
    std::vector<ReadFile> reads;
    // Restrict: the measured beams decide (a SHELX F-squared file with direction
    // cosines, or a CIF that holds one).
    bool beams = false;
    // Restrict with beams, Correct: records dipped by an anvil's reflection (the
    // description gives its orientation) counted and kept instead of left out.
    bool keep_dipped = false;
    // Restrict with beams: each record's smallest deviation from the anvils' Bragg
    // angles, per side, written to this file (empty: none).
    std::string dips_report;
    // Restrict from an XDS file into the SHELX F-squared layout (--out-type hkl): each
    // record carries a batch column and the six direction cosines of its beams.
    bool cosines = false;
    // Restrict with beams, Correct: each record decided about its own run's axis.
    std::optional<RunAxes> run_axes;
    std::string run_axes_path;  // where `run_axes` came from, for messages
    // Restrict and Generate: threads and the scale (the twin mode comes from `twin`).
    RecordsOptions records;
    TwinRequest twin;
    // The structure's instruction file or CIF (--cell-from), whose HKLF instruction
    // and space group state how a SHELX input is read, unless `twin` says.
    std::string cell_from;
    // A CIF input's data block (empty: the one that holds reflections).
    std::string block;
    // The front end shows progress (a bar, a status line): the generated set's
    // estimate is told before it is made.
    bool show_progress = false;
    // A note on what a cell file, settings file or input file gave is not said.
    bool quiet = false;
    CorrectRequest correct;
    AxisRequest axis;
    AnvilsRequest anvils;
    // The front end's own files, open before the job (the desktop program opens them
    // when they are chosen): the input on units[INUNIT] (INSTATE 1) or the generated
    // set (INSTATE -1), the output on units[IOUTUNIT], in the record types `state`
    // holds; `input` names the input file and `output` the output's name. The job
    // writes the records into the output unit and leaves it to the front end to put
    // them in place or give them up: it opens and replaces no file itself.
    Units* open_units = nullptr;
    bool output_is_stream = false;  // with open_units: the output cannot be taken back
    // When set, called where the job takes its parameters (after it has read an input
    // that carries a cell, before that cell is taken), to fill `state`, `given`,
    // `description` and `reads` from the front end's own sources: so that a front end
    // that reads them from files refuses in the order it always has. False with the
    // reason, which refuses the job.
    std::function<bool(JobRequest& job, std::string& why)> take_parameters;
    // When set, the words for a parameter the shared check refuses (naming the front
    // end's option or field); else the check's own description.
    std::function<std::string(const RunState& st, const ParameterFault& fault)> parameter_message;
};

// How a job ended, as every front end tells it apart.
enum class JobStatus : std::uint8_t {
    Completed,      // done, every record written
    NotAllWritten,  // done, but records too large for their columns were left out
    RunError,       // the pass stopped on a read or write error; the output is as it was
    Refused,        // nothing was done: a parameter, a file, an input the job cannot read
    SingularCell,   // the cell's metric tensor cannot be inverted: nothing was read or written
    Stopped,        // the front end asked the pass to stop; the output is as it was
};

// Where a job says what it has to say while it runs: notes go, in order, where the
// front end puts them (the batch command's standard error after "zenvoral-cli: ",
// the desktop program's log, a Python list); the status line takes the pass's
// messages and progress and answers whether to stop.
class JobSink {
public:
    virtual ~JobSink() = default;
    virtual StatusLine& status() = 0;
    // One line without the program's name and without a line end. A warning's text
    // begins with "warning: ".
    virtual void note(std::string_view line) = 0;
    // The pass's last status message, said once it ends (the batch command's standard
    // output, or its standard error when the records go to its standard output).
    virtual void message(std::string_view line, bool records_on_stdout) {
        (void)line;
        (void)records_on_stdout;
    }
    // How far the job has come, 0 to 1, for a front end that shows it: given once the
    // job's input is open, called from the status line's progress.
    virtual void progress_of(const std::function<double()>& /*fraction*/) {}
};

// What a correction applied, beyond the counts: the records left out as blocked by
// the cell (T_ref / T above the largest correction allowed), and T_ref / T over the
// records written.
struct CorrectionSummary {
    std::int64_t blocked = 0;
    double smallest = 0.0, median = 0.0, largest = 0.0;
};

struct JobResult {
    JobStatus status = JobStatus::Completed;
    // Refused and RunError: the reason, without the program's name ("cannot open input
    // file x.hkl"); SingularCell: the two lines the program shows, joined by '\n'.
    std::string why;
    // The pass's last status message ("   48120 REFLECTIONS INPUT ..."), which the
    // batch command prints on its standard output (standard error when the records
    // go to its standard output: `status_to_stderr`).
    std::string status_message;
    bool status_to_stderr = false;
    PassCounts counts;
    // An input refused for what its records hold (a twin file that cannot be worked
    // on, a stream that cannot be copied): the reason as the pass gives it and its
    // record's line (0 when none); `why` is the same with the input's name.
    std::string input_fault;
    std::int64_t input_fault_line = 0;
    BeamDropped dropped;  // Restrict with beams, Correct: the records dropped for each reason
    Reading reading = Reading::Records;
    std::string reading_why;   // why the records were read as they were (empty when nothing asked)
    ShelxStructure structure;  // the F-squared records as the reading decision saw them
    TwinPassResult twin;       // Reading::Twin: the groups kept and dropped, the laws fitted
    int scale_exponent = 0;    // every F^2 and sigma divided by 10^scale_exponent (scale_to_fit)
    float determinant = 0.0f;  // SingularCell: the determinant refused
    // Axis: the report as the batch command prints it on standard output (text or
    // JSON), and the axis found.
    std::string axis_report;
    std::optional<Vec3r> axis;
    std::vector<plan::Loading> loadings;  // Axis: every loading found, with its axis
    // Anvils: the search's report as the batch command prints it on standard output
    // (text with the description lines, or JSON), and what it found: per side the
    // culet, azimuth_deg, dipped, contrast and azimuth_sigma_deg (none for a side not
    // found), the records read and those in groups of equivalents.
    std::string anvils_report;
    plan::AnvilSearch anvil_search;
    CorrectionSummary correction;  // Correct
    // Correct: the pass's own account (every count, the refusing record, the histogram
    // of the corrections), once it has run.
    std::optional<CorrectResult> correct_pass;
};

// Carries out `request`. Everything said on the way goes to `sink`; the output is
// written whole or not at all.
JobResult execute(const JobRequest& request, JobSink& sink);

// The jobs by kind, as `execute` calls them: Restrict and Generate; Correct; Axis;
// Anvils.
JobResult execute_restrict(const JobRequest& request, JobSink& sink);
JobResult execute_correct(const JobRequest& request, JobSink& sink);
JobResult execute_axis(const JobRequest& request, JobSink& sink);
JobResult execute_anvils(const JobRequest& request, JobSink& sink);

// The exit status the batch command gives a result: 0 completed, 4 not all written,
// 1 run error, 2 refused, 3 singular cell, 130 stopped.
int exit_status(JobStatus status);

}  // namespace zen
