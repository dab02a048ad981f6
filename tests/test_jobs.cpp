// The correct and axis jobs called as the core's executor, their results as data:
// the same files, notes and report as the batch command gives for the same request,
// the counts and the axis found, and refusals that leave no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "beam_simulator.hpp"
#include "support.hpp"

#include "cell/run_axes.hpp"
#include "run/job.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::CliResult;
using testing_support::run_program;
using testing_support::shelx_file;
using testing_support::SimRecord;
using testing_support::SimScan;
using testing_support::SimSetup;
using testing_support::simulate;
using testing_support::slurp;
using testing_support::TempDir;
using testing_support::with_line_ends;

// Everything a job says, kept; the status line stops the job when asked to.
class TestSink : public JobSink {
public:
    // Progress text and the indicator are dropped, so no test depends on them. A test sets `stop`
    // before the job starts, and the job reads it back through `stop_requested`.
    struct Line : StatusLine {
        void WLINE(std::string_view) override {}
        void PROCESS_INDICATOR(int) override {}
        bool stop_requested() override { return stop; }
        bool stop = false;
    } line;
    // Kept in the order the job gives them, which counts: the CIF case looks at the first note,
    // and `as_stderr` joins them in sequence.
    std::vector<std::string> notes;
    std::vector<std::pair<std::string, bool>> messages;  // the line, and whether the records went to stdout

    // Hands out a reference to the member, so the sink has to outlive the job that uses it.
    StatusLine& status() override { return line; }
    // The view is copied into a string because the text behind it need not last beyond the call;
    // `message` does the same.
    void note(std::string_view text) override { notes.emplace_back(text); }
    void message(std::string_view text, bool records_on_stdout) override {
        messages.emplace_back(std::string(text), records_on_stdout);
    }
    // The notes as the batch command prints them on standard error.
    std::string as_stderr() const {
        // The job gives its notes bare, while the command adds its name in front and a line break
        // after. Both are added here so that the result can be compared with the command's
        // standard error character for character.
        std::string err;
        for (const std::string& n : notes) err += "zenvoral-cli: " + n + "\n";
        return err;
    }
};

const std::string kCifFixture = std::string(ZEN_FIXTURES) + "/sucrose.cif";

// Records with cosines for the sucrose cell, in two scans about the axis [0 1 0],
// wide enough that an opening of 35 degrees keeps some and drops others.
std::vector<SimRecord> sucrose_records(const std::array<double, 3>& axis = {0.0, 1.0, 0.0}, int first_batch = 1) {
    // The cell has to agree with `kCellArgs` and `give_cell`, since a job refuses cosines that do
    // not fit the cell it is given. The two scans take batches `first_batch` and `first_batch +
    // 1`, so a second loading put in the same file starts at 3 to stay clear of batches 1 and 2.
    SimSetup s;
    s.cell = {7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0};
    s.axis_uvw = axis;
    s.spin = 11.0;
    s.scans = {SimScan{0.0, -40.0, 40.0, first_batch}, SimScan{70.0, -35.0, 35.0, first_batch + 1}};
    s.dmin = 1.3;
    return simulate(s);
}

// No end marker is added, so lists can be joined or have their line ends changed. Each record ends
// in a line break, the last one too, which the loop that widens the intensities relies on.
std::string lf_lines(const std::vector<SimRecord>& recs) {
    std::string text;
    for (const SimRecord& r : recs) text += r.line + "\n";
    return text;
}

// The sucrose CIF holding `lf_records` (and an end marker) as its SHELX file, with a
// checksum after the field.
std::string cif_with(const std::string& lf_records) {
    // The records sit in a CIF text field, opened and closed by a semicolon at the start of a
    // line. So `lf_records` must end in a line break, and the fixture must too, or the tag would
    // run on from its last line.
    return slurp(kCifFixture) + "_shelx_hkl_file\n;\n" + lf_records + "   0   0   0    0.00    0.00\n;\n" +
           "_shelx_hkl_checksum   12345\n";
}

// The same numbers as in `give_cell`; change both together, or the command and the job are no
// longer given the same request.
const std::vector<std::string> kCellArgs{"--cell",  "7.7727", "8.7216", "10.8637", "90",
                                         "102.983", "90",     "--wave", "0.71073"};
