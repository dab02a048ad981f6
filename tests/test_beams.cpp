// The cell as it is built: its description file, the measured beams of a SHELX file
// with direction cosines (restrict --beams) and the load axis read from them (axis),
// against simulated measurements whose true beams are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "beam_simulator.hpp"
#include "cell/beams.hpp"
#include "editing/layout.hpp"
#include "formats/cell_description_file.hpp"
#include "geometry/metric.hpp"
#include "json_reader.hpp"
#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/beam_pass.hpp"
#include "support.hpp"

namespace {

using namespace zen;
using namespace zen::testing_support;

// The simulator works in double precision while the beam frame, the run state and the axis finder
// take the cell as float, so expected and computed values differ by this rounding from the start.
std::array<float, 6> floats(const std::array<double, 6>& c) {
    std::array<float, 6> f{};
    for (std::size_t i = 0; i < 6; ++i) f[i] = static_cast<float>(c[i]);
    return f;
}
// Gives a command the same cell, wavelength and axis that the simulator used. The tests append the
// list after their own options, and one of them replaces the word "--uvw" in it, so the option
// name must stay an element of its own, followed by its three numbers.
std::vector<std::string> cell_args(const SimSetup& s) {
    std::vector<std::string> a{"--cell"};
    for (double x : s.cell) a.push_back(num(x));
    a.push_back("--wave");
    a.push_back(num(s.wave));
    a.push_back("--uvw");
    // The axis is rounded to float before it is turned into text, so the command line carries the
    // single-precision value that the tests calling the code directly also pass.
    for (double x : s.axis_uvw) a.push_back(num(static_cast<double>(static_cast<float>(x))));
    return a;
}

// ---------------------------------------------------------------- the description

TEST(CellDescription, ReadsEveryKey) {
    // The text mixes what a reader of keys has to accept: a CRLF line among LF lines, a tab before
    // a key, "=" with and without blanks around it, and a comment after a value.
    CellDescription d;
    std::string why;
    ASSERT_TRUE(
        parse_cell_description("# a cell\r\n"
                               "psimax_source = 38        # degrees\n"
                               "psimax_detector=35.5\n"
                               "anvil_source = 1.6\n"
                               "anvil_detector = C 1.8 3.52\n"
                               "\tgasket_diameter = 250\n"
                               "gasket_thickness = 80\n"
                               "seat_source = opaque\n"
                               "seat_detector = Be 2.0\n",
                               "my.dac", d, why))
        << why;
    EXPECT_EQ(d.source.psimax, 38.0f);
    EXPECT_EQ(d.detector.psimax, 35.5f);
    // The optional parts are asserted before they are dereferenced below; an expectation that went
    // on after a failure would read an empty optional.
    ASSERT_TRUE(d.source.anvil && d.detector.anvil);
    // The line "anvil_source = 1.6" names no material, so the "C" comes from the parser, and the
    // density stays unset rather than taking a number. The detector side gives all three values,
    // "C 1.8 3.52".
    EXPECT_EQ(d.source.anvil->material, "C");
    // 1.6 has no exact binary form, so this equality holds only when the text is parsed to the
    // same nearest double as the literal.
    EXPECT_EQ(d.source.anvil->thickness_mm, 1.6);
    EXPECT_FALSE(d.source.anvil->density);
    EXPECT_EQ(d.detector.anvil->thickness_mm, 1.8);
    EXPECT_EQ(d.detector.anvil->density, 3.52);
    ASSERT_TRUE(d.gasket);
    EXPECT_EQ(d.gasket->diameter_um, 250.0);
    EXPECT_EQ(d.gasket->thickness_um, 80.0);
    // An opaque seat is stored as no seat at all, the same state as a description that does not
    // mention it.
    EXPECT_FALSE(d.source.seat);
    ASSERT_TRUE(d.detector.seat);
    EXPECT_EQ(d.detector.seat->material, "Be");
    EXPECT_EQ(d.detector.seat->thickness_mm, 2.0);

    CellDescription empty;
    // The first three bytes are the UTF-8 byte order mark, which must not become part of the first
    // line. A description without keys is accepted and leaves its fields unset, so a caller has to
    // ask whether a value is there.
    ASSERT_TRUE(parse_cell_description("\xEF\xBB\xBF# nothing but a comment\n\n", "e.dac", empty, why));
    EXPECT_FALSE(empty.source.psimax || empty.gasket || empty.source.anvil);
}

TEST(CellDescription, RefusalsNameFileLineAndReason) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"psimax_source = 38\nopening = 3\n", "c.dac:2: unknown key \"opening\""},
        {"psimax_source = wide\n", "c.dac:1: a value without a number"},
        {"psimax_source = 38 40\n", "c.dac:1: a value without a number"},
        {"psimax_detector = 0\n", "c.dac:1: an opening outside (0, 90] degrees"},
        {"\n\npsimax_detector = 90.5\n", "c.dac:3: an opening outside (0, 90] degrees"},
        {"anvil_source = -1.6\n", "c.dac:1: a negative thickness"},
        {"seat_source = Be -2\n", "c.dac:1: a negative thickness"},
        {"seat_source = Be\n", "c.dac:1: a value without a number"},
        {"seat_source = 2.0\n", "c.dac:1: a material is expected"},
        {"gasket_diameter = 250\ngasket_thickness = -80\n", "c.dac:2: a negative thickness"},
        {"gasket_diameter = -250\n", "c.dac:1: a negative diameter"},
        {"# x\ngasket_diameter = 250\n", "c.dac:2: gasket_diameter without gasket_thickness"},
        {"psimax_source = 30\npsimax_source = 31\n", "c.dac:2: psimax_source given twice (first on line 1)"},
        {"psimax_source 30\n", "c.dac:1: \"key = value\" expected"},
        {"anvil_detector = C 1.6 0\n", "c.dac:1: a density not above 0"},
        {"crystal_radius = 40\n", "c.dac:1: crystal_radius without crystal_height"},
        {"crystal_height = 0\n", "c.dac:1: a crystal height not above 0"},
        {"crystal_radius = 40\ncrystal_height = 30 um\n", "c.dac:2: a value without a number"},
        {"gasket_diameter = 250\ngasket_thickness = 80\ncrystal_radius = 126\ncrystal_height = 30\n",
         "c.dac:4: a crystal larger than the gasket's hole"},
        {"gasket_diameter = 250\ngasket_thickness = 80\ncrystal_height = 81\ncrystal_radius = 40\n",
         "c.dac:4: a crystal larger than the gasket's hole"},
        // Sizes a cell's parts cannot have (their products would overflow the geometry).
        {"anvil_source = 1000\n", "c.dac:1: a thickness of a metre or more"},
        {"seat_detector = Be 2 100\n", "c.dac:1: a density of 100 g/cm^3 or more"},
        {"gasket_diameter = 1e300\ngasket_thickness = 1e300\n", "c.dac:1: a size of a metre or more"},
        {"gasket_diameter = 250\ngasket_thickness = 1e6\n", "c.dac:2: a size of a metre or more"},
        {"crystal_radius = 1e299\ncrystal_height = 1\n", "c.dac:1: a size of a metre or more"},
    };
    for (const auto& c : cases) {
        CellDescription d;
        // A value set beforehand shows whether a refusal leaks. The first case has a valid
        // "psimax_source = 38" before its faulty line, so a parser that wrote straight into the
        // description would leave 38 here instead of 12.
        d.source.psimax = 12.0f;
        std::string why;
        EXPECT_FALSE(parse_cell_description(c.text, "c.dac", d, why)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the message may go on after the words in the table.
        EXPECT_EQ(why.rfind(c.message, 0), 0u) << c.text << " gave: " << why;
        EXPECT_EQ(d.source.psimax, 12.0f) << "a refusal changed the description";
    }
    // A control byte in a key is shown, not printed: a NUL would end the message there.
    {
        CellDescription d;
        std::string why;
        // The length is given because a string built from the bare literal would end at the NUL.
        // The 15 bytes are the 8 of the key with its two control bytes, the 6 of " = 250" and the
        // newline.
        EXPECT_FALSE(parse_cell_description(std::string("gas\0ket\x1b = 250\n", 15), "c.dac", d, why));
        EXPECT_EQ(why, "c.dac:1: unknown key \"gas\\x00ket\\x1B\"");
    }
    std::string why;
    CellDescription d;
    EXPECT_FALSE(read_cell_description("/nonexistent/x.dac", d, why));
    EXPECT_NE(why.find("/nonexistent/x.dac: cannot open it"), std::string::npos) << why;
}

