// Files of several loadings (runs measured after remounting the cell, concatenated):
// the axis of each found from the beams, the per-run axes file, and restrict --beams
// and correct taking each record's own axis from it, against simulated measurements.
#include <gtest/gtest.h>

#include <random>

#include "beam_simulator.hpp"
#include "cell/run_axes.hpp"
#include "json_reader.hpp"
#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "support.hpp"

namespace {

using namespace zen;
using namespace zen::testing_support;

// Three unequal edges with right angles: the cell axes are perpendicular to each other, and none
// can be mistaken for another by its length. The library calls below repeat these numbers as float
// literals, so a change here must be made there too.
const std::array<double, 6> kCell{5.1, 6.3, 7.9, 90.0, 90.0, 90.0};
constexpr double kWave = 0.71073;

// Options that end every command line here; num turns each value into text, so program and
// simulator work from the same cell and wavelength.
std::vector<std::string> lattice_args() {
    std::vector<std::string> a{"--cell"};
    for (const double x : kCell) a.push_back(num(x));
    a.push_back("--wave");
    a.push_back(num(kWave));
    return a;
}
// Takes the first list by value, so a shared list such as the lattice options can be extended
// again and again without growing. The additions go last, which leaves the command word and file
// names in their places.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A [100] loading and then a [001] one, each of `scans` scans turned about the axis;
// the second loading's batches start at `second_batch` (1: the same numbers as the
// first's, as when runs numbered from 1 are concatenated).
struct TwoLoadings {
    std::vector<SimRecord> a, b;
    // The order matters: the records of a come first, so they are records 1 to a.size() of the
    // file and those of b follow without a gap. The record ranges expected below rest on this.
    std::string file() const {
        std::vector<SimRecord> all = a;
        all.insert(all.end(), b.begin(), b.end());
        return shelx_file(all);
    }
};
TwoLoadings two_loadings(int second_batch, int scans) {
    SimSetup a;
    a.cell = kCell;
    a.wave = kWave;
    // Keeps the diffracted beams well inside 90 degrees of the axis: sin(theta) = 0.71073 / (2 *
    // 0.9) gives 2 theta of at most about 46.5 degrees, and with 30 degrees of tilt that makes
    // about 76.5.
    a.dmin = 0.9;
    a.axis_uvw = {1.0, 0.0, 0.0};
    a.spin = 20.0;
    // Copied before the scans are filled in, so cell, wavelength and resolution stay common and
    // only axis, spin and scans differ.
    SimSetup b = a;
    b.axis_uvw = {0.0, 0.0, 1.0};
    b.spin = 70.0;
    a.scans.clear();
    b.scans.clear();
    for (int i = 0; i < scans; ++i) {
        // With two scans, a is measured at turns of 0 and 65 degrees as batches 1 and 2, and b at
        // 15 and 80 degrees as second_batch and the number after it.
        a.scans.push_back(SimScan{65.0 * i, -30.0, 30.0, 1 + i});
        b.scans.push_back(SimScan{15.0 + 65.0 * i, -25.0, 30.0, second_batch + i});
    }
    return {simulate(a), simulate(b)};
}

// Angle in degrees between the axis found and the expected one, taken after both are made
// Cartesian. Bare indices would mislead in this cell: [1 0 1] lies about 57 degrees from [1 0 0],
// not 45. The sign counts too, since a reversed axis gives about 180 degrees.
double angle_to(const plan::MeasuredAxis& m, const V3& uvw) {
    const SimLattice lat(kCell);
    return vangle(lat.along({m.uvw[0], m.uvw[1], m.uvw[2]}), lat.along(uvw));
}

TEST(Loadings, TwoLoadingsAreToldApartWithAndWithoutBatchNumbers) {
    TempDir dir("zen_loadings_");
    struct Case {
        int second_batch, scans;
        bool by_batch;
    };
    // Starting at 3 after two scans, or at 4 after three, gives every batch number one axis, so
    // batches can separate the loadings. Starting at 1 puts the same numbers on both axes, and
    // only the position in the file can separate them.
    for (const Case c : {Case{3, 2, true}, Case{1, 2, false}, Case{4, 3, true}, Case{1, 3, false}}) {
        const TwoLoadings t = two_loadings(c.second_batch, c.scans);
        dir.put("two.hkl", t.file());
        const plan::MeasuredLoadings m = plan::measured_loadings({5.1f, 6.3f, 7.9f, 90.0f, 90.0f, 90.0f},
                                                                 static_cast<float>(kWave), dir / "two.hkl");
        const std::string what =
            "batches from " + std::to_string(c.second_batch) + ", " + std::to_string(c.scans) + " scans";
        // Fatal on purpose: the two elements are indexed just below, which would be undefined on a
        // shorter vector.
        ASSERT_EQ(m.loadings.size(), 2u) << what;
        EXPECT_EQ(m.by_batch, c.by_batch) << what;
        const auto na = static_cast<std::int64_t>(t.a.size()), nb = static_cast<std::int64_t>(t.b.size());
        EXPECT_EQ(m.records, na + nb);
        const plan::Loading& first = m.loadings[0];
        const plan::Loading& second = m.loadings[1];
        EXPECT_LT(angle_to(first.axis, {1.0, 0.0, 0.0}), 0.5) << what;
        EXPECT_LT(angle_to(second.axis, {0.0, 0.0, 1.0}), 0.5) << what;
        ASSERT_EQ(first.ranges.size(), 1u) << what;
        ASSERT_EQ(second.ranges.size(), 1u) << what;
        EXPECT_EQ(first.ranges[0].first, 1);
        // Ranges count records from 1 and include both ends: 1 to na, then na + 1 to na + nb, with
        // no record left over or shared.
        EXPECT_EQ(first.ranges[0].last, na) << what;
        EXPECT_EQ(second.ranges[0].first, na + 1);
        EXPECT_EQ(second.ranges[0].last, na + nb);
        EXPECT_EQ(first.axis.records, na);
        // Exact comparison is sound here because small whole numbers have exact float values; the
        // fitted axis itself is only held to half a degree above.
        EXPECT_EQ(first.axis.uvw_nearest.axis.v, (plan::Vec3f{1.0f, 0.0f, 0.0f}));
        EXPECT_EQ(second.axis.uvw_nearest.axis.v, (plan::Vec3f{0.0f, 0.0f, 1.0f}));
        EXPECT_LT(first.crossing_deg, 0.1);
        EXPECT_GE(first.axis.scans, 2);
        // Batch numbers are compared only where they identify a loading; for a start of 4 with
        // three scans they run from 4 to 6.
        if (c.by_batch) {
            EXPECT_EQ(second.batches.front(), c.second_batch);
            EXPECT_EQ(second.batches.back(), c.second_batch + c.scans - 1);
        }
        // Every beam within 90 degrees of its own loading's axis.
        for (const plan::Loading& l : m.loadings) {
            // The scans reach at most 30 degrees from the axis, so 35 leaves a small margin while
            // still catching a beam given to the wrong loading, whose axis is 90 degrees away.
            EXPECT_LT(l.axis.incident_max_deg, 35.0) << what;
            EXPECT_LT(l.axis.diffracted_max_deg, 90.0) << what;
        }
        // The one-axis interface refuses the file rather than giving an axis of neither.
        try {
            // Reaching the next line means that no exception came. An exception of another type is
            // not caught here and fails the test through the framework.
            plan::measured_axis({5.1f, 6.3f, 7.9f, 90.0f, 90.0f, 90.0f}, static_cast<float>(kWave), dir / "two.hkl");
            ADD_FAILURE() << "one axis for two loadings: " << what;
        } catch (const plan::PlanError& e) {
            EXPECT_NE(std::string(e.what()).find("2 loadings"), std::string::npos) << e.what();
        }
    }
}

TEST(Loadings, CommandListsEachLoadingInTextAndJson) {
    TempDir dir("zen_loadings_");
    dir.put("two.hkl", two_loadings(3, 2).file());
    const CliResult json =
        run_program(ZEN_CLI, dir.path(), with({"axis", "two.hkl", "--format", "json"}, lattice_args()));
    // Stops before parsing, so a failed run shows its error text and not a JSON failure.
    ASSERT_EQ(json.status, 0) << json.err;
    const Json j = parse_json(json.out);
    const Json& list = j["loadings"];
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list[0]["uvw_nearest"][0].number, 1);
    EXPECT_EQ(list[1]["uvw_nearest"][2].number, 1);
    EXPECT_EQ(list[1]["batches"][0].number, 3);
    EXPECT_EQ(list[0]["record_ranges"][0][0].number, 1);
    // The last record of the second loading equals the sum of both counts, which ties the ranges
    // to the totals without fixing how many records the simulator makes.
    EXPECT_EQ(list[1]["record_ranges"][0][1].number, list[0]["records"].number + list[1]["records"].number);

