// The restrict and generate jobs called as a front end calls them: the result as
// data (status, counts, reading, notes, status message) against what the batch
// command prints and writes for the same request, and the job's own guarantees
// (a refused or stopped job leaves the output as it was).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/job.hpp"
#include "support.hpp"

namespace {

using namespace zen;
using zen::testing_support::lines_of;
using zen::testing_support::run_program;
using zen::testing_support::slurp;
using zen::testing_support::TempDir;

const std::filesystem::path kFixtures = ZEN_FIXTURES;

// Collects what a job says, and asks the pass to stop after `stop_after` questions.
class RecordingStatus : public StatusLine {
public:
    void WLINE(std::string_view) override {}
    bool stop_requested() override { return stop_after >= 0 && ++asked > stop_after; }
    int stop_after = -1;
    int asked = 0;
};

class RecordingSink : public JobSink {
public:
    StatusLine& status() override { return status_line; }
    void note(std::string_view line) override { notes.emplace_back(line); }
    void message(std::string_view line, bool on_stderr) override {
        messages.emplace_back(line);
        message_on_stderr = on_stderr;
    }
    RecordingStatus status_line;
    std::vector<std::string> notes;
    std::vector<std::string> messages;
    bool message_on_stderr = false;
};

// The parameters of every case: a sucrose-like cell, 0.71073 A, Psi max 40 about
// [0 0 1], given as options (so that a file's own cell does not replace them).
JobRequest request(const std::string& input, const std::string& output) {
    JobRequest job;
    job.input = input;
    job.output = output;
    job.state.CELL.CELL = {7.78f, 8.70f, 10.86f, 90.0f, 102.9f, 90.0f};
    job.state.PARAMS.WAVE = 0.71073f;
    job.state.PARAMS.PSIMAX = 40.0f;
    job.state.PARAMS.UVW = {0.0f, 0.0f, 1.0f};
    job.given.cell = job.given.wavelength = true;
    job.given.cell_default = job.given.wavelength_default = false;
    job.quiet = true;
    return job;
}

const std::vector<std::string> kOptions = {"--cell",  "7.78",     "8.70", "10.86", "90", "102.9", "90", "--wave",
                                           "0.71073", "--psimax", "40",   "--uvw", "0",  "0",     "1",  "--quiet"};

struct Case {
    const char* what;
    const char* input;   // a fixture
    const char* output;  // its name in the folder
    std::vector<std::string> extra;
};

// Every input the command reads, by its content: the job says and writes what the
// command prints and writes, line for line and byte for byte.
TEST(RestrictJob, SaysAndWritesWhatTheCommandDoes) {
    const std::vector<Case> cases = {
        {"a SHELX file", "sucrose_excerpt.hkl", "out.hkl", {}},
        {"the F-list layout from a SHELX file", "sucrose_excerpt.hkl", "out.abs", {}},
        {"a twin file by its structure", "twin_excerpt.hkl", "out.hkl", {}},
        {"a twin file read record by record", "twin_excerpt.hkl", "out.hkl", {"--hklf", "4"}},
        {"a CIF into a copy of itself", "checksum_next_line.cif", "out.cif", {}},
        {"a CIF into a fixed layout", "checksum_next_line.cif", "out.hkl", {}},
        {"a CIF's _refln_ loop into a copy of itself", "refln_loop_structure.cif", "out.cif", {}},
        {"a CIF without reflections", "sucrose.cif", "out.cif", {}},
        {"an XDS_ASCII file in its own format", "sucrose_excerpt_xds_ascii.hkl", "out.hkl", {}},
        {"an XDS_ASCII file converted", "sucrose_excerpt_xds_ascii.hkl", "out.abs", {"--out-type", "abs"}},
        {"a refused input", "missing.hkl", "out.hkl", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("zen_restrict_job_");
        if (std::filesystem::exists(kFixtures / c.input))
            std::filesystem::copy_file(kFixtures / c.input, dir.path() / c.input);
        std::vector<std::string> args = {"restrict", c.input, c.output};
        args.insert(args.end(), kOptions.begin(), kOptions.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto cli = run_program(ZEN_CLI, dir.path(), args);
        const std::string written = dir.get(c.output);
        std::filesystem::remove(dir.path() / c.output);

        JobRequest job = request(dir / c.input, dir / c.output);
        if (c.extra.size() == 2 && c.extra[0] == "--hklf") job.twin.hklf = std::stoi(c.extra[1]);
        if (c.extra.size() == 2 && c.extra[0] == "--out-type") job.out_type = kTypeFList;
        RecordingSink sink;
        const JobResult r = execute_restrict(job, sink);
        EXPECT_EQ(exit_status(r.status), cli.status);
        EXPECT_EQ(dir.get(c.output), written);
        // The command names the files as given; the job was given full paths.
        std::vector<std::string> said;
        for (const std::string& n : sink.notes) said.push_back("zenvoral-cli: " + n);
        if (r.status == JobStatus::Refused) said.push_back("zenvoral-cli: " + r.why);
        std::string err;
        for (const std::string& line : said) err += line + "\n";
        const std::string prefix = dir.path().string() + "/";
        for (std::size_t at; (at = err.find(prefix)) != std::string::npos;) err.erase(at, prefix.size());
        EXPECT_EQ(err, cli.err);
        if (r.status != JobStatus::Refused) {
            ASSERT_EQ(sink.messages.size(), 1u);
            EXPECT_EQ(sink.messages[0] + "\n", cli.out);
            EXPECT_EQ(r.status_message, sink.messages[0]);
        }
    }
}

// What the job tells apart as data: the reading of a twin file, the counts, and a
// refusal before anything is opened.
TEST(RestrictJob, ResultTellsTheReadingAndTheCounts) {
    TempDir dir("zen_restrict_job_");
    RecordingSink sink;
    JobRequest twin = request((kFixtures / "twin_excerpt.hkl").string(), dir / "out.hkl");
    const JobResult r = execute_restrict(twin, sink);
    EXPECT_EQ(r.reading, Reading::Twin);
    // Some of the excerpt's values are too large for their columns: said, not lost silently.
    ASSERT_EQ(r.status, r.counts.too_large > 0 ? JobStatus::NotAllWritten : JobStatus::Completed) << r.why;
    EXPECT_GT(r.counts.IREFIN, 0);
    EXPECT_LE(r.counts.IREFOUT, r.counts.IREFIN);
    EXPECT_EQ(lines_of(dir.get("out.hkl")).size(), static_cast<std::size_t>(r.counts.IREFOUT));
    bool groups_said = false;
    for (const std::string& n : sink.notes) groups_said = groups_said || n.rfind("twin file: ", 0) == 0;
    EXPECT_TRUE(groups_said);

    RecordingSink refused_sink;
    JobRequest scaled_beams = request((kFixtures / "sucrose_excerpt.hkl").string(), dir / "other.hkl");
    scaled_beams.beams = true;
    scaled_beams.records.scale_to_fit = true;
    bool asked = false;
    scaled_beams.take_parameters = [&asked](JobRequest&, std::string&) { return asked = true; };
    const JobResult no = execute_restrict(scaled_beams, refused_sink);
    EXPECT_EQ(no.status, JobStatus::Refused);
    EXPECT_NE(no.why.find("--scale-to-fit"), std::string::npos);
    EXPECT_FALSE(asked) << "an impossible request is refused before its parameters are taken";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.hkl"));
}

// A CIF that cannot be read is refused before the front end's parameters are
// taken, as the command always has; a CIF's own cell fills what was not given.
TEST(RestrictJob, TakesParametersWhereTheCommandDoes) {
    TempDir dir("zen_restrict_job_");
    dir.put("broken.cif", "data_x\n_cell_length_a 5\n");
    JobRequest broken = request(dir / "broken.cif", dir / "out.cif");
    int taken = 0;
    broken.take_parameters = [&taken](JobRequest&, std::string&) { return ++taken > 0; };
    RecordingSink sink;
    EXPECT_EQ(execute_restrict(broken, sink).status, JobStatus::Refused);
    EXPECT_EQ(taken, 0);

    JobRequest own = request((kFixtures / "checksum_next_line.cif").string(), dir / "out.cif");
    own.given = GivenParameters{};
    own.quiet = false;
    own.take_parameters = [&taken](JobRequest&, std::string&) { return ++taken > 0; };
    RecordingSink own_sink;
    const JobResult r = execute_restrict(own, own_sink);
    EXPECT_EQ(taken, 1);
    ASSERT_EQ(r.status, JobStatus::Completed) << r.why;
    ASSERT_FALSE(own_sink.notes.empty());
    EXPECT_EQ(own_sink.notes.front().rfind("cell and wavelength from data_", 0), 0u) << own_sink.notes.front();
}

// A job that the front end stops ends as stopped, and the output keeps what it held.
TEST(RestrictJob, StoppedJobLeavesTheOutputAsItWas) {
    TempDir dir("zen_restrict_job_");
    dir.put("out.hkl", "earlier output\n");
    JobRequest gen = request("", dir / "out.hkl");
    gen.kind = JobKind::Generate;
    gen.state.CELL.CELL = {30.0f, 30.0f, 30.0f, 90.0f, 90.0f, 90.0f};
    gen.state.PARAMS.WAVE = 0.5f;
    RecordingSink sink;
    sink.status_line.stop_after = 2;
    const JobResult r = execute_restrict(gen, sink);
    EXPECT_EQ(r.status, JobStatus::Stopped);
    EXPECT_TRUE(r.counts.stopped);
    EXPECT_EQ(dir.get("out.hkl"), "earlier output\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "out.hkl") << "a temporary was left behind";
}

}  // namespace