// Through the batch command: a faulty description is status 2 with its file and
// line, for every command that takes it, and it is never an output.
TEST(CellDescription, CommandsRefuseItsFaultsAndNeverReplaceIt) {
    TempDir dir("zen_dac_");
    dir.put("bad.dac", "psimax_source = 38\n\nseat_detector = Be -2\n");
    dir.put("good.dac", "psimax_source = 38\n");
    dir.put("in.hkl", "   1   0   0  100.00    1.00\r\n");
    // The first list is spelled out as a vector because the element type of the braced range is
    // deduced from it; the bare lists after it are then converted. Some commands get no other
    // argument at all, so the fault in the description has to be reported ahead of anything else
    // they lack.
    for (const std::vector<std::string>& cmd : {std::vector<std::string>{"restrict", "in.hkl", "out.hkl"},
                                                {"generate", "out.hkl"},
                                                {"complete"},
                                                {"map"},
                                                {"faces"},
                                                {"combine"},
                                                {"axis", "in.hkl"}}) {
        std::vector<std::string> args = cmd;
        args.push_back("--dac");
        args.push_back("bad.dac");
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 2) << cmd[0];
        EXPECT_NE(r.err.find("bad.dac:3: a negative thickness"), std::string::npos) << cmd[0] << ": " << r.err;
    }
    // The description is named as the output as well. The status alone would not show that the
    // refusal came before the file was opened for writing, so its content is compared afterwards.
    const CliResult r = run_program(ZEN_CLI, dir.path(), {"restrict", "in.hkl", "good.dac", "--dac", "good.dac"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(dir.get("good.dac"), "psimax_source = 38\n");
}

TEST(CellDescription, ShippedExamplesRead) {
    for (const char* name : {"example_equal.dac", "example_two_sides.dac"}) {
        CellDescription d;
        std::string why;
        EXPECT_TRUE(read_cell_description(std::string(ZEN_RESOURCES) + "/" + name, d, why)) << name << ": " << why;
    }
}

// ---------------------------------------------------------------- the beams

SimSetup wide_scans() {
    // Both scans reach 45 degrees to either side, beyond the widest opening the tests apply to
    // them (42), so an opening has records to drop as well as to keep. The second scan is turned
    // by 90 degrees, which keeps the measured beams out of a single plane.
    SimSetup s;
    s.cell = {7.77, 8.72, 10.86, 90.0, 102.98, 90.0};
    s.axis_uvw = {0.3, 1.0, -0.2};
    s.spin = 17.0;
    s.scans = {SimScan{0.0, -45.0, 45.0, 1}, SimScan{90.0, -45.0, 45.0, 2}};
    s.dmin = 0.9;
    return s;
}

TEST(MeasuredBeams, RebuiltBeamsAreTheTrueOnes) {
    const SimSetup s = wide_scans();
    const auto recs = simulate(s);
    // The loop below proves nothing on an empty list, so a simulation that yields few records ends
    // the test here.
    ASSERT_GT(recs.size(), 1000u);
    const BeamFrame frame(floats(s.cell), static_cast<float>(s.wave));
    // The axis is computed twice, once by the frame under test and once by the simulator's
    // lattice. The two may set the crystal differently in space, so vectors are never compared
    // across them, only angles within one of them.
    const Vec3r n = frame.direct(
        {static_cast<float>(s.axis_uvw[0]), static_cast<float>(s.axis_uvw[1]), static_cast<float>(s.axis_uvw[2])});
    const V3 n_true = vunit(SimLattice(s.cell).along(s.axis_uvw));
    const V3 nn{n[0], n[1], n[2]};
    for (const SimRecord& r : recs) {
        // A record has three indices of 4 columns and two values of 8, so the rest begins at 3 * 4
        // + 2 * 8 = 28. Four more columns come before the first cosine, at 32.
        const auto u = read_cosines(std::string_view(r.line).substr(28));
        ASSERT_TRUE(u) << r.line;
        const MeasuredBeams b = frame.beams(*u);
        // The check sets the beams against the record's own indices. It is asserted first because
        // beams that do not belong to the reflection would make the angles below meaningless.
        const BeamMismatch m = frame.check(r.h, b);
        ASSERT_TRUE(m.fits) << r.line << ": " << mismatch_text(r.h, m);
        // Frame-free quantities: the beams' angles to the axis and to each other.
        EXPECT_NEAR(vangle({b.s0[0], b.s0[1], b.s0[2]}, nn), vangle(r.s0, n_true), 2e-3) << r.line;
        EXPECT_NEAR(vangle({b.s1[0], b.s1[1], b.s1[2]}, nn), vangle(r.s1, n_true), 2e-3) << r.line;
    }
}

// What a record's true beams say, in double precision from the simulator's own
// geometry: kept, dropped, or too near a limit (within 0.01 degrees) for five
// decimals of cosine to decide.
enum class Truth { Kept, Dropped, Near };
// The axis and the beams come from the simulator, the three limits are in degrees, and a gasket
// angle of 0 stands for no gasket. The incident beam is held against the source opening and the
// diffracted beam against the detector opening, while the gasket limits both.
Truth truth(const SimRecord& r, const V3& n, double ps, double pd, double gasket_deg) {
    const double a0 = vangle(r.s0, n), a1 = vangle(r.s1, n);
    constexpr double kNear = 0.01;
    const bool near = std::fabs(a0 - ps) < kNear || std::fabs(a1 - pd) < kNear ||
                      (gasket_deg > 0 && (std::fabs(a0 - gasket_deg) < kNear || std::fabs(a1 - gasket_deg) < kNear));
    // Nearness is settled before the decision, so whether a limit itself counts as inside never
    // matters here. With openings of 38 and 30, an incident angle of 37.995 is Near, and 37.98
    // with a diffracted angle of 20 is Kept.
    if (near) return Truth::Near;
    bool kept = a0 < ps && a1 < pd;
    if (gasket_deg > 0 && (a0 > gasket_deg || a1 > gasket_deg)) kept = false;
    return kept ? Truth::Kept : Truth::Dropped;
}

TEST(RestrictBeams, KeepsExactlyTheRecordsWhoseTrueBeamsPass) {
    const SimSetup s = wide_scans();
    const auto recs = simulate(s);
    TempDir dir("zen_beams_");
    dir.put("in.hkl", shelx_file(recs));
    const V3 n = vunit(SimLattice(s.cell).along(s.axis_uvw));
    // The two gaskets test opposite situations. A hole of 100 by 150 gives atan(100 / 150) = 33.7
    // degrees, narrower than both openings of its case, so the gasket decides. One of 250 by 80
    // gives 72.3 degrees, wider than both openings, so it must change nothing.
    const struct {
        double ps, pd;
        double d, h;  // gasket, micrometres; d = 0: none
    } cases[] = {{38, 38, 0, 0}, {40, 30, 0, 0}, {25, 42, 0, 0}, {38, 35, 100, 150}, {30, 40, 250, 80}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"restrict", "in.hkl", "out.hkl", "--beams", "--quiet"};
        for (const auto& a : cell_args(s)) args.push_back(a);
        for (const auto& a : {std::string("--psimax-source"), num(c.ps), std::string("--psimax-detector"), num(c.pd)})
            args.push_back(a);
        const double gasket_deg = c.d > 0 ? std::atan(c.d / c.h) * 180.0 / std::numbers::pi : 0.0;
        if (c.d > 0)
            for (const auto& a : {std::string("--gasket"), num(c.d), num(c.h)}) args.push_back(a);
        const CliResult res = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(res.status, 0) << res.err;
        std::set<int> written;
        std::map<int, std::string> line_of;
        for (const std::string& line : lines_of(dir.get("out.hkl"))) {
            // The simulator's record number is read back from the F^2 field, columns 12 to 19,
            // which ties an output line to its true beams without relying on the order of the
            // lines. Rounding removes the decimals of the printed value.
            const int id = static_cast<int>(std::lround(std::stod(line.substr(12, 8))));
            written.insert(id);
            line_of[id] = line;
        }
        int kept = 0, dropped = 0, near = 0;
        for (const SimRecord& r : recs) {
            const Truth t = truth(r, n, c.ps, c.pd, gasket_deg);
            if (t == Truth::Near) {
                // Near records are counted but not judged; the limit on their number after the
                // loop keeps this exemption from hiding a real disagreement.
                ++near;
                continue;
            }
            const bool out = written.count(r.id) != 0;
            // Both directions are tested: a record that should have been kept and is missing, and
            // one that should have been dropped and was written.
            EXPECT_EQ(out, t == Truth::Kept) << r.line << " (openings " << c.ps << " " << c.pd << ")";
            if (t == Truth::Kept) {
                ++kept;
                // The cosines and everything after F^2 and sigma are carried unchanged.
                if (out) {
                    // Only records found in the output get here. A missing one has already failed
                    // above, and looking it up would add an empty string, on which substr(28)
                    // throws.
                    EXPECT_EQ(line_of[r.id].substr(28), r.line.substr(28));
                }
            } else {
                ++dropped;
            }
        }
        // These bounds keep the comparison from passing for lack of material: each case must have
        // more than a hundred records on either side of the decision and fewer than twenty left
        // undecided.
        EXPECT_GT(kept, 100);
        EXPECT_GT(dropped, 100);
        EXPECT_LT(near, 20);
        EXPECT_NE(res.err.find("dropped by their measured beams"), std::string::npos) << res.err;
        EXPECT_NE(res.out.find("PROGRAM COMPLETED"), std::string::npos);
    }
}