// `correct_request` sets these same values field by field, so a change here needs its twin there.
const std::vector<std::string> kCorrectArgs{
    "--psimax", "35", "--uvw", "0", "1", "0", "--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-anvil", "0.2"};

// What take_parameters gives for kCellArgs: the cell and wavelength given.
void give_cell(JobRequest& rq) {
    // Both the values and the flags are needed: the flags mark the cell and wavelength as given by
    // the user and not as defaults.
    rq.state.CELL.CELL = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    rq.state.PARAMS.WAVE = 0.71073f;
    rq.given.cell = rq.given.wavelength = true;
    rq.given.cell_default = rq.given.wavelength_default = false;
}

// The request the batch command makes of `correct IN OUT [kCellArgs] kCorrectArgs`.
JobRequest correct_request(const TempDir& dir, const std::string& in, const std::string& out, bool cell = true) {
    // The defaults go in first so that the values set after them stand. With `cell` false the cell
    // and wavelength are left for `take_parameters` or the CIF to supply.
    JobRequest rq;
    rq.kind = JobKind::Correct;
    rq.input = dir / in;
    rq.output = dir / out;
    set_defaults(rq.state);
    if (cell) give_cell(rq);
    rq.state.PARAMS.PSIMAX = 35.0f;
    rq.state.PARAMS.UVW = {0.0f, 1.0f, 0.0f};
    rq.state.FLAGS.IHKL = 0;
    // Says that one axis holds for the whole input. A request that carries per-run axes has to
    // clear it, or the job refuses the two together.
    rq.given.axis = true;
    rq.description.source.anvil = Plate{"C", 1.6, {}};
    rq.description.detector.anvil = Plate{"C", 1.6, {}};
    rq.correct.mu_anvil = 0.2;
    return rq;
}

JobRequest axis_request(const TempDir& dir, const std::string& in) {
    // No axis is set, as finding it is the job's task, and no output either: the caller names an
    // axes file if it wants one.
    JobRequest rq;
    rq.kind = JobKind::Axis;
    rq.input = dir / in;
    set_defaults(rq.state);
    give_cell(rq);
    return rq;
}