    const CliResult text = run_program(ZEN_CLI, dir.path(), with({"axis", "two.hkl"}, lattice_args()));
    ASSERT_EQ(text.status, 0) << text.err;
    // rfind with position 0 can match only at the start, so this asks that the text begins with
    // the count of loadings.
    EXPECT_EQ(text.out.rfind("2 loadings in ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("Loading 2: batches 3-4, records "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("nearest    [0 0 1] 0.00 degrees away"), std::string::npos) << text.out;
}

// Records of many loadings with a few records each: no circle holds 1 % of them.
TEST(Loadings, BeamsOfNoSmallSetOfAxesAreRefused) {
    // A fixed seed repeats the same draws on each run with a given standard library; the
    // distributions may give other values in another one.
    std::mt19937 g(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), deg(0.0, 360.0);
    std::vector<SimRecord> all;
    // Whole simulations are added until the total is reached, so the list may end somewhat above
    // 1500, and a narrow scan that meets no reflection just leads to another draw.
    while (all.size() < 1500) {
        SimSetup s;
        s.cell = kCell;
        s.wave = kWave;
        s.dmin = 0.9;
        s.axis_uvw = {unit(g), unit(g), unit(g)};
        s.spin = deg(g);
        // Maps a draw from 0 to 360 onto a start from -45 to 45 degrees: 180 gives 0. The scan is
        // then only 0.3 degrees wide, which keeps each axis to a few records.
        const double from = deg(g) / 4.0 - 45.0;
        // Every scan carries batch 1, so the batch numbers offer no way to separate the axes.
        s.scans = {SimScan{0.0, from, from + 0.3, 1}};
        for (const SimRecord& r : simulate(s)) all.push_back(r);
    }
    TempDir dir("zen_loadings_");
    dir.put("random.hkl", shelx_file(all));
    const CliResult r = run_program(ZEN_CLI, dir.path(), with({"axis", "random.hkl"}, lattice_args()));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("the beams fit no small set of axes"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// One loading whose incident beams lie within 45 degrees of its axis, but whose
// high-angle diffracted beams reach past 90 degrees from it.
TEST(Loadings, DiffractedBeamsBeyondNinetyDegreesAreRefused) {
    SimSetup s;
    s.cell = kCell;
    s.wave = kWave;
    // Finer resolution widens the diffraction angle: sin(theta) = 0.71073 / 1.2 gives 2 theta up
    // to about 72.6 degrees, which added to a tilt of 44 can reach about 116 degrees from the
    // axis.
    s.dmin = 0.6;
    s.axis_uvw = {0.0, 1.0, 0.0};
    s.scans = {SimScan{0.0, -44.0, 44.0, 1}};
    double widest = 0.0, incident = 0.0;
    const std::vector<SimRecord> recs = simulate(s);
    const V3 n = vunit(SimLattice(kCell).along(s.axis_uvw));
    for (const SimRecord& r : recs) {
        widest = std::max(widest, vangle(r.s1, n));
        incident = std::max(incident, vangle(r.s0, n));
    }
    ASSERT_GT(widest, 92.0);  // the fixture shows the fault
    // Rules out the incident beams as the reason for the refusal, so the message checked below has
    // to come from the diffracted ones.
    ASSERT_LT(incident, 45.0);
    TempDir dir("zen_loadings_");
    dir.put("wide.hkl", shelx_file(recs));
    const CliResult r = run_program(ZEN_CLI, dir.path(), with({"axis", "wide.hkl"}, lattice_args()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the diffracted beams do not point to one axis"), std::string::npos) << r.err;
}

// The same runs split and processed one by one with --uvw give the same bytes as the
// concatenated file with the axes file that axis wrote.
TEST(Loadings, PerRunAxesAreTheRunsProcessedOneByOne) {
    TempDir dir("zen_loadings_");
    const std::vector<std::string> lattice = lattice_args();
    const std::vector<std::string> cell_parts{"--anvil-source", "1.6", "--anvil-detector", "1.6", "--psimax", "37"};
    // Starting at 3 makes the axes file go by batch; starting at 1 repeats the numbers and makes
    // it go by record. Both kinds of key are thus compared with the split runs.
    for (const int second_batch : {3, 1}) {
        const TwoLoadings t = two_loadings(second_batch, 2);
        dir.put("two.hkl", t.file());
        dir.put("a.hkl", shelx_file(t.a));
        dir.put("b.hkl", shelx_file(t.b));
        const CliResult ax =
            run_program(ZEN_CLI, dir.path(), with({"axis", "two.hkl", "--write-axes", "axes.txt"}, lattice));
        ASSERT_EQ(ax.status, 0) << ax.err;
        RunAxes axes;
        std::string why;
        ASSERT_TRUE(read_run_axes(dir / "axes.txt", axes, why)) << why;
        ASSERT_EQ(axes.runs.size(), 2u);
        EXPECT_EQ(axes.key, second_batch == 3 ? RunKey::Batch : RunKey::Record);
        // Takes the axis from the file just written and not the ideal [1 0 0] or [0 0 1]: a fitted
        // axis can differ slightly, and the outputs are compared byte for byte.
        const auto uvw = [&](std::size_t run) {
            std::vector<std::string> a{"--uvw"};
            for (const float x : axes.runs[run].v) a.push_back(num(static_cast<double>(x)));
            return a;
        };
        std::vector<std::string> commands{"restrict"};
        if (axes.key == RunKey::Batch) commands.emplace_back("correct");  // correct takes batch lines
        for (const std::string& cmd : commands) {
            const std::vector<std::string> extra =
                cmd == "restrict" ? std::vector<std::string>{"--beams", "--quiet", "--psimax", "37"} : cell_parts;
            const CliResult whole =
                run_program(ZEN_CLI, dir.path(),
                            with(with({cmd, "two.hkl", "out.hkl", "--axis-per-run", "axes.txt"}, lattice), extra));
            ASSERT_EQ(whole.status, 0) << cmd << ": " << whole.err;
            std::string split;
            // Each file is paired with the index of its run, in the order of concatenation, so the
            // joined outputs line up with the whole one.
            for (const auto& [in, run] : {std::pair{"a.hkl", std::size_t{0}}, std::pair{"b.hkl", std::size_t{1}}}) {
                const CliResult one =
                    run_program(ZEN_CLI, dir.path(), with(with(with({cmd, in, "one.hkl"}, lattice), uvw(run)), extra));
                ASSERT_EQ(one.status, 0) << cmd << " " << in << ": " << one.err;
                std::string bytes = dir.get("one.hkl");
                // correct carries each file's end marker: the split runs' first one goes.
                const std::string end = "   0   0   0    0.00    0.00\r\n";
                // Only the first run's marker is cut; the second's stays, as it closes the joined
                // file. Testing for the marker lets the same code serve outputs that have none.
                if (run == 0 && bytes.size() >= end.size() && bytes.ends_with(end))
                    bytes.resize(bytes.size() - end.size());
                split += bytes;
            }
            // Two empty outputs would also be equal, so the comparison needs a real amount of data
            // behind it.
            EXPECT_GT(split.size(), 1000u);
            EXPECT_EQ(dir.get("out.hkl"), split) << cmd << ", second loading's batches from " << second_batch;
        }
    }
}

TEST(Loadings, PerRunAxesRefusals) {
    TempDir dir("zen_loadings_");
    dir.put("two.hkl", two_loadings(3, 2).file());
    // Covers only the first loading. The data hold batches 1 to 4, so batch 3 is the first without
    // an axis.
    dir.put("only_first.txt", "batch 1-2 uvw 1 0 0\n");
    // Keyed by record, to draw the refusal that correct gives for the kind of key.
    dir.put("records.txt", "records 1-100000 uvw 1 0 0\n");
    const std::vector<std::string> lattice = lattice_args();
    const std::vector<std::string> parts{"--anvil-source", "1.6", "--anvil-detector", "1.6"};
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const std::vector<Case> cases{
        {with({"restrict", "two.hkl", "o.hkl", "--beams", "--axis-per-run", "only_first.txt"}, lattice),
         "has batch 3, in no run of the axes file only_first.txt"},
        {with({"restrict", "two.hkl", "o.hkl", "--axis-per-run", "only_first.txt"}, lattice), "give --beams"},
        {with(with({"restrict", "two.hkl", "o.hkl", "--beams", "--axis-per-run", "only_first.txt", "--uvw", "1", "0",
                    "0"},
                   lattice),
              {}),
         "--uvw and --hkl give one axis for all"},
        {with(with({"correct", "two.hkl", "o.hkl", "--axis-per-run", "only_first.txt"}, lattice), parts),
         "its batch number (columns 29-32) is missing or in no run of only_first.txt"},
        {with(with({"correct", "two.hkl", "o.hkl", "--axis-per-run", "records.txt"}, lattice), parts), "not by record"},
    };
    for (const Case& c : cases) {
        const CliResult r = run_program(ZEN_CLI, dir.path(), c.args);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // All cases name the same output, so a file left behind by one would show up in the later
        // ones as well.
        EXPECT_FALSE(std::filesystem::exists(dir / "o.hkl")) << c.said;
    }
}

TEST(Loadings, AxesFileReadsWhatItWritesAndRefusesWhatItCannotMean) {
    TempDir dir("zen_loadings_");
    // Mixes CR LF, a lone CR and LF as line ends, with comments and an empty line between the
    // runs. In -3--1 the first and last hyphens are signs and the middle one marks the range.
    dir.put(
        "good.txt",
        "# runs\r\nbatch 1-2,5 uvw 1 0.5 -0.25  # a comment\r\n\r\nbatch -3--1,7 hkl 0 0 1\rbatch 9 uvw 1e-3 0 2\n");
    RunAxes axes;
    std::string why;
    ASSERT_TRUE(read_run_axes(dir / "good.txt", axes, why)) << why;
    ASSERT_EQ(axes.runs.size(), 3u);
    // The list 1-2,5 becomes two ranges, and the single number 5 is a range of its own.
    EXPECT_EQ(axes.runs[0].ranges.size(), 2u);
    EXPECT_EQ(axes.runs[0].ranges[1].first, 5);
    EXPECT_EQ(axes.runs[1].ranges[0].first, -3);
    EXPECT_EQ(axes.runs[1].ranges[0].last, -1);
    EXPECT_TRUE(axes.runs[1].reciprocal);
    EXPECT_EQ(axes.runs[2].v[0], 1e-3f);
    // Written and read again: the same runs.
    dir.put("again.txt", run_axes_text(axes));
    RunAxes back;
    ASSERT_TRUE(read_run_axes(dir / "again.txt", back, why)) << why;
    ASSERT_EQ(back.runs.size(), axes.runs.size());
    for (std::size_t i = 0; i < axes.runs.size(); ++i) {
        // Exact equality asks that the written text carry enough digits to give back the same
        // float: 0.5 and -0.25 are exact in binary, but 1e-3 is not.
        EXPECT_EQ(back.runs[i].v, axes.runs[i].v);
        EXPECT_EQ(back.runs[i].reciprocal, axes.runs[i].reciprocal);
        EXPECT_EQ(back.runs[i].ranges.size(), axes.runs[i].ranges.size());
    }
    // Which run a record belongs to, by its batch columns (29-32).
    const BeamFrame frame({5.1f, 6.3f, 7.9f, 90.0f, 90.0f, 90.0f}, 0.71073f);
    RunAxisTable table;
    ASSERT_TRUE(table.build(axes, frame, why)) << why;
    // The text starts at column 29, and its first four characters hold the batch: 2 falls in 1-2,
    // run 0, and -2 in -3 to -1, run 1. Batch 6 is in no list, and a blank or empty field has no
    // number; these give -1.
    for (const auto& [rest, run] : {std::pair{"   2 0.1", 0}, std::pair{"  -2", 1}, std::pair{"   6", -1},
                                    std::pair{"   9", 2}, std::pair{"    ", -1}, std::pair{"", -1}})
        EXPECT_EQ(table.run_of_record(1, rest), run) << "\"" << rest << "\"";

    // Each text breaks one rule, and the message must say which one. Where a number stands between
    // colons, it is the line at fault, as in :2: for a second line whose key differs from the
    // first.
    for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
             {"batch 1-2 uvw 1 0 0\nbatch 2 uvw 0 0 1\n", "batch 2 is given twice"},
             {"batch 1 uvw 1 0 0\nrecords 2 uvw 0 0 1\n", ":2: batch and records lines in one file"},
             {"batch 1 uvw nan 0 0\n", ":1: \"nan\" is not a finite number"},
             {"batch 1 uvw 0 0 0\n", "the axis 0 0 0 has no direction"},
             {"batch 1 uvw 1 0\n", "expected KEY LIST uvw|hkl X Y Z (5 words)"},
             {"batch 3-1 uvw 1 0 0\n", "the range 3-1 runs backwards"},
             {"batch 1, uvw 1 0 0\n", "a list that ends in a comma"},
             {"run 1 uvw 1 0 0\n", "the first word is batch or records"},
             {"batch 1 abc 1 0 0\n", "the axis is uvw U V W or hkl H K L"},
             {"# nothing\n", "no run"},
         }) {
        dir.put("bad.txt", text);
        EXPECT_FALSE(read_run_axes(dir / "bad.txt", axes, why)) << text;
        EXPECT_NE(why.find(said), std::string::npos) << why;
    }
    // A directory can exist under the given path and still be nothing to read, so it must be
    // refused with a reason and not taken as a file without runs.
    EXPECT_FALSE(read_run_axes(dir.path().string(), axes, why));
    EXPECT_NE(why.find("regular file"), std::string::npos) << why;
}

}  // namespace