TEST(RestrictBeams, GasketCountsItsOwnDrops) {
    const SimSetup s = wide_scans();
    TempDir dir("zen_beams_");
    dir.put("in.hkl", shelx_file(simulate(s)));
    // The hole's limit, atan(100 / 150) = 33.7 degrees, lies inside both openings of 38. A beam at
    // 35 degrees therefore passes its opening and is stopped by the gasket alone, which gives the
    // third count something to show.
    dir.put("cell.dac", "psimax_source = 38\npsimax_detector = 38\ngasket_diameter = 100\ngasket_thickness = 150\n");
    std::vector<std::string> args{"restrict", "in.hkl", "out.hkl", "--beams", "--quiet", "--dac", "cell.dac"};
    for (const auto& a : cell_args(s)) args.push_back(a);
    const CliResult with = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(with.status, 0) << with.err;
    long long src = -1, det = -1, gas = -1;
    const auto at = with.err.find("beams: ");
    ASSERT_NE(at, std::string::npos) << with.err;
    // The words between the numbers have to match before the next number is read, so a result of 3
    // also proves the order in which the counts are reported.
    ASSERT_EQ(std::sscanf(with.err.c_str() + at,
                          "beams: %lld outside the source-side opening, %lld outside the detector-side opening, %lld "
                          "shadowed by the gasket",
                          &src, &det, &gas),
              3)
        << with.err;
    EXPECT_GT(gas, 0);
    EXPECT_GT(src, 0);
    EXPECT_GT(det, 0);
}