std::vector<std::string> args_of(std::vector<std::string> head, const std::vector<std::string>& tail) {
    // `head` is taken by value, so the caller's list stays as it was and the shared constants can
    // be used again. Calls nest: file names first, then the cell, then the correction options.
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The names of the files in `dir`.
std::set<std::string> names_in(const TempDir& dir) {
    // Only names directly in the folder are gathered, in a set so that the order of the directory
    // listing does not matter. A changed file under an old name does not show here, so the input's
    // content needs its own check.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
}

// Runs the batch command with `args` in `dir` and moves each of `outputs` it wrote
// aside (to "cli." + name), so that the job can write the same names after it.
CliResult command_aside(const TempDir& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& outputs) {
    // The files are moved, not copied: if the job then writes nothing, the comparison finds no
    // file under the plain name instead of the command's own. An output the command did not write
    // is passed over. `outputs` are names relative to `dir`.
    CliResult c = run_program(ZEN_CLI, dir.path(), args);
    for (const std::string& o : outputs)
        if (fs::exists(dir.path() / o)) fs::rename(dir.path() / o, dir.path() / ("cli." + o));
    return c;
}

// correct as a job and as the command, on the same files: the same status, notes,
// status message, corrected records and report; the counts add up to the records read.
TEST(CorrectJob, GivesWhatTheCommandGives) {
    const std::vector<SimRecord> recs = sucrose_records();
    std::string large = lf_lines(recs);
    // Puts 9999999 in the intensity field, columns 13 to 20, of each record. The replacement is
    // eight characters for eight, so later offsets hold. After the last line break `at` equals the
    // size and the loop ends; without that final break `find` would give npos, `at` would wrap to
    // 0 and the loop would start again.
    for (std::size_t at = 0; at < large.size(); at = large.find('\n', at) + 1) large.replace(at + 12, 8, " 9999999");
    std::vector<SimRecord> absurd = recs;
    // Touches records 5, 42, 79 and so on. The step is odd, so the parity alternates: record 5
    // gets the huge value in its sigma (offset 20), record 42 in its intensity (offset 12). Both
    // fields are thus tried, and most records stay as they were.
    for (std::size_t i = 5; i < absurd.size(); i += 37) absurd[i].line.replace(i % 2 ? 20 : 12, 8, "1.00E+30");
    struct Case {
        const char* what;
        std::string input;  // in.hkl, or in.cif
        bool cif;
        bool end_marker;
        JobStatus status;
    };
    // `end_marker` must say what the input text really holds: `cif_with` adds the marker itself,
    // the scaled case appends it by hand, and the absurd case goes without one.
    const std::vector<Case> cases{
        {"SHELX file", shelx_file(recs), false, true, JobStatus::Completed},
        {"values scaled to fit", large + "   0   0   0    0.00    0.00\n", false, true, JobStatus::Completed},
        {"absurd values left out", with_line_ends(lf_lines(absurd), "\r\n"), false, false, JobStatus::NotAllWritten},
        {"CIF, its cell and wavelength", cif_with(lf_lines(recs)), true, true, JobStatus::Completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("zen_jobs_");
        const std::string in = c.cif ? "in.cif" : "in.hkl";
        const std::string out = c.cif ? "out.cif" : "out.hkl";
        dir.put(in, c.input);
        std::vector<std::string> args{"correct", dir / in, dir / out};
        // The CIF case gets no cell on the command line and no `take_parameters` below, so both
        // sides have to take the cell and wavelength from the CIF itself.
        if (!c.cif) args = args_of(args, kCellArgs);
        args = args_of(args_of(args, kCorrectArgs), {"--report", dir / "report.tsv"});
        const CliResult cli = command_aside(dir, args, {out, "report.tsv"});
        // The cell given as a front end that reads it from its own sources does.
        JobRequest rq = correct_request(dir, in, out, false);
        if (!c.cif)
            rq.take_parameters = [](JobRequest& job, std::string&) {
                // Returning true accepts the parameters. False would refuse the job, with the
                // string argument as its reason.
                give_cell(job);
                return true;
            };
        rq.correct.report = dir / "report.tsv";
        TestSink sink;
        const JobResult r = execute_correct(rq, sink);
        EXPECT_EQ(r.status, c.status) << r.why;
        EXPECT_EQ(exit_status(r.status), cli.status) << cli.err;
        EXPECT_EQ(sink.as_stderr(), cli.err);
        EXPECT_EQ(r.status_message + "\n", cli.out);
        ASSERT_FALSE(sink.messages.empty());
        for (const auto& [text, on_stdout] : sink.messages) EXPECT_FALSE(on_stdout) << text;
        EXPECT_FALSE(r.status_to_stderr);
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both files in full when they
        // differ.
        EXPECT_TRUE(dir.get(out) == dir.get("cli." + out)) << "the corrected records differ";
        EXPECT_TRUE(dir.get("report.tsv") == dir.get("cli.report.tsv")) << "the reports differ";
        // Every record read (the end marker counts as one) is written or left out for
        // one reason.
        EXPECT_EQ(r.counts.IREFIN, static_cast<std::int64_t>(recs.size()) + (c.end_marker ? 1 : 0));
        // Together with the next check this makes sure that some records are kept and some are
        // stopped by the anvils, so the sum below is not met by one term alone.
        EXPECT_GT(r.counts.IREFOUT, 0);
        EXPECT_GT(r.dropped.source + r.dropped.detector, 0);
        // The end marker is in `IREFIN` but not in this sum. With 1000 records and a marker,
        // `IREFIN` is 1001 and these terms add up to 1000.
        EXPECT_EQ(r.counts.IREFOUT + r.dropped.source + r.dropped.detector + r.dropped.gasket + r.counts.too_large +
                      r.correction.blocked,
                  static_cast<std::int64_t>(recs.size()));
        EXPECT_EQ(r.correction.blocked, 0);
        // The factors make up for absorption, so none can be below 1.
        EXPECT_GE(r.correction.smallest, 1.0);
        EXPECT_LE(r.correction.smallest, r.correction.median);
        EXPECT_LE(r.correction.median, r.correction.largest);
        // Checked both ways: records too large to write must give NotAllWritten, and that status
        // must not come without them.
        EXPECT_EQ(r.counts.too_large > 0, c.status == JobStatus::NotAllWritten);
        // Made a string because comparing two `const char*` would compare addresses. The text must
        // match the case's name above, so rename both together.
        EXPECT_EQ(r.scale_exponent > 0, std::string(c.what) == "values scaled to fit");
        if (c.cif) {
            ASSERT_FALSE(sink.notes.empty());
            EXPECT_EQ(sink.notes.front(), "cell and wavelength from data_sucrose of " + rq.input);
        }
    }
}

// Each loading's axis as the command reports it (text, JSON) and the per-run axes
// file it writes; one loading's axis as data.
TEST(AxisJob, GivesWhatTheCommandGives) {
    TempDir dir("zen_jobs_");
    const std::vector<SimRecord> one = sucrose_records();
    // A second loading about [1 0 1], in batches 3 and 4.
    const std::vector<SimRecord> other = sucrose_records({1.0, 0.0, 1.0}, 3);
    dir.put("one.hkl", shelx_file(one));
    // Joined from bare records because an end marker between the two loadings would end the list
    // after the first.
    dir.put("two.hkl", with_line_ends(lf_lines(one) + lf_lines(other), "\r\n"));
    for (const char* in : {"one.hkl", "two.hkl"})
        for (const char* format : {"text", "json"}) {
            SCOPED_TRACE(std::string(in) + ", " + format);
            // Command and job are given the same paths, so a path quoted in their output cannot
            // make the two differ.
            const CliResult cli = command_aside(
                dir, args_of({"axis", dir / in, "--format", format, "--write-axes", dir / "runs.axes"}, kCellArgs),
                {"runs.axes"});
            ASSERT_EQ(cli.status, 0) << cli.err;
            JobRequest rq = axis_request(dir, in);
            rq.axis.format = format;
            rq.axis.write_axes = dir / "runs.axes";
            TestSink sink;
            const JobResult r = execute_axis(rq, sink);
            ASSERT_EQ(r.status, JobStatus::Completed) << r.why;
            // The report is the command's whole standard output, with no line break to add, unlike
            // `status_message` in the correct job.
            EXPECT_EQ(r.axis_report, cli.out);
            EXPECT_EQ(sink.as_stderr(), cli.err);
            EXPECT_EQ(dir.get("runs.axes"), dir.get("cli.runs.axes"));
            if (std::string(in) == "one.hkl") {
                ASSERT_TRUE(r.axis.has_value());
                // The second component is held to 1e-9, so the axis must come scaled to make it 1,
                // with a positive sign. The error of the fit shows in the other two, which may be
                // off by 0.01.
                EXPECT_NEAR((*r.axis)[0], 0.0, 0.01);
                EXPECT_NEAR((*r.axis)[1], 1.0, 1e-9);
                EXPECT_NEAR((*r.axis)[2], 0.0, 0.01);
            } else {
                EXPECT_FALSE(r.axis.has_value()) << "two loadings have no one axis";
            }
        }
}

// The per-run axes given as data correct as the same axes read from a file.
TEST(CorrectJob, RunAxesAsDataAsFromTheirFile) {
    TempDir dir("zen_jobs_");
    dir.put("two.hkl",
            with_line_ends(lf_lines(sucrose_records()) + lf_lines(sucrose_records({1.0, 0.0, 1.0}, 3)), "\r\n"));
    ASSERT_EQ(
        run_program(ZEN_CLI, dir.path(), args_of({"axis", "two.hkl", "--write-axes", "two.axes"}, kCellArgs)).status,
        0);
    std::vector<std::string> args = args_of({"correct", dir / "two.hkl", dir / "out.hkl"}, kCellArgs);
    // Spelled out instead of using `kCorrectArgs`, which holds `--uvw`; one axis for all and an
    // axis per run exclude each other.
    args = args_of(args, {"--psimax", "35", "--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-anvil", "0.2",
                          "--axis-per-run", dir / "two.axes"});
    const CliResult cli = command_aside(dir, args, {"out.hkl"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    JobRequest rq = correct_request(dir, "two.hkl", "out.hkl");
    // `correct_request` marks one axis as given, which would have the job refused once `run_axes`
    // is set.
    rq.given.axis = false;
    RunAxes axes;
    std::string why;
    ASSERT_TRUE(read_run_axes(dir / "two.axes", axes, why)) << why;
    // One entry for each loading, not for each scan: the file has four batches but two axes.
    ASSERT_EQ(axes.runs.size(), 2U);
    rq.run_axes = axes;
    TestSink sink;
    const JobResult r = execute_correct(rq, sink);
    ASSERT_EQ(r.status, JobStatus::Completed) << r.why;
    EXPECT_EQ(r.status_message + "\n", cli.out);
    EXPECT_TRUE(dir.get("out.hkl") == dir.get("cli.out.hkl"));
}

// A job that refuses (or fails) does so with its reason and leaves the folder as it
// was: no output, no temporary file, the input untouched.
TEST(Jobs, RefusalsLeaveNoOutput) {
    const std::string records = shelx_file(sucrose_records());
    struct Case {
        const char* what;
        JobKind kind;
        // Applied to a request that would otherwise be sound, so the one thing changed is what the
        // job has to refuse.
        std::function<void(const TempDir&, JobRequest&)> change;
        JobStatus status;
        std::string reason;
    };
    // The inner function keeps just the pointer, which is enough because the names passed are
    // string literals and last as long as the program.
    const auto input_is = [](const char* name) {
        return [name](const TempDir& dir, JobRequest& rq) { rq.input = dir / name; };
    };
    // On Linux `/dev/full` can be opened but fails on writing, as a full disk does. That is why
    // its two cases expect RunError, while a request turned down beforehand gives Refused.
    const std::vector<Case> cases{
        // The excerpt's spot positions do not fit its header's geometry.
        {"XDS_ASCII input whose header is not its own", JobKind::Correct, input_is("xds.hkl"), JobStatus::Refused,
         "xds.hkl:47: reflection -10 -2 0: its spot (XD YD ZD) and the header's geometry give the indices"},
        {"XDS_ASCII input whose header is not its own, axis", JobKind::Axis, input_is("xds.hkl"), JobStatus::Refused,
         "xds.hkl:47: reflection -10 -2 0: its spot (XD YD ZD) and the header's geometry give the indices"},
        {"no cosines", JobKind::Correct, input_is("plain.hkl"), JobStatus::Refused, "has no direction cosines"},
        {"no cosines, axis", JobKind::Axis, input_is("plain.hkl"), JobStatus::Refused, "has no direction cosines"},
        {"cosines that do not fit the cell", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) { rq.state.CELL.CELL[0] = 7.9f; }, JobStatus::Refused,
         "do not fit the cell and wavelength"},
        {"no input", JobKind::Correct, input_is("none.hkl"), JobStatus::Refused, "cannot open input file"},
        {"no input, axis", JobKind::Axis, input_is("none.hkl"), JobStatus::Refused, "cannot open input file"},
        {"output is the input", JobKind::Correct,
         [](const TempDir& dir, JobRequest& rq) { rq.output = dir / "in.hkl"; }, JobStatus::Refused,
         "is the same file as INPUT"},
        {"axes file is the input", JobKind::Axis,
         [](const TempDir& dir, JobRequest& rq) { rq.axis.write_axes = dir / "in.hkl"; }, JobStatus::Refused,
         "is the same file as INPUT"},
        {"report is the output", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) { rq.correct.report = rq.output; }, JobStatus::Refused, "is OUTPUT"},
        {"crystal without a gasket", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) {
             rq.correct.crystal = {40.0, 30.0};
         },
         JobStatus::Refused, "needs a gasket"},
        {"run axes and one axis", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) {
             // The request still has its single axis from `correct_request`, and that is the clash
             // wanted here.
             rq.run_axes = RunAxes{RunKey::Batch, {RunAxis{{{1, 9}}, {0, 1, 0}, false, ""}}};
         },
         JobStatus::Refused, "--uvw and --hkl give one axis for all"},
        {"run axes by record", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) {
             // The single axis is taken back first, or the job could refuse for that clash and not
             // for the axes being by record.
             rq.given.axis = false;
             rq.run_axes = RunAxes{RunKey::Record, {RunAxis{{{1, 9999}}, {0, 1, 0}, false, ""}}};
         },
         JobStatus::Refused, "not by record"},
        {"a CIF read as an F list", JobKind::Correct,
         [](const TempDir& dir, JobRequest& rq) {
             rq.input = dir / "in.cif";
             rq.in_type = kTypeFList;
         },
         JobStatus::Refused, "are a SHELX F-squared file"},
        {"a parameter refused, in the check's words", JobKind::Correct,
         [](const TempDir&, JobRequest& rq) { rq.state.PARAMS.WAVE = 0.0f; }, JobStatus::Refused,
         "the wavelength must be a number above 0"},
        {"a parameter refused, in the front end's words", JobKind::Axis,
         [](const TempDir&, JobRequest& rq) {
             rq.state.PARAMS.WAVE = -1.0f;
             // The front end supplies the wording and the check's own reason follows it; the case
             // looks just for the prefix.
             rq.parameter_message = [](const RunState&, const ParameterFault& f) {
                 return std::string("--wave: ") + f.why;
             };
         },
         JobStatus::Refused, "--wave: "},
        {"output cannot be written", JobKind::Correct, [](const TempDir&, JobRequest& rq) { rq.output = "/dev/full"; },
         JobStatus::RunError, "an output could not be written; /dev/full was not written"},
        {"axes file cannot be written", JobKind::Axis,
         [](const TempDir&, JobRequest& rq) { rq.axis.write_axes = "/dev/full"; }, JobStatus::RunError,
         "/dev/full could not be written"},
        {"the front end's parameters refused before the input is looked at", JobKind::Correct,
         [](const TempDir& dir, JobRequest& rq) {
             // Two things are wrong on purpose: the input is missing as well. Getting the
             // parameter reason, not the one about the input file, proves the order of the two
             // checks.
             rq.input = dir / "none.hkl";
             rq.take_parameters = [](JobRequest&, std::string& why) {
                 why = "settings.dat: unreadable";
                 return false;
             };
         },
         JobStatus::Refused, "settings.dat: unreadable"},
        {"stopped", JobKind::Correct, [](const TempDir&, JobRequest&) {}, JobStatus::Stopped, "was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("zen_jobs_");
        dir.put("in.hkl", records);
        dir.put("in.cif", cif_with(lf_lines(sucrose_records())));
        dir.put("plain.hkl", slurp(std::string(ZEN_FIXTURES) + "/sucrose_excerpt.hkl"));
        dir.put("xds.hkl", slurp(std::string(ZEN_FIXTURES) + "/sucrose_excerpt_xds_ascii.hkl"));
        // Taken after the inputs are in place and before the job runs, so any name that differs
        // later is the job's doing.
        const std::set<std::string> before = names_in(dir);
        JobRequest rq = c.kind == JobKind::Axis ? axis_request(dir, "in.hkl") : correct_request(dir, "in.hkl", "out");
        // Each kind of job gets an extra file to write, so that a leftover of that file would be
        // noticed too.
        if (c.kind == JobKind::Axis)
            rq.axis.write_axes = dir / "out";
        else
            rq.correct.report = dir / "report.tsv";
        // Comes after the standard outputs are set, because some cases replace them or, like the
        // report case, build on them.
        c.change(dir, rq);
        TestSink sink;
        sink.line.stop = c.status == JobStatus::Stopped;
        const JobResult r = c.kind == JobKind::Axis ? execute_axis(rq, sink) : execute_correct(rq, sink);
        EXPECT_EQ(r.status, c.status) << r.why;
        // The expected reason is a part of the full text, which may also hold paths that differ
        // from run to run.
        EXPECT_NE(r.why.find(c.reason), std::string::npos) << r.why;
        EXPECT_EQ(names_in(dir), before) << "an output or a temporary file was left";
        EXPECT_TRUE(dir.get("in.hkl") == records) << "the input changed";
        EXPECT_TRUE(r.axis_report.empty());
        EXPECT_TRUE(r.status_message.empty());
    }
}

}  // namespace
}  // namespace zen