// Where the openings come from: the side's option, then --psimax, then the
// description's keys. Seen through --beams, which decides by both openings.
TEST(RestrictBeams, OpeningsTakeTheirPrecedence) {
    const SimSetup s = wide_scans();
    TempDir dir("zen_beams_");
    dir.put("in.hkl", shelx_file(simulate(s)));
    dir.put("sides.dac", "psimax_source = 30   # narrow\npsimax_detector = 36\n");
    // Each call writes the same output name and returns its bytes, so two sets of options are
    // equivalent exactly when the returned strings are equal.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"restrict", "in.hkl", "out.hkl", "--beams", "--quiet"};
        for (const auto& a : cell_args(s)) args.push_back(a);
        for (auto& a : extra) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.get("out.hkl");
    };
    const std::string by_file = run({"--dac", "sides.dac"});
    EXPECT_EQ(by_file, run({"--psimax-source", "30", "--psimax-detector", "36"}));
    // Without this inequality the equalities around it would also hold for a program that ignored
    // the openings.
    EXPECT_NE(by_file, run({"--psimax", "36"}));
    // The general option replaces both keys of the file, 30 and 36, not just one of them.
    EXPECT_EQ(run({"--dac", "sides.dac", "--psimax", "33"}), run({"--psimax", "33"}));
    // A side's option replaces its own side only: the detector takes 25 while the source keeps the
    // file's 30.
    EXPECT_EQ(run({"--dac", "sides.dac", "--psimax-detector", "25"}),
              run({"--psimax-source", "30", "--psimax-detector", "25"}));
    // All three sources at once: the source side takes 28 from its own option, and the detector
    // side takes 33 from the general option, which outranks the file's 36.
    EXPECT_EQ(run({"--dac", "sides.dac", "--psimax", "33", "--psimax-source", "28"}),
              run({"--psimax-source", "28", "--psimax-detector", "33"}));
}

// The records are the same whatever their line ends, and the lines after the end
// marker are not read (the warning says how many), as for restrict.
TEST(RestrictBeams, LineEndsAndTheEndMarkerAsRestrict) {
    const SimSetup s = wide_scans();
    // The added line stands after everything shelx_file writes, end marker included, so it must be
    // counted in the warning and not read as a record.
    const std::string crlf = shelx_file(simulate(s)) + "   1   2   3 after the end\r\n";
    std::string cr = crlf, lf = crlf;
    // Taking one of the two characters out of each CRLF leaves the records alone, so the three
    // files differ in their line ends only.
    cr.erase(std::remove(cr.begin(), cr.end(), '\n'), cr.end());
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    TempDir dir("zen_beams_");
    std::vector<std::string> outputs;
    for (const auto& [name, text] : {std::pair{"crlf.hkl", crlf}, std::pair{"cr.hkl", cr}, std::pair{"lf.hkl", lf}}) {
        dir.put(name, text);
        std::vector<std::string> args{"restrict", name, "out.hkl", "--beams", "--quiet", "--psimax-detector", "30"};
        for (const auto& a : cell_args(s)) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_NE(r.err.find("1 line after the end marker"), std::string::npos) << name << ": " << r.err;
        // Standard output is compared along with the file, so it may depend neither on the line
        // ends nor on the input's name, which is different in each round.
        outputs.push_back(dir.get("out.hkl") + r.out);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

// The load axis given as the normal of a plane (hkl) is the same direction.
TEST(RestrictBeams, AxisAsAPlaneNormal) {
    SimSetup s = wide_scans();
    // In a monoclinic cell b is at right angles to a and c, and so to the plane they span. For a
    // general direction such as the 0.3 1 -0.2 of the other tests, the same three numbers would
    // give two different axes.
    s.axis_uvw = {0.0, 1.0, 0.0};  // monoclinic b: the normal of (010)
    TempDir dir("zen_beams_");
    dir.put("in.hkl", shelx_file(simulate(s)));
    std::vector<std::string> outputs;
    for (const char* axis : {"--uvw", "--hkl"}) {
        std::vector<std::string> args{"restrict",        "in.hkl", "out.hkl",           "--beams", "--quiet",
                                      "--psimax-source", "36",     "--psimax-detector", "30"};
        // Only the option's name is exchanged; the three numbers after it serve as direction
        // indices in one round and as plane indices in the other.
        for (const auto& a : cell_args(s)) args.push_back(a == "--uvw" ? axis : a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        outputs.push_back(dir.get("out.hkl"));
    }
    // Two empty files would be equal too, so the output must hold a fair number of records first.
    EXPECT_GT(outputs[0].size(), 1000u);
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Equal openings from anywhere are the one-opening run: the same bytes as --psimax.
TEST(RestrictBeams, EqualOpeningsAreThePlainRun) {
    TempDir dir("zen_beams_");
    // The anvil is there to show that a description with more than openings still gives the plain
    // run's bytes.
    dir.put("equal.dac", "psimax_source = 35\npsimax_detector = 35\nanvil_source = 1.6\n");
    const std::string in = std::string(ZEN_SHARED_DATA) + "/05srv085.hkl";
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{
            "restrict", in,  "out.hkl", "--quiet", "--cell-from", std::string(ZEN_SHARED_DATA) + "/05srv085.ins",
            "--uvw",    "1", "0",       "1"};
        for (auto& a : extra) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.get("out.hkl") + r.out;
    };
    const std::string plain = run({"--psimax", "35"});
    // Shows that an opening of 35 changes the result for this measurement; otherwise the
    // equalities below could hold without any opening being applied.
    EXPECT_NE(plain, run({}));
    EXPECT_EQ(plain, run({"--dac", "equal.dac"}));
    EXPECT_EQ(plain, run({"--psimax-source", "35", "--psimax-detector", "35"}));
    // With both sides given, nothing of the general 40 may remain, neither in the records nor in
    // the printed report.
    EXPECT_EQ(plain, run({"--psimax", "40", "--psimax-source", "35", "--psimax-detector", "35"}));
}

// Into a pipe the kept records wait until every record has passed, in a spill once
// they are more than a piece of memory: the same bytes as into a file, and nothing at
// all when the last record refuses the file.
TEST(RestrictBeams, IntoAStreamAsIntoAFile) {
    const SimSetup s = wide_scans();
    const auto recs = simulate(s);
    std::string many;
    // The records are repeated in turn until the text reaches 3 MiB, so that the kept ones outgrow
    // what is held in memory.
    for (std::size_t i = 0; many.size() < (std::size_t{3} << 20); ++i) many += recs[i % recs.size()].line + "\r\n";
    TempDir dir("zen_beams_");
    dir.put("in.hkl", many + "   0   0   0    0.00    0.00\r\n");
    // The fault stands in the very last line: a pass that sent records on as it read them would
    // have filled the pipe long before meeting it.
    dir.put("late.hkl", many + "   1   0   0   12.00    1.00\r\n");
    // The order matters to the shell variant below, which replaces the elements at positions 1 and
    // 2, the input and the output. The output type is stated so that it does not hang on the
    // output's name.
    std::vector<std::string> args{"restrict",   "in.hkl", "out.hkl",         "--beams", "--quiet",
                                  "--out-type", "hkl",    "--psimax-source", "38",      "--psimax-detector",
                                  "35"};
    for (const auto& a : cell_args(s)) args.push_back(a);
    const CliResult file = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_GT(dir.get("out.hkl").size(), std::size_t{1} << 20) << "fewer records kept than a few pieces";
    // The same command into a pipe, through the shell.
    const auto piped = [&](const char* input) {
        std::string line = "'";  // appended: GCC 12 warns, -Wrestrict, on "'" + std::string
        line += ZEN_CLI;
        line += "'";
        for (std::size_t i = 0; i < args.size(); ++i) {
            line += ' ';
            // The words are joined without quoting, so the arguments must stay free of blanks and
            // of characters that mean something to the shell; only the program's path is quoted.
            line += i == 1 ? std::string(input) : i == 2 ? std::string("/dev/stdout") : args[i];
        }
        line += " | cat > piped.hkl";
        // The status of a pipeline is that of its last command, here cat. That is why the late
        // refusal below is recognised by its message and by the empty file, not by a status.
        return run_program("/bin/sh", dir.path(), {"-c", line});
    };
    const CliResult r = piped("in.hkl");
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as a plain truth value, since EXPECT_EQ would print both texts, more than a
    // megabyte each, on failure.
    EXPECT_TRUE(dir.get("piped.hkl") == dir.get("out.hkl")) << "the stream's bytes differ from the file's";
    const CliResult late = piped("late.hkl");
    EXPECT_NE(late.err.find("has no direction cosines"), std::string::npos) << late.err;
    EXPECT_EQ(dir.get("piped.hkl"), "");
}

TEST(RestrictBeams, RefusesCosinesThatDoNotFitBeforeWriting) {
    SimSetup s = wide_scans();
    auto recs = simulate(s);
    TempDir dir("zen_beams_");
    dir.put("in.hkl", shelx_file(recs));
    // The file's cosines in the other convention: +s0 instead of -s0.
    std::string flipped;
    for (const SimRecord& r : recs) {
        std::string line = r.line;
        for (std::size_t i = 0; i < 3; ++i) {
            // The cosines stand in pairs of 8 columns from column 32, incident then diffracted for
            // each of three directions. Steps of 16 reach 32, 48 and 64, so only the incident beam
            // changes sign.
            const std::size_t at = 32 + 16 * i;
            char buf[16];
            // The width of 8 with five decimals keeps the field's columns, so the diffracted
            // cosine next to it stays where it was.
            std::snprintf(buf, sizeof buf, "%8.5f", -std::stod(line.substr(at, 8)));
            line.replace(at, 8, buf);
        }
        flipped += line + "\r\n";
    }
    dir.put("flipped.hkl", flipped);
    std::string holes = shelx_file(recs);
    std::size_t fifth = 0;
    // Four steps past a newline lead to the start of the fifth line, the number that the expected
    // message carries.
    for (int i = 0; i < 4; ++i) fifth = holes.find('\n', fifth) + 1;
    // The new record ends at column 28, after sigma, and the replacement stops before the carriage
    // return, so the line ends and all other lines remain as they were.
    holes.replace(fifth, holes.find('\r', fifth) - fifth, "   1   2   3  100.00    1.00");
    dir.put("holes.hkl", holes);

    // Gross faults must show on the first record, so their line number is fixed. A slightly wrong
    // cell or wavelength shows only where a record's misfit exceeds the rounding, so those cases
    // name the file and leave the line open.
    const struct {
        const char* name;
        const char* input;
        std::array<double, 6> cell;
        double wave;
        const char* said;
    } cases[] = {
        {"wrong wavelength", "in.hkl", s.cell, 0.70, "in.hkl:1: the direction cosines of reflection"},
        // Off by 1e-4: lambda/d up to 0.79 is off by 8e-5, more than five decimals allow.
        {"wavelength off by 1e-4", "in.hkl", s.cell, 0.71080, "in.hkl:"},
        {"wrong cell", "in.hkl", {7.77, 8.72 * 1.01, 10.86, 90.0, 102.98, 90.0}, s.wave, "in.hkl:"},
        {"wrong angle", "in.hkl", {7.77, 8.72, 10.86, 90.0, 103.5, 90.0}, s.wave, "in.hkl:"},
        {"other convention", "flipped.hkl", s.cell, s.wave, "flipped.hkl:1: the direction cosines"},
        {"no cosines", "holes.hkl", s.cell, s.wave, "holes.hkl:5: reflection 1 2 3 has no direction cosines"},
    };
    for (const auto& c : cases) {
        // Restored before each case, so that a refusal that had already opened or emptied the
        // output would be seen.
        dir.put("out.hkl", "earlier output\r\n");
        SimSetup t = s;
        t.cell = c.cell;
        t.wave = c.wave;
        std::vector<std::string> args{"restrict", c.input, "out.hkl", "--beams", "--quiet"};
        for (const auto& a : cell_args(t)) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(dir.get("out.hkl"), "earlier output\r\n") << c.name;
        // Through a pipe nothing is written either: the check comes first.
        if (std::string(c.name) == "wrong wavelength") {
            // The output name is replaced by "-", which sends the records to standard output; the
            // captured text must then be empty.
            args[2] = "-";
            const CliResult p = run_program(ZEN_CLI, dir.path(), args);
            EXPECT_EQ(p.status, 2);
            EXPECT_EQ(p.out, "");
        }
    }
    // The axis finder refuses them in the same words.
    const SimSetup wrong = [&] {
        SimSetup t = s;
        t.wave = 0.70;
        return t;
    }();
    try {
        // A call that returns is a failure in itself; ADD_FAILURE records it without throwing, so
        // the handler below sees only the finder's own refusal.
        plan::measured_axis(floats(wrong.cell), static_cast<float>(wrong.wave), dir / "in.hkl");
        ADD_FAILURE() << "a wrong wavelength passed";
    } catch (const plan::PlanError& e) {
        EXPECT_EQ(e.status(), 2);
        EXPECT_NE(std::string(e.what()).find("in.hkl:1: the direction cosines"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------- the axis

constexpr int kTrials = 40;

// A random lattice (edges 4 to 20, angles 60 to 120 forming a cell), a random axis
// direction and spin.
SimSetup random_setup(std::mt19937& g) {
    // The angles are drawn independently, so three of them need not close to a cell; the loop
    // draws again until they do.
    std::uniform_real_distribution<double> edge(4.0, 20.0), angle(60.0, 120.0), unit(-1.0, 1.0), deg(0.0, 360.0);
    SimSetup s;
    for (;;) {
        s.cell = {edge(g), edge(g), edge(g), angle(g), angle(g), angle(g)};
        const double r = std::numbers::pi / 180.0;
        const double ca = std::cos(s.cell[3] * r), cb = std::cos(s.cell[4] * r), cc = std::cos(s.cell[5] * r);
        // This is the squared volume of a cell with unit edges. Three right angles give 1, three
        // of 60 degrees give 0.5, and three of 120 degrees give 0, a flat cell. The bound of 0.1
        // also refuses nearly flat ones, where small errors in the cell would grow large.
        if (1.0 - ca * ca - cb * cb - cc * cc + 2.0 * ca * cb * cc > 0.1) break;
    }
    s.axis_uvw = {unit(g), unit(g), unit(g)};
    s.spin = deg(g);
    // A few thousand reflections in the sphere, whatever the cell's volume.
    const SimLattice lat(s.cell);
    const double vol = std::fabs(vdot(lat.direct[0], vcross(lat.direct[1], lat.direct[2])));
    // The sphere holds about 4.19 * V / dmin^3 reflections, and with this dmin the volume cancels:
    // 4.19 * 1500 / 1.2^3 is about 3600. A volume of 1500 gives a dmin of 1.2.
    s.dmin = std::cbrt(vol / 1500.0) * 1.2;
    // The floor takes over for volumes below about 298, where the formula would fall under 0.7;
    // such cells have fewer reflections, in proportion to their volume.
    s.dmin = std::max(s.dmin, 0.7);
    return s;
}

// Both axes are turned into directions by the simulator's double-precision lattice and compared by
// their angle in degrees, so the length of the found uvw does not matter.
double recovered_error(const SimSetup& s, const plan::MeasuredAxis& a) {
    const SimLattice lat(s.cell);
    return vangle(lat.along({a.uvw[0], a.uvw[1], a.uvw[2]}), lat.along(s.axis_uvw));
}

// Records whose diffracted beam lies 90 degrees or more from the true axis never
// reach the detector-side plate: a measurement through the cell holds none (and the
// axis refuses a file that does).
plan::MeasuredAxis find_axis(const SimSetup& s, const TempDir& dir) {
    std::vector<SimRecord> recs = simulate(s);
    const V3 n = vunit(SimLattice(s.cell).along(s.axis_uvw));
    // A product of zero or less with the unit axis means 90 degrees or more. The true axis is used
    // for this, so the finder gets a file such as a real cell could give.
    std::erase_if(recs, [&](const SimRecord& r) { return vdot(r.s1, n) <= 0.0; });
    dir.put("scan.hkl", shelx_file(recs));
    return plan::measured_axis(floats(s.cell), static_cast<float>(s.wave), dir / "scan.hkl");
}

// The decision of every record on random cells, axes, scans, openings and gaskets,
// against the true beams.
TEST(RestrictBeams, DecisionsOnRandomMeasurementsAreTheTrueOnes) {
    // A fixed seed makes a failing trial repeatable; its number in the message is enough to find
    // it again with the same standard library.
    std::mt19937 g(5);
    std::uniform_real_distribution<double> opening(10.0, 70.0), half(20.0, 60.0), deg(0.0, 360.0), hole(50.0, 400.0);
    for (int trial = 0; trial < kTrials; ++trial) {
        SimSetup s = random_setup(g);
        // The two ends of a scan are drawn separately, so in general a scan is not centred on the
        // axis. Draws inside braces are evaluated from left to right, which keeps the sequence
        // well defined.
        s.scans = {SimScan{deg(g), -half(g), half(g), 1}, SimScan{deg(g), -half(g), half(g), 2}};
        const double ps = opening(g), pd = opening(g);
        const bool with_gasket = trial % 2 == 1;
        // Drawn in every trial, used only in the odd ones. With both sizes between 50 and 400, the
        // limit ranges from atan(1/8) = 7 degrees to atan(8) = 83 degrees, so it falls inside the
        // openings in some trials and outside them in others.
        const Gasket gasket{hole(g), hole(g)};
        RunState st;
        // The state is filled by hand with what the options would set, so the decision is tested
        // without the command line or any file.
        st.CELL.CELL = floats(s.cell);
        st.PARAMS.WAVE = static_cast<float>(s.wave);
        st.PARAMS.UVW = {static_cast<float>(s.axis_uvw[0]), static_cast<float>(s.axis_uvw[1]),
                         static_cast<float>(s.axis_uvw[2])};
        st.SIDES.PSIMAX_SOURCE = static_cast<float>(ps);
        st.SIDES.PSIMAX_DETECTOR = static_cast<float>(pd);
        const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
        const BeamLimits limits = beam_limits(frame, st, with_gasket ? std::optional<Gasket>(gasket) : std::nullopt);
        const V3 n = vunit(SimLattice(s.cell).along(s.axis_uvw));
        const double gasket_deg =
            with_gasket ? std::atan(gasket.diameter_um / gasket.thickness_um) * 180.0 / std::numbers::pi : 0.0;
        int decided = 0;
        for (const SimRecord& r : simulate(s)) {
            const MeasuredBeams b = frame.beams(*read_cosines(std::string_view(r.line).substr(28)));
            ASSERT_TRUE(frame.check(r.h, b).fits) << r.line;
            // The openings are stored as float in the state, so the expected decision uses the
            // same rounded limits.
            const Truth t = truth(r, n, static_cast<float>(ps), static_cast<float>(pd), gasket_deg);
            if (t == Truth::Near) continue;
            ++decided;
            EXPECT_EQ(beam_fate(limits, b) == BeamFate::Kept, t == Truth::Kept)
                << "trial " << trial << ": " << r.line << " openings " << ps << " " << pd;
        }
        EXPECT_GT(decided, 100) << "trial " << trial;
    }
}

// A status line that asks the pass to stop from its (n+1)-th question whether to.
class StopAfter : public StatusLine {
public:
    explicit StopAfter(int answered) : answered_(answered) {}
    // Only the latest message is kept, without its trailing blanks, since the test asks for the
    // last thing the pass said.
    void WLINE(std::string_view message) override { last = std::string(trim_right(message)); }
    // The question is counted before it is answered: with 0 the first one already gets a yes, with
    // 1 the first gets a no and the second a yes. A pass that stops at the yes leaves the count at
    // answered + 1.
    bool stop_requested() override { return ++asked > answered_; }
    int asked = 0;
    std::string last;

private:
    int answered_;
};

// Asked before its first record, the pass over measured beams stops there and writes
// nothing; asked later, it stops after the block that follows the next few thousand
// records, as a failed pass.
TEST(RestrictBeams, StopRequestedEndsThePassAsAFailure) {
    const SimSetup s = wide_scans();
    const auto recs = simulate(s);
    // The measurement several times over: more records than one question covers.
    std::string input;
    while (input.size() < (std::size_t{3} << 20))
        for (const SimRecord& r : recs) input += r.line + "\r\n";
    TempDir dir("zen_beams_");
    dir.put("in.hkl", input);
    for (const int answered : {0, 1}) {
        SCOPED_TRACE(answered);
        RunState st;
        st.CELL.CELL = floats(s.cell);
        st.PARAMS.WAVE = static_cast<float>(s.wave);
        st.PARAMS.PSIMAX = 38.0f;
        // Input and output have the same type, so the pass has no change of type to make.
        st.FILES.INTYPE = st.FILES.IOUTTYPE = kTypeFSquared;
        ASSERT_EQ(METRIC_TENSOR(st), 0);
        Units units;
        // Unit 1 is the input, which must exist, and unit 2 the output, which is replaced. The
        // output is therefore empty unless the pass writes to it.
        ASSERT_EQ(units[1].open(dir / "in.hkl", OpenMode::Existing), 0);
        ASSERT_EQ(units[2].open(dir / "out.hkl", OpenMode::Replace), 0);
        StopAfter stop(answered);
        const BeamPassResult r = RESTRICT_BEAMS(st, units, stop, std::nullopt);
        // Closed before its content is read back, so that bytes still held by the unit reach the
        // file.
        units[2].close();
        // Exactly one question more than was answered with no: the pass must not ask again after
        // it has been told to stop.
        EXPECT_EQ(stop.asked, answered + 1);
        EXPECT_TRUE(r.counts.stopped);
        EXPECT_EQ(st.FLAGS.IRUNERR, 1);
        EXPECT_EQ(stop.last.rfind("  RUN STOPPED AFTER LINE ", 0), 0u) << stop.last;
        if (answered == 0) {
            EXPECT_EQ(r.counts.IREFIN, 0);
            EXPECT_EQ(dir.get("out.hkl"), "");
        } else {
            EXPECT_GE(r.counts.IREFIN, 4096);
            // The upper bound is about half of the records: 3 MiB of lines of 80 columns give
            // roughly 39000, and half of that is 19600. Stopping below it shows that the request
            // cut the pass short.
            EXPECT_LT(r.counts.IREFIN, static_cast<std::int64_t>(input.size() / recs.front().line.size() / 2));
        }
    }
}

TEST(MeasuredAxis, OneSymmetricScanGivesTheAxis) {
    std::mt19937 g(2024);
    std::uniform_real_distribution<double> half(25.0, 45.0), deg(0.0, 360.0);
    TempDir dir("zen_axis_");
    for (int trial = 0; trial < kTrials; ++trial) {
        SimSetup s = random_setup(g);
        const double w = half(g);
        // With a single scan the range has to be symmetric: the incident beams lie on one arc, and
        // the load axis is taken to be its middle. The same half range must then come back as the
        // largest incident angle.
        s.scans = {SimScan{deg(g), -w, w, 1}};
        const plan::MeasuredAxis a = find_axis(s, dir);
        ASSERT_GT(a.records, 100);
        EXPECT_LT(recovered_error(s, a), 0.5) << "trial " << trial << " half range " << w;
        EXPECT_EQ(a.scans, 1);
        EXPECT_NEAR(a.incident_max_deg, w, 0.5);
    }
}

TEST(MeasuredAxis, TwoOrMoreScansOfAnyRangeGiveTheAxis) {
    std::mt19937 g(77);
    // A scan starts between -40 and 20 and is 5 to 30 degrees long, so one from 15 to 40 never
    // passes through the axis and its middle says nothing about it. The axis has to follow from
    // how the scans lie to each other.
    std::uniform_real_distribution<double> from(-40.0, 20.0), len(5.0, 30.0), deg(0.0, 360.0), turn(20.0, 160.0);
    TempDir dir("zen_axis_");
    for (int trial = 0; trial < kTrials; ++trial) {
        SimSetup s = random_setup(g);
        const int count = 2 + trial % 2;
        double phi = deg(g);
        s.scans.clear();
        for (int i = 0; i < count; ++i) {
            const double a = from(g);
            s.scans.push_back(SimScan{phi, a, a + len(g), i + 1});
            // Turned by 20 to 160 degrees from one scan to the next, so that neighbouring scans
            // stay clear of 0 and 180, where both would lie in the same plane.
            phi += turn(g);
        }
        const plan::MeasuredAxis a = find_axis(s, dir);
        ASSERT_GT(a.records, 100);
        EXPECT_LT(recovered_error(s, a), 0.5) << "trial " << trial;
        // The number of scans found need only be two or more; it is not tied to the number
        // simulated.
        EXPECT_GE(a.scans, 2) << "trial " << trial;
    }
}

TEST(MeasuredAxis, CommandReportsTheKeysAndTheNearestAxis) {
    SimSetup s;  // monoclinic, b along the load axis
    s.axis_uvw = {0.0, 1.0, 0.0};
    s.spin = 40.0;
    s.scans = {SimScan{0.0, -30.0, 30.0, 1}, SimScan{90.0, -20.0, 10.0, 2}};
    TempDir dir("zen_axis_");
    dir.put("scan.hkl", shelx_file(simulate(s)));
    std::vector<std::string> args{"axis", "scan.hkl", "--format", "json", "--cell"};
    for (double x : s.cell) args.push_back(num(x));
    args.push_back("--wave");
    args.push_back(num(s.wave));
    const CliResult r = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse_json(r.out);
    std::vector<std::string> keys;
    for (const auto& m : j.members) keys.push_back(m.first);
    // The members are compared as a sequence, so the order of the keys in the report is fixed as
    // well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"uvw", "hkl", "uvw_nearest", "hkl_nearest", "uvw_deviation_deg",
                                              "hkl_deviation_deg", "incident_max_deg", "diffracted_max_deg"}));
    EXPECT_EQ(j["uvw_nearest"][0].number, 0);
    EXPECT_EQ(j["uvw_nearest"][1].number, 1);
    EXPECT_EQ(j["uvw_nearest"][2].number, 0);
    EXPECT_EQ(j["hkl_nearest"][1].number, 1);  // (010) is normal to b in a monoclinic cell
    EXPECT_LT(j["uvw_deviation_deg"].number, 0.5);
    // The axis itself is only required to be right within half a degree, yet its largest component
    // must be 1 almost exactly: the reported uvw is scaled to it.
    EXPECT_NEAR(j["uvw"][1].number, 1.0, 1e-12);
    // The larger reach of the two scans, 30 degrees, not the 20 of the second.
    EXPECT_NEAR(j["incident_max_deg"].number, 30.0, 0.5);

    // The other sense: the same scans with the axis reversed.
    s.axis_uvw = {0.0, -1.0, 0.0};
    // The file is replaced under the same name, so the same arguments serve again and only the
    // sense of the axis differs.
    dir.put("scan.hkl", shelx_file(simulate(s)));
    const CliResult back = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(parse_json(back.out)["uvw_nearest"][1].number, -1);
}

TEST(MeasuredAxis, RefusesBeamsWithoutOneAxisAndFilesWithoutCosines) {
    SimSetup s;
    // The incident beams span 200 degrees, so whatever direction is chosen, some of them lie more
    // than 90 degrees away from it and no load axis can fit them all.
    s.scans = {SimScan{0.0, -100.0, 100.0, 1}};
    TempDir dir("zen_axis_");
    dir.put("wide.hkl", shelx_file(simulate(s)));
    dir.put("plain.hkl", "   1   0   0  100.00    1.00\r\n   0   0   0    0.00    0.00\r\n");
    std::vector<std::string> cell{"--cell"};
    for (double x : s.cell) cell.push_back(num(x));
    for (const auto& [file, said] :
         {std::pair{"wide.hkl", "do not point to one axis"},
          std::pair{"plain.hkl", "plain.hkl:1: reflection 1 0 0 has no direction cosines"}}) {
        std::vector<std::string> args{"axis", file, "--wave", num(s.wave)};
        for (const auto& a : cell) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
}

}  // namespace
