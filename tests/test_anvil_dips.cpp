// The anvils' own reflections: the orientation's convention on cases worked by hand,
// and restrict --beams on simulated measurements through anvils that are crystals,
// against an independent computation of which records they dip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <sstream>

#include "beam_simulator.hpp"
#include "cell/anvil_dips.hpp"
#include "cell/beams.hpp"
#include "json_reader.hpp"
#include "planning/anvil_azimuth.hpp"
#include "planning/space_group.hpp"
#include "support.hpp"

namespace {

using namespace zen;
using namespace zen::testing_support;

constexpr double kPi = std::numbers::pi;
// Multiplying by this turns degrees into the radians that std::cos, std::sin and their inverses
// work in. Angles in this file's tables are in degrees.
constexpr double kDeg = kPi / 180.0;

// ---------------------------------------------------------------- the convention

Vec3r apply(const Mat3r& r, const Vec3r& v) { return {dot(r[0], v), dot(r[1], v), dot(r[2], v)}; }

// Compares component by component to 1e-12, so a wrong sign or swapped axis shows up with its
// index. EXPECT rather than ASSERT lets the remaining components and cases still be reported.
void expect_vec(const Vec3r& got, const Vec3r& want, const std::string& what) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " [" << i << "]";
}

// An orthorhombic cell: the cell's frame has a along x, b along y, c along z.
const BeamFrame kRect({5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f}, 0.71073f);

// A rotation is linear, so the images of the three diamond axes fix the whole matrix. Each row of
// the table therefore pins down one orientation completely, with no freedom left for a sign or
// handedness error.
TEST(AnvilConvention, RotationsWorkedByHand) {
    // The 9 and 11 degree pairs lie on either side of the ten degree limit at which the sample's
    // reference changes from a to b. Built from a cosine and a sine, the axes are already unit
    // vectors.
    const double c9 = std::cos(9.0 * kDeg), s9 = std::sin(9.0 * kDeg);
    const double c11 = std::cos(11.0 * kDeg), s11 = std::sin(11.0 * kDeg);
    const struct {
        std::array<int, 3> hkl;
        // The angle is in degrees. For RHO 30 with a [100] culet along c, diamond [010] must land
        // at cos 30 along a and sin 30 along b, which is (0.866, 0.5, 0).
        double rho;
        // The axis is a unit vector in the Cartesian frame of kRect, where a, b and c lie along x,
        // y and z.
        Vec3r n;
        Vec3r x, y, z;  // where diamond [100], [010], [001] go
        const char* what;
    } cases[] = {
        // [100] culet along c, RHO 0: the reference [010] along a.
        {{1, 0, 0}, 0.0, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, "[100] culet, RHO 0"},
        // RHO turns the anvil right-handed about n: [010] from a towards n x a = b.
        {{1, 0, 0}, 90.0, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, "[100] culet, RHO 90"},
        {{1, 0, 0},
         30.0,
         {0, 0, 1},
         {0, 0, 1},
         {0.5 * std::sqrt(3.0), 0.5, 0},
         {-0.5, 0.5 * std::sqrt(3.0), 0},
         "[100] culet, RHO 30"},
        {{1, 0, 0}, -90.0, {0, 0, 1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, "[100] culet, RHO -90"},
        // [001] culet: [010] is still the reference.
        {{0, 0, 1}, 0.0, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, "[001] culet"},
        // [010] culet: [010] lies along it, so [001] is the reference.
        {{0, 1, 0}, 0.0, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, "[010] culet"},
        // [0 -1 0]: [010] lies on its line (opposite), and is no reference either.
        {{0, -1, 0}, 0.0, {0, 0, 1}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, "[0-10] culet"},
        // a along the axis: b is the sample's reference.
        {{1, 0, 0}, 0.0, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, "a along n"},
        // a opposite to the axis: on its line, so b again.
        {{1, 0, 0}, 0.0, {-1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, "a opposite to n"},
        // a at 9 degrees from the axis (within 10): b.
        {{1, 0, 0}, 0.0, {c9, 0, s9}, {c9, 0, s9}, {0, 1, 0}, {-s9, 0, c9}, "a at 9 degrees from n"},
        // a at 11 degrees: a's projection, (sin 11, 0, -cos 11).
        {{1, 0, 0}, 0.0, {c11, 0, s11}, {c11, 0, s11}, {s11, 0, -c11}, {0, 1, 0}, "a at 11 degrees from n"},
    };
    for (const auto& c : cases) {
        // The aggregate is the culet direction followed by RHO. The rotation takes diamond
        // coordinates to the sample's frame, and apply multiplies by rows, so the three images
        // checked below are the columns of r.
        const Mat3r r = anvil_rotation({c.hkl, c.rho}, kRect, c.n);
        expect_vec(apply(r, {1, 0, 0}), c.x, std::string(c.what) + ": [100]");
        expect_vec(apply(r, {0, 1, 0}), c.y, std::string(c.what) + ": [010]");
        expect_vec(apply(r, {0, 0, 1}), c.z, std::string(c.what) + ": [001]");
    }
}

// The limit is tested from both sides: [1 10 0] makes atan(1/10) = 5.7 degrees with [010] and
// falls back to [001], while [1 5 0] makes atan(1/5) = 11.3 degrees and keeps [010]. The entry [0
// -10 1] shows that the angle is taken to the line, not to the signed direction.
TEST(AnvilConvention, ReferenceDirectionsByTheTenDegreeRule) {
    const struct {
        std::array<int, 3> hkl, ref;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}},   {{0, 1, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}},
        {{1, 1, 0}, {0, 1, 0}},   {{1, 1, 1}, {0, 1, 0}}, {{1, 10, 0}, {0, 0, 1}},  // [010] at 5.7 degrees
        {{1, 5, 0}, {0, 1, 0}},                                                     // [010] at 11.3 degrees
        {{0, -10, 1}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(anvil_reference(c.hkl), c.ref) << c.hkl[0] << " " << c.hkl[1] << " " << c.hkl[2];
}

// Any orientation is a proper rotation that takes the culet's direction to n.
TEST(AnvilConvention, RotationIsProperAndTakesTheCuletToTheAxis) {
    // With beta at 102.98 degrees, a and c are not perpendicular, so an axis given in lattice
    // components has to go through the cell's metric. The orthorhombic cell used elsewhere would
    // hide a mistake there.
    const BeamFrame mono({7.77f, 8.72f, 10.86f, 90.0f, 102.98f, 90.0f}, 0.71073f);
    for (const std::array<int, 3> hkl :
         {std::array{1, 0, 0}, std::array{1, 1, 0}, std::array{1, -1, 1}, std::array{2, 1, 0}, std::array{0, 0, -1}})
        for (const double rho : {0.0, 17.5, 133.0, -250.0}) {
            // The axis is given as lattice components and converted to Cartesian ones, then
            // divided by its length because the result is compared with a rotated unit vector.
            const Vec3r d = mono.direct({0.3f, 1.0f, -0.2f});
            const double dl = std::sqrt(dot(d, d));
            const Vec3r n{d[0] / dl, d[1] / dl, d[2] / dl};
            const Mat3r r = anvil_rotation({hkl, rho}, mono, n);
            // Orthonormal rows show that r is orthogonal, but a mirror image would pass this as
            // well; the determinant below excludes it.
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(dot(r[i], r[j]), i == j ? 1.0 : 0.0, 1e-12);
            // These are the columns of r, the images of the three diamond axes.
            const Vec3r x{r[0][0], r[1][0], r[2][0]}, y{r[0][1], r[1][1], r[2][1]}, z{r[0][2], r[1][2], r[2][2]};
            // The triple product x . (y x z) is the determinant: +1 for a proper rotation, -1 if
            // the handedness were reversed.
            EXPECT_NEAR(dot(x, {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2], y[0] * z[1] - y[1] * z[0]}), 1.0,
                        1e-12);
            // Diamond is cubic, so the direction [h k l] has the Cartesian components h, k, l up
            // to a common scale. For [1 1 0] the length is sqrt(2) and the unit vector (0.707,
            // 0.707, 0).
            const double len = std::sqrt(static_cast<double>(hkl[0] * hkl[0] + hkl[1] * hkl[1] + hkl[2] * hkl[2]));
            expect_vec(apply(r, {hkl[0] / len, hkl[1] / len, hkl[2] / len}), n, "culet");
        }
}

// The list is compared as a set with the simulator's own, so its order does not matter. In the
// pair 1.54184 and 0.5, Bragg's law already demands d of at least 1.54184 / 2 = 0.771, so the
// wavelength is the tighter limit rather than dmin.
TEST(AnvilConvention, DiamondReflectionsAreThoseOfTheStructure) {
    for (const auto& [wave, dmin] : {std::pair{0.71073, 0.8}, {0.56087, 0.6}, {1.54184, 0.5}, {0.3, 1.2}}) {
        const auto list = diamond_reflections(wave, dmin);
        const std::set<std::array<int, 3>> got(list.begin(), list.end());
        // Turning the list into a set removes repeats, so equal sizes mean that no reflection was
        // listed twice. The set comparison on its own would not notice a repeat.
        EXPECT_EQ(got.size(), list.size()) << "a reflection twice";
        EXPECT_EQ(got, sim_diamond_reflections(wave, dmin)) << wave << " " << dmin;
    }
    // The total is the sum of the multiplicities of the five forms: 8 + 12 + 24 + 6 + 24 = 74.
    EXPECT_EQ(diamond_reflections(0.71073, 0.8).size(), 74u);  // 111, 220, 311, 400, 331
}

// A beam on the Bragg cone of (-4 0 0) of a [100] culet along c: no deviation; the
// beam turned within the plane of g away from the cone deviates by that turn (no
// other reflection lies nearer for these beams).
TEST(AnvilConvention, DeviationOfABeamWorkedByHand) {
    const double wave = 0.71073;
    // The last three arguments are the wavelength, the smallest d and the dip width. The deviation
    // of 0.3 degrees tested below is larger than the width of 0.2, so smallest_deviation must
    // report it even though such a beam is not dipped.
    const AnvilDips anvil({{1, 0, 0}, 0.0}, kRect, {0, 0, 1}, wave, 0.8, 0.2);
    // For (4 0 0) the spacing is a quarter of the cube edge, so lambda / 2d becomes lambda * 4 /
    // edge / 2.
    const double theta = std::asin(wave * 4.0 / kDiamondEdge / 2.0);
    // g = (-4 0 0) lies along -z: -b.g^ = b_z = sin theta.
    for (const double phi : {0.0, 0.3, -0.15}) {
        const double t = theta + phi * kDeg;
        // A unit vector raised by t above the xy plane. Its direction within that plane, 0.4
        // radians, is arbitrary: g lies along z, so only b_z = sin t enters the angle to it, and
        // the deviation is t - theta = phi.
        const Vec3r b{std::cos(t) * std::cos(0.4), std::cos(t) * std::sin(0.4), std::sin(t)};
        const auto dev = anvil.smallest_deviation(b);
        // The result is optional and is dereferenced on the next line, so an empty one has to end
        // the test here.
        ASSERT_TRUE(dev);
        EXPECT_NEAR(*dev, std::abs(phi), 1e-9) << phi;
    }
}

// The quick test of a dip says what the smallest deviation says, for beams all over
// the sphere and for beams at the edge of a dip (a width just above and below one
// deviation).
TEST(AnvilConvention, QuickTestAgreesWithTheSmallestDeviation) {
    // The fixed seed repeats the same beams on each run of a given build, so a failure can be
    // reproduced.
    std::mt19937 gen(11);
    std::normal_distribution<double> normal;
    for (const double width : {0.05, 0.2, 1.0, 30.0, 89.0}) {
        // The axis (0.6, 0, 0.8) is a unit vector, since 0.36 + 0.64 = 1, and is parallel to no
        // cell edge. Together with the [1 1 0] culet and RHO 23 it gives an orientation without
        // special alignment.
        const AnvilDips anvil({{1, 1, 0}, 23.0}, kRect, {0.6, 0.0, 0.8}, 1.54184, 0.5, width);
        int dipped = 0;
        for (int i = 0; i < 4000; ++i) {
            // Three independent normal components give directions spread evenly over the sphere.
            // The vector is not normalised, so both methods are also exercised with beams of
            // arbitrary length.
            const Vec3r b{normal(gen), normal(gen), normal(gen)};
            const bool by_deviation = *anvil.smallest_deviation(b) < width;
            EXPECT_EQ(anvil.dips(b), by_deviation) << width;
            dipped += by_deviation;
        }
        // If no beam were dipped, the agreement would say nothing about the positive answer, so at
        // least one dip is demanded for each width.
        EXPECT_GT(dipped, 0) << width;
    }
    for (int i = 0; i < 200; ++i) {
        const Vec3r b{normal(gen), normal(gen), normal(gen)};
        // The width passed here does not influence the deviation. The value found is then used as
        // the width of a second object, which places the beam exactly on the edge of the dip.
        const double at = *AnvilDips({{1, 0, 0}, 5.0}, kRect, {0, 0, 1}, 0.71073, 0.8, 1.0).smallest_deviation(b);
        // A dip is strict: with the width equal to the deviation, or one representable step below
        // it, the beam passes; one step above, it is dipped. Any rounding difference between the
        // quick test and the deviation would show here.
        for (const double width : {at, std::nextafter(at, 0.0), std::nextafter(at, 90.0)}) {
            const AnvilDips edge({{1, 0, 0}, 5.0}, kRect, {0, 0, 1}, 0.71073, 0.8, width);
            EXPECT_EQ(edge.dips(b), at < width) << at << " " << width;
        }
    }
}

// ---------------------------------------------------------------- the records

std::map<int, std::string> written_by_id(const std::string& text) {
    // Columns 12 to 19 hold F^2, which in these files is the record's number, so a written line
    // can be traced back to the simulated record. Short lines and the closing 0 0 0 line are
    // skipped; otherwise the terminator would be taken for a record.
    std::map<int, std::string> out;
    for (const std::string& line : lines_of(text))
        if (line.size() > 20 && line.substr(0, 12) != "   0   0   0")
            out[static_cast<int>(std::lround(std::stod(line.substr(12, 8))))] = line;
    return out;
}

// A count of -1 means that the program's message was not found or could not be read. As a real
// count is never negative, the sum checked against the number of removed lines then fails instead
// of passing by accident.
struct DipCounts {
    long long source = -1, detector = -1;
};
// The same wording of the counts follows different lead texts, one for records left out and one
// for records kept though dipped. The lead selects which of the two is read.
DipCounts counts_of(const std::string& err, const char* lead) {
    DipCounts c;
    const auto at = err.find(lead);
    if (at == std::string::npos) return c;
    // Reading starts just behind the lead. Unless both numbers are converted the result goes back
    // to -1 for both sides, so a half-read pair is not returned.
    if (std::sscanf(err.c_str() + at + std::strlen(lead),
                    "%lld dipped by the source-side anvil, %lld dipped by the detector-side anvil", &c.source,
                    &c.detector) != 2)
        return {};
    return c;
}

// The order of these arguments is relied on by position elsewhere: one test cuts off the last four
// (--uvw and its values), another removes entries 3 and 4, and the anvils command drops the first
// seven. New options must not be inserted without adapting those.
std::vector<std::string> args_for(const SimSetup& s) {
    std::vector<std::string> a{"restrict", "in.hkl", "out.hkl", "--beams", "--quiet", "--psimax", "55", "--cell"};
    for (double x : s.cell) a.push_back(num(x));
    a.push_back("--wave");
    a.push_back(num(s.wave));
    a.push_back("--uvw");
    // The components are narrowed to float before printing, so the command line carries the value
    // that single precision holds: 0.3 is sent as the value of 0.3f.
    for (double x : s.axis_uvw) a.push_back(num(static_cast<double>(static_cast<float>(x))));
    return a;
}

// The base setup for most tests. Its two scans have the batch numbers 1 and 2, which the remounted
// run must not reuse.
SimSetup monoclinic() {
    SimSetup s;
    s.cell = {7.77, 8.72, 10.86, 90.0, 102.98, 90.0};
    s.axis_uvw = {0.3, 1.0, -0.2};
    s.spin = 17.0;
    s.scans = {SimScan{0.0, -40.0, 40.0, 1}, SimScan{90.0, -40.0, 40.0, 2}};
    s.dmin = 0.9;
    return s;
}

// a within 10 degrees of the axis (4 degrees): the sample's reference is b.
SimSetup orthorhombic() {
    SimSetup s;
    s.cell = {5.2, 6.1, 7.3, 90.0, 90.0, 90.0};
    // In Cartesian terms the axis is (5.2, 0, 7.3 * 0.05) = (5.2, 0, 0.365), and atan(0.365 / 5.2)
    // = 4.0 degrees from a.
    s.axis_uvw = {1.0, 0.0, 0.05};
    s.spin = -35.0;
    s.wave = 0.56087;
    s.scans = {SimScan{0.0, -40.0, 40.0, 1}, SimScan{60.0, -40.0, 40.0, 2}};
    s.dmin = 0.75;
    return s;
}

// The same crystal remounted: a second run about another axis.
SimSetup monoclinic_remounted() {
    SimSetup s = monoclinic();
    s.axis_uvw = {0.25, 1.0, -0.1};
    s.spin = -50.0;
    // Batch 3 continues after the two scans of the first run, because --axis-per-run tells the
    // runs apart by their batch ranges.
    s.scans = {SimScan{30.0, -40.0, 40.0, 3}};
    return s;
}

// The records of one or more runs (a run's batch numbers its own, each record's F^2
// its number in the file), each with the run it came from.
struct SimRun {
    SimSetup setup;
    std::vector<SimRecord> records;
};
// Numbers the records through all runs and changes them in place, which is why the argument is not
// const: the tests later look up written lines by r.id, and it has to agree with the number in the
// file.
std::string runs_file(std::vector<SimRun>& runs) {
    std::vector<SimRecord> all;
    int id = 0;
    for (SimRun& run : runs)
        for (SimRecord& r : run.records) {
            r.id = ++id;
            char buf[20];
            // The format fills exactly the eight columns of the F^2 field, so record 12 becomes
            // three blanks and 12.00, and the columns behind it keep their places.
            std::snprintf(buf, sizeof buf, "%8.2f", static_cast<double>(r.id));
            r.line.replace(12, 8, buf);
            all.push_back(r);
        }
    return shelx_file(all);
}

// Runs the program three times on each case: without anvils, with them, and with --keep-dipped.
// The first run gives the records the cell lets through, and the simulator's own calculation then
// says which of those the second may leave out.
TEST(AnvilDips, RestrictLeavesOutExactlyThePredictedRecords) {
    const struct {
        // Function pointers, so that each case builds its setups afresh. More than one entry
        // switches the test from --uvw to a file of axes.
        std::vector<SimSetup (*)()> runs;  // more than one: each decided about its own axis (--axis-per-run)
        std::optional<SimAnvil> source, detector;
        // An empty value leaves the key out of the description, so the program's own default is
        // exercised.
        std::optional<double> width, dmin;
    } cases[] = {
        {{monoclinic}, SimAnvil{{1, 0, 0}, 0.0}, SimAnvil{{1, 0, 0}, 45.0}, std::nullopt, std::nullopt},
        {{monoclinic}, SimAnvil{{1, 1, 0}, 17.5}, SimAnvil{{1, 1, 1}, -60.0}, 0.1, std::nullopt},
        {{monoclinic}, SimAnvil{{1, 1, 1}, 200.0}, std::nullopt, 0.3, 1.0},
        {{orthorhombic}, std::nullopt, SimAnvil{{0, 0, 1}, 33.0}, std::nullopt, std::nullopt},
        {{orthorhombic}, SimAnvil{{1, 0, 0}, 12.0}, SimAnvil{{0, -1, 1}, 95.0}, 0.25, 0.7},
        {{monoclinic, monoclinic_remounted},
         SimAnvil{{1, 1, 0}, 75.0},
         SimAnvil{{1, 0, 0}, -20.0},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<SimRun> runs;
        for (const auto setup : c.runs) runs.push_back({setup(), simulate(setup())});
        TempDir dir("zen_dips_");
        dir.put("in.hkl", runs_file(runs));
        auto args = args_for(runs[0].setup);
        if (runs.size() > 1) {
            std::string axes;
            for (const SimRun& run : runs) {
                // Appended: GCC 12 warns (-Wrestrict) on " " + std::string.
                axes += "batch ";
                axes += std::to_string(run.setup.scans[0].batch);
                // Each run becomes one line of the form batch 1-2 uvw U V W. A run with a single
                // scan gives the same batch at both ends, as in 3-3.
                axes += '-';
                axes += std::to_string(run.setup.scans.back().batch);
                axes += " uvw";
                for (double x : run.setup.axis_uvw) {
                    axes += ' ';
                    axes += num(static_cast<double>(static_cast<float>(x)));
                }
                axes += '\n';
            }
            dir.put("axes.txt", axes);
            // This must happen while --uvw and its three values are still the last arguments, so
            // before --dac is appended.
            args.erase(args.end() - 4, args.end());  // --uvw U V W
            args.insert(args.end(), {"--axis-per-run", "axes.txt"});
        }
        std::string dac;
        // Adds one line to the description, for example diamond_source = 1 1 0 17.5, with the
        // culet's indices first and RHO last.
        const auto key = [&](const char* name, const SimAnvil& a) {
            dac += std::string(name) + " = " + std::to_string(a.hkl[0]) + " " + std::to_string(a.hkl[1]) + " " +
                   std::to_string(a.hkl[2]) + " " + num(a.rho) + "\n";
        };
        if (c.source) key("diamond_source", *c.source);
        if (c.detector) key("diamond_detector", *c.detector);
        if (c.width) dac += "dip_width = " + num(*c.width) + "\n";
        if (c.dmin) dac += "dip_dmin = " + num(*c.dmin) + "\n";
        dir.put("cell.dac", dac);
        const std::string what = dac;

        // Without the anvils' orientations: what the cell lets through.
        const CliResult plain = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(plain.status, 0) << plain.err;
        // All runs write to the same out.hkl, so the result has to be read before the next run
        // replaces it.
        const auto passed = written_by_id(dir.get("out.hkl"));
        args.insert(args.end(), {"--dac", "cell.dac"});
        const CliResult dipped = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(dipped.status, 0) << dipped.err;
        const auto kept = written_by_id(dir.get("out.hkl"));

        // These fallbacks must equal the program's defaults; a case without its own width or dmin
        // would otherwise be judged by other limits than the program used.
        const double width = c.width.value_or(0.2), dmin = c.dmin.value_or(0.8);
        long long want_source = 0, want_detector = 0, near = 0, checked = 0;
        for (const SimRun& run : runs) {
            const SimSetup& s = run.setup;
            // A side without an anvil gets an empty list of reciprocal vectors, so it has nothing
            // that could dip a beam.
            const std::vector<V3> gs = c.source ? sim_anvil_reciprocal(s, *c.source, dmin) : std::vector<V3>{};
            const std::vector<V3> gd = c.detector ? sim_anvil_reciprocal(s, *c.detector, dmin) : std::vector<V3>{};
            for (const SimRecord& r : run.records) {
                // A record the cell already stops has to stay out when anvils are added as well.
                // It is not a dip, so it enters neither count.
                if (passed.count(r.id) == 0) {
                    EXPECT_EQ(kept.count(r.id), 0u) << what << r.line;
                    continue;
                }
                bool near_s = false, near_d = false;
                // The source-side anvil is met by the incident beam s0 and the detector-side anvil
                // by the diffracted beam s1.
                const bool ds = sim_dipped(gs, r.s0, s.wave, width, near_s);
                const bool dd = sim_dipped(gd, r.s1, s.wave, width, near_d);
                // Records too close to the edge of a dip are left undecided, since the cosines in
                // the file are rounded. If the source side clearly dips the record, closeness on
                // the detector side no longer matters, because the record is left out and
                // attributed to the source anyway.
                if (near_s || (!ds && near_d)) {
                    ++near;
                    continue;
                }
                ++checked;
                want_source += ds;
                // A record dipped by both anvils is counted for the source only, so the two counts
                // add up to the number of records removed.
                want_detector += !ds && dd;
                EXPECT_EQ(kept.count(r.id) != 0, !ds && !dd)
                    << what << r.line << (ds ? " source" : "") << (dd ? " detector" : "");
                if (kept.count(r.id) != 0) {
                    // The anvils decide whether a line is written, not what it contains, so a
                    // surviving line must equal the one from the run without them.
                    EXPECT_EQ(kept.at(r.id), passed.at(r.id));
                }
            }
        }
        EXPECT_GT(checked, 1000) << what;
        // Limits the undecided records to about one in twenty. With 2000 checked records, fewer
        // than 105 may be near an edge; a larger share would make the comparison above too weak.
        EXPECT_LT(near, checked / 20 + 5) << what;
        if (c.source) {
            EXPECT_GT(want_source, 20) << what;
        }
        if (c.detector) {
            EXPECT_GT(want_detector, 20) << what;
        }
        const DipCounts got = counts_of(dipped.err, "shadowed by the gasket, ");
        // The expected counts omit the undecided records, each of which may have gone either way,
        // so the difference may reach their number but not exceed it.
        EXPECT_LE(std::llabs(got.source - want_source), near) << what << dipped.err;
        EXPECT_LE(std::llabs(got.detector - want_detector), near) << what << dipped.err;
        // No allowance here: both numbers come from the program itself, and what it says it left
        // out must match the lines that disappeared.
        EXPECT_EQ(got.source + got.detector, static_cast<long long>(passed.size() - kept.size())) << dipped.err;

        // --keep-dipped: what the cell lets through, byte for byte, with the same counts.
        args.push_back("--keep-dipped");
        const CliResult keep = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(keep.status, 0) << keep.err;
        EXPECT_EQ(written_by_id(dir.get("out.hkl")), passed);
        const DipCounts kept_counts = counts_of(keep.err, "; kept though dipped: ");
        EXPECT_EQ(kept_counts.source, got.source) << keep.err;
        EXPECT_EQ(kept_counts.detector, got.detector) << keep.err;
    }
}

// --report: a row for every record read, in file order, with its indices and the
// smallest deviation on each side as the independent computation gives it (within
// what five decimals of cosine move a beam); a side without an anvil is empty.
TEST(AnvilDips, ReportGivesEveryRecordsSmallestDeviationPerSide) {
    const SimSetup s = monoclinic();
    const auto recs = simulate(s);
    TempDir dir("zen_dips_");
    dir.put("in.hkl", shelx_file(recs));
    const SimAnvil source{{1, 1, 0}, 17.5}, detector{{1, 0, 0}, -40.0};
    // The 0.8 is the limit that applies when --dip-dmin is not given, as here.
    const std::vector<V3> gs = sim_anvil_reciprocal(s, source, 0.8), gd = sim_anvil_reciprocal(s, detector, 0.8);
    // The second pass has only the source anvil and checks that the detector column stays present
    // but empty.
    for (const bool both : {true, false}) {
        auto args = args_for(s);
        args.insert(args.end(), {"--diamond-source", "1", "1", "0", "17.5", "--report", "dips.tsv"});
        if (both) args.insert(args.end(), {"--diamond-detector", "1", "0", "0", "-40"});
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = dir.get("dips.tsv");
        const auto rows = lines_of(text);
        ASSERT_EQ(rows.size(), recs.size());
        // One carriage return for each record shows that the rows end in CR LF, without a stray
        // one elsewhere.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<long>(recs.size())) << "CR LF rows";
        const auto kept = written_by_id(dir.get("out.hkl"));
        double worst = 0.0;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            std::vector<std::string> f;
            std::string field;
            std::istringstream in(rows[i]);
            while (std::getline(in, field, '\t')) f.push_back(field);
            // std::getline yields no field after a trailing tab, so a row with an empty last
            // column would give four fields. Adding the empty one by hand keeps the check for five
            // columns meaningful.
            if (rows[i].back() == '\t') f.push_back("");
            ASSERT_EQ(f.size(), 5u) << rows[i];
            EXPECT_EQ(
                f[0] + " " + f[1] + " " + f[2],
                std::to_string(recs[i].h[0]) + " " + std::to_string(recs[i].h[1]) + " " + std::to_string(recs[i].h[2]));
            const double ds = std::stod(f[3]);
            // The largest difference over both sides and all rows is collected and judged once at
            // the end, which avoids thousands of separate failures if the convention were wrong.
            worst = std::max(worst, std::fabs(ds - sim_smallest_deviation(gs, recs[i].s0, s.wave)));
            if (both) {
                worst = std::max(worst, std::fabs(std::stod(f[4]) - sim_smallest_deviation(gd, recs[i].s1, s.wave)));
            } else {
                EXPECT_EQ(f[4], "") << rows[i];
            }
            // A record of a deviation below the width on either side is not written.
            if ((ds < 0.2 || (both && std::stod(f[4]) < 0.2)) && kept.count(recs[i].id) != 0) {
                // Only this direction is asserted. A record with a large deviation may still be
                // absent from the output because the cell itself stops it.
                ADD_FAILURE() << "kept though dipped: " << rows[i];
            }
        }
        EXPECT_LT(worst, 3e-3);
    }
    // Refused, and nothing written: without --beams, without an anvil's orientation,
    // and as OUTPUT's own name.
    dir.put("dips.tsv", "earlier\n");
    // The report file now holds a known text, so finding it unchanged after each refusal proves
    // that the run stopped before opening the report. The case without --beams is run separately
    // below, because args_for adds that option.
    const struct {
        std::vector<std::string> extra;
        const char* message;
    } refusals[] = {
        {{"--report", "dips.tsv"}, "--report gives the deviations from the anvils' Bragg angles: give an anvil's"},
        {{"--report", "out.hkl", "--diamond-source", "1", "0", "0", "0"}, "--report out.hkl is OUTPUT"},
    };
    for (const auto& c : refusals) {
        auto args = args_for(s);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.get("dips.tsv"), "earlier\n");
    }
    const CliResult plain =
        run_program(ZEN_CLI, dir.path(),
                    {"restrict", "in.hkl", "o.hkl", "--report", "dips.tsv", "--diamond-source", "1", "0", "0", "0"});
    EXPECT_EQ(plain.status, 2);
    EXPECT_NE(plain.err.find("give --beams"), std::string::npos) << plain.err;
    EXPECT_EQ(dir.get("dips.tsv"), "earlier\n");
}

// Without an anvil's orientation nothing is tested: the dips' own keys alone change
// no byte of what restrict --beams writes and says.
TEST(AnvilDips, WithoutAnOrientationEveryOutputIsAsBefore) {
    // Standard output, standard error and the written file are each compared with the plain run,
    // first with the limits from a description and then with the same kind of setting from
    // options. Even --keep-dipped must have no effect when there is no anvil to dip anything.
    const SimSetup s = monoclinic();
    TempDir dir("zen_dips_");
    dir.put("in.hkl", shelx_file(simulate(s)));
    dir.put("limits.dac", "dip_width = 1.5\ndip_dmin = 0.5\n");
    const CliResult plain = run_program(ZEN_CLI, dir.path(), args_for(s));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string out = dir.get("out.hkl");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--dac", "limits.dac"}, {"--dip-width", "2", "--keep-dipped"}}) {
        auto args = args_for(s);
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(dir.get("out.hkl"), out);
    }
    EXPECT_EQ(plain.err.find("dipped"), std::string::npos) << plain.err;
}

// The options stand over the description's keys, as the other parts' options do,
// and a value they cannot take refuses the run.
TEST(AnvilDips, OptionsOverrideTheDescriptionAndRefuseBadValues) {
    const SimSetup s = monoclinic();
    TempDir dir("zen_dips_");
    dir.put("in.hkl", shelx_file(simulate(s)));
    dir.put("a.dac", "diamond_source = 1 1 0 17.5\ndip_width = 0.1\n");
    dir.put("b.dac", "diamond_source = 1 0 0 40\ndip_width = 0.3\n");
    // Returns the written file only after a successful run. After a refusal out.hkl would still
    // hold the previous run's lines, which could be mistaken for this run's result.
    const auto run = [&](std::vector<std::string> extra) {
        auto args = args_for(s);
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        return std::pair{r, r.status == 0 ? dir.get("out.hkl") : std::string()};
    };
    const auto [a, a_out] = run({"--dac", "a.dac"});
    const auto [b, b_out] = run({"--dac", "b.dac"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The two descriptions must give different files; otherwise the comparison below could not
    // tell whether the options had replaced the description's keys.
    EXPECT_NE(a_out, b_out);
    // Starts from a.dac and overrides both of its keys with the values of b.dac, so output and
    // messages must be those of the run with b.dac.
    const auto [o, o_out] = run({"--dac", "a.dac", "--diamond-source", "1", "0", "0", "40", "--dip-width", "0.3"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o_out, b_out);
    EXPECT_EQ(o.err, b.err);
    // An index with a plus sign is accepted. As only the detector side has an anvil, the message
    // must give 0 for the source side.
    const auto [d, d_out] = run({"--diamond-detector", "+1", "1", "1", "5", "--dip-dmin", "1.1"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.err.find(", 0 dipped by the source-side anvil, "), std::string::npos) << d.err;

    // The bounds of the width are themselves refused: 0 and 90 are both invalid, so it must lie
    // strictly between them. The messages quote the offending word, which for a bad index is that
    // index alone and not the whole option.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refusals[] = {
        {{"--diamond-source", "1", "0", "x", "0"}, "invalid value for --diamond-source: \"x\" (H K L are integers)"},
        {{"--diamond-source", "1", "0", "0.5", "0"}, "invalid value for --diamond-source: \"0.5\""},
        {{"--diamond-detector", "0", "0", "0", "10"},
         "invalid value for --diamond-detector: a diamond direction [0 0 0]"},
        {{"--diamond-detector", "1", "0", "0", "nan"}, "invalid value for --diamond-detector: \"nan\" (RHO"},
        {{"--dip-width", "0"}, "invalid value for --dip-width: \"0\""},
        {{"--dip-width", "90"}, "invalid value for --dip-width: \"90\""},
        {{"--dip-dmin", "-1"}, "invalid value for --dip-dmin: \"-1\""},
    };
    for (const auto& c : refusals) {
        const auto [r, unused] = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// ---------------------------------------------------------------- correct

// correct leaves out (or with --keep-dipped corrects and counts) the records the
// anvils dip, as restrict --beams decides them, after the cell's own reasons; its
// report gains each record's smallest deviation per side; the lines it writes are
// those it writes without the anvils.
TEST(AnvilDips, CorrectLeavesOutThePredictedRecordsAndReportsTheirDeviations) {
    const SimSetup s = monoclinic();
    const auto recs = simulate(s);
    TempDir dir("zen_dips_correct_");
    dir.put("in.hkl", shelx_file(recs));
    const SimAnvil source{{1, 1, 0}, 17.5}, detector{{1, 0, 0}, -40.0};
    auto base = args_for(s);
    base[0] = "correct";
    // Entries 3 and 4 are removed by position, so this depends on the order set in args_for.
    base.erase(base.begin() + 3, base.begin() + 5);  // --beams --quiet
    base.insert(base.end(), {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-anvil", "0.2"});
    const std::vector<std::string> anvils{"--diamond-source",   "1", "1", "0", "17.5",
                                          "--diamond-detector", "1", "0", "0", "-40"};
    const auto run = [&](std::vector<std::string> extra) {
        auto a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return run_program(ZEN_CLI, dir.path(), a);
    };
    const CliResult plain = run({"--report", "plain.tsv"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("dipped"), std::string::npos) << plain.out;
    // A corrected line is found by its cosines (its F^2 is corrected).
    const auto by_cosines = [](const std::string& text) {
        // The first 28 columns hold the indices (12) and F^2 and its sigma (8 each). The rest of
        // the line is not changed by the correction and serves as the key that links input,
        // corrected output and report.
        std::map<std::string, std::string> out;
        for (const std::string& line : lines_of(text))
            if (line.size() > 28) out[line.substr(28)] = line;
        return out;
    };
    // Kept before the next run overwrites out.hkl; this is the reference for which records the
    // cell lets through and for their corrected lines.
    const auto corrected = by_cosines(dir.get("out.hkl"));
    auto with = anvils;
    with.insert(with.end(), {"--report", "dips.tsv"});
    const CliResult dipped = run(with);
    ASSERT_EQ(dipped.status, 0) << dipped.err;
    const auto kept = by_cosines(dir.get("out.hkl"));
    const std::vector<V3> gs = sim_anvil_reciprocal(s, source, 0.8), gd = sim_anvil_reciprocal(s, detector, 0.8);
    long long want_source = 0, want_detector = 0, near = 0;
    const auto rows = lines_of(dir.get("dips.tsv")), plain_rows = lines_of(dir.get("plain.tsv"));
    ASSERT_EQ(rows.size(), recs.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const SimRecord& r = recs[i];
        const std::string key = r.line.substr(28);
        // The report: the row without anvils, T = 0 when dipped, then the deviations.
        std::vector<std::string> f;
        std::string field;
        std::istringstream in(rows[i]);
        while (std::getline(in, field, '\t')) f.push_back(field);
        ASSERT_EQ(f.size(), 8u) << rows[i];
        EXPECT_EQ(rows[i].rfind(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t", 0), 0u);
        // The first five columns must agree with the report made without anvils. The sixth, T, is
        // left out of the comparison because a dip sets it to 0.
        EXPECT_EQ(plain_rows[i].rfind(f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t", 0), 0u)
            << plain_rows[i] << " | " << rows[i];
        // The deviations are checked before records stopped by the cell are skipped, so the report
        // has to give them for those records too.
        worst = std::max({worst, std::fabs(std::stod(f[6]) - sim_smallest_deviation(gs, r.s0, s.wave)),
                          std::fabs(std::stod(f[7]) - sim_smallest_deviation(gd, r.s1, s.wave))});
        if (corrected.count(key) == 0) {
            EXPECT_EQ(kept.count(key), 0u) << r.line;
            continue;
        }
        bool near_s = false, near_d = false;
        const bool ds = sim_dipped(gs, r.s0, s.wave, 0.2, near_s);
        const bool dd = sim_dipped(gd, r.s1, s.wave, 0.2, near_d);
        // The same rule as for restrict: a clear dip on the source side settles the record, and
        // otherwise closeness on either side leaves it undecided.
        if (near_s || (!ds && near_d)) {
            ++near;
            continue;
        }
        want_source += ds;
        want_detector += !ds && dd;
        EXPECT_EQ(kept.count(key) != 0, !ds && !dd) << r.line;
        // T is exactly zero for a dipped record and non-zero for any other that the cell lets
        // through, so the report alone shows the decision.
        EXPECT_EQ(std::stod(f[5]) == 0.0, ds || dd) << rows[i];
        if (kept.count(key) != 0) {
            EXPECT_EQ(kept.at(key), corrected.at(key));
        }
    }
    EXPECT_LT(worst, 3e-3);
    EXPECT_GT(want_source, 20);
    EXPECT_GT(want_detector, 20);
    // The correct command prints its summary on standard output, whereas restrict --beams prints
    // it on standard error.
    const DipCounts got = counts_of(dipped.out, "shadowed by the gasket, ");
    EXPECT_LE(std::llabs(got.source - want_source), near) << dipped.out;
    EXPECT_LE(std::llabs(got.detector - want_detector), near) << dipped.out;
    EXPECT_EQ(got.source + got.detector, static_cast<long long>(corrected.size() - kept.size())) << dipped.out;

    auto keep = anvils;
    keep.push_back("--keep-dipped");
    const CliResult kept_run = run(keep);
    ASSERT_EQ(kept_run.status, 0) << kept_run.err;
    // With --keep-dipped the corrected lines must match those of the run without anvils in full,
    // values included: a dip is counted but does not alter the correction.
    EXPECT_EQ(by_cosines(dir.get("out.hkl")), corrected);
    const DipCounts kept_counts = counts_of(kept_run.out, "; kept though dipped: ");
    EXPECT_EQ(kept_counts.source, got.source) << kept_run.out;
    EXPECT_EQ(kept_counts.detector, got.detector) << kept_run.out;
}

// ---------------------------------------------------------------- the azimuths

// A measurement through two anvils that dip: true intensities shared by the
// equivalents of 2/m (or mmm), each record's taken down by `depth` for each anvil
// whose reflection it meets (the simulator's own Ewald test), and noise.
struct DippedData {
    // Holds the same measurement twice: as records for calling the search directly, and as file
    // text for the command. The count includes each record met by at least one anvil once.
    std::vector<plan::DipRecord> records;
    std::int64_t dipped = 0;
    std::string file;  // the records as a SHELX F-squared file with cosines
};
// An absent anvil contributes no dips, so passing none on both sides gives data that vary by noise
// alone. The depth is the fraction of intensity lost per dip, and the noise is relative to the
// intensity.
DippedData dipped_data(const SimSetup& s, bool orthorhombic, const std::optional<SimAnvil>& source,
                       const std::optional<SimAnvil>& detector, double depth, double noise) {
    const std::vector<V3> gs = source ? sim_anvil_reciprocal(s, *source, 0.8) : std::vector<V3>{};
    const std::vector<V3> gd = detector ? sim_anvil_reciprocal(s, *detector, 0.8) : std::vector<V3>{};
    const BeamFrame frame(
        {float(s.cell[0]), float(s.cell[1]), float(s.cell[2]), float(s.cell[3]), float(s.cell[4]), float(s.cell[5])},
        float(s.wave));
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    DippedData out;
    std::vector<SimRecord> recs = simulate(s);
    std::vector<double> fsq, sig;
    for (const SimRecord& r : recs) {
        const auto [h, k, l] = r.h;
        // The class's one member: 2/m holds (h k l), (-h -k -l), (-h k -l), (h -k l).
        std::array<int, 3> key =
            orthorhombic ? std::array{std::abs(h), std::abs(k), std::abs(l)}
                         : std::max({r.h, std::array{-h, -k, -l}, std::array{-h, k, -l}, std::array{h, -k, l}});
        // Hashing the representative gives all equivalents of a reflection the same true intensity
        // without storing a table. Under 2/m, (-1 2 3) has the equivalents (1 -2 -3), (1 2 -3) and
        // (-1 -2 3); the largest in lexicographic order, (1 2 -3), stands for the class.
        const std::uint64_t hash = std::hash<std::string>{}(std::to_string(key[0]) + "," + std::to_string(key[1]) +
                                                            "," + std::to_string(key[2]));
        // The remainder keeps the true intensities between 100 and 999, so none is zero and a
        // relative shortfall can be seen in each.
        double intensity = 100.0 + static_cast<double>(hash % 900);
        bool near = false;
        int dips = 0;
        dips += sim_dipped(gs, r.s0, s.wave, 0.2, near) ? 1 : 0;
        dips += sim_dipped(gd, r.s1, s.wave, 0.2, near) ? 1 : 0;
        out.dipped += dips > 0;
        // The losses multiply: at a depth of 0.3, one dip leaves 0.7 of the intensity and dips in
        // both anvils leave 0.49, before the noise factor is applied.
        intensity *= std::pow(1.0 - depth, dips) * (1.0 + noise * normal(gen));
        // The beams are rebuilt from the cosines as printed in the record's line, so they carry
        // the rounding of the file and not the simulator's exact directions.
        const auto u = read_cosines(std::string_view(r.line).substr(28));
        out.records.push_back({r.h, intensity, frame.beams(*u)});
        fsq.push_back(intensity);
        sig.push_back(noise * intensity + 1.0);
    }
    // The intensities have to be put into the lines before the file is assembled, so that file and
    // records describe the same data.
    set_intensities(recs, fsq, sig);
    out.file = shelx_file(recs);
    return out;
}

// Takes the setup by value and replaces its scans with eight, at 0 to 157.5 degrees in steps of
// 22.5, with batches 1 to 8. Equivalents are then measured along many different beam directions,
// so that one may be dipped while another is not.
SimSetup many_scans(SimSetup s) {
    s.scans.clear();
    for (int i = 0; i < 8; ++i) s.scans.push_back(SimScan{22.5 * i, -40.0, 40.0, i + 1});
    s.dmin = 0.8;
    return s;
}

// The distance between two azimuths on a circle of the given period. Four turns are added so that
// a negative angle down to -1440 gives a positive remainder. For 89.9 against 0.2 with period 90
// the plain difference is 89.7, and the result is 90 - 89.7 = 0.3.
double azimuth_error(double got, double want, double period) {
    const double d = std::fmod(std::fabs(got - std::fmod(want + 360.0 * 4, period)), period);
    return std::min(d, period - d);
}

// The search sees only indices, intensities and beams, and must return the azimuths used to
// simulate the dips. Each shortfall of 30 percent stands against 3 percent noise.
TEST(AnvilAzimuths, RecoveredFromTheShortfallsOfDippedRecords) {
    const struct {
        SimSetup (*setup)();
        bool orthorhombic;
        const char* group;
        SimAnvil source, detector;
    } cases[] = {
        {monoclinic, false, "P21/c", {{1, 0, 0}, 23.4}, {{1, 1, 0}, 61.7}},
        {monoclinic, false, "P21/c", {{1, 1, 0}, 143.2}, {{1, 0, 0}, 7.9}},
        {orthorhombic, true, "Pnma", {{1, 0, 0}, 71.3}, {{1, 1, 0}, 12.6}},
    };
    for (const auto& c : cases) {
        const SimSetup s = many_scans(c.setup());
        const DippedData data = dipped_data(s, c.orthorhombic, c.source, c.detector, 0.3, 0.03);
        const BeamFrame frame({float(s.cell[0]), float(s.cell[1]), float(s.cell[2]), float(s.cell[3]), float(s.cell[4]),
                               float(s.cell[5])},
                              float(s.wave));
        const Vec3r d = frame.direct({float(s.axis_uvw[0]), float(s.axis_uvw[1]), float(s.axis_uvw[2])});
        // The symmetry is given by the space group, from which the search can tell which records
        // ought to have equal intensities. The last two arguments fix the culets, so here only the
        // azimuths are unknown.
        const plan::AnvilSearch found = plan::find_anvil_azimuths(
            data.records, frame, d, s.wave, plan::SpaceGroup(c.group), c.source.hkl, c.detector.hkl);
        ASSERT_TRUE(found.source && found.detector) << found.why;
        EXPECT_EQ(found.why, "") << c.group;
        // Azimuths that differ by the culet's period describe the same dips, so the error is taken
        // modulo the period that the search returns.
        EXPECT_LT(azimuth_error(found.source->azimuth_deg, c.source.rho, found.source->period_deg), 0.5)
            << found.source->azimuth_deg << " for " << c.source.rho;
        EXPECT_LT(azimuth_error(found.detector->azimuth_deg, c.detector.rho, found.detector->period_deg), 0.5)
            << found.detector->azimuth_deg << " for " << c.detector.rho;
        EXPECT_GT(found.source->contrast, 0.1);
        // Auto: the culet found as well.
        const plan::AnvilSearch any = plan::find_anvil_azimuths(data.records, frame, d, s.wave,
                                                                plan::SpaceGroup(c.group), std::nullopt, std::nullopt);
        ASSERT_TRUE(any.source && any.detector) << any.why;
        // With no culets given, the search has to choose among culet directions as well, and must
        // report the chosen one with the same indices as the simulated anvil.
        EXPECT_EQ(any.source->culet, c.source.hkl);
        EXPECT_EQ(any.detector->culet, c.detector.hkl);
    }
}

// Data without dips (and data with too few equivalents) get no azimuth.
TEST(AnvilAzimuths, RefusedWhenTheDataCannotTell) {
    const SimSetup s = many_scans(monoclinic());
    const BeamFrame frame(
        {float(s.cell[0]), float(s.cell[1]), float(s.cell[2]), float(s.cell[3]), float(s.cell[4]), float(s.cell[5])},
        float(s.wave));
    const Vec3r d = frame.direct({float(s.axis_uvw[0]), float(s.axis_uvw[1]), float(s.axis_uvw[2])});
    // Without anvils the depth of 0.3 is never applied, so equivalents differ by noise only and
    // there is no contrast to find.
    const DippedData flat = dipped_data(s, false, std::nullopt, std::nullopt, 0.3, 0.03);
    const plan::AnvilSearch none = plan::find_anvil_azimuths(flat.records, frame, d, s.wave, plan::SpaceGroup("P21/c"),
                                                             std::array{1, 0, 0}, std::array{1, 0, 0});
    EXPECT_EQ(none.why.rfind("no contrast on the source side", 0), 0u) << none.why;
    // Only the first 60 records are kept, too few for comparing equivalents. The search must name
    // this as the reason and not report a lack of contrast.
    std::vector<plan::DipRecord> few(flat.records.begin(), flat.records.begin() + 60);
    const plan::AnvilSearch little = plan::find_anvil_azimuths(few, frame, d, s.wave, plan::SpaceGroup("P21/c"),
                                                               std::array{1, 0, 0}, std::array{1, 0, 0});
    EXPECT_EQ(little.why.rfind("too few equivalents", 0), 0u) << little.why;
}

// Through the batch command: the azimuths as JSON and as the description's lines,
// which restrict --beams then takes; data without dips refused with the reason.
TEST(AnvilAzimuths, CommandFindsThemAndRestrictTakesItsLines) {
    const SimSetup s = many_scans(monoclinic());
    // Both azimuths lie within the first period of their culets, 90 and 180 degrees, so the
    // printed numbers can be compared directly with them.
    const SimAnvil source{{1, 0, 0}, 23.4}, detector{{1, 1, 0}, 61.7};
    TempDir dir("zen_anvils_");
    dir.put("dipped.hkl", dipped_data(s, false, source, detector, 0.3, 0.03).file);
    dir.put("flat.hkl", dipped_data(s, false, std::nullopt, std::nullopt, 0.3, 0.03).file);
    auto args = args_for(s);
    // Leaves --cell, --wave and --uvw with their values, which the anvils command shares with
    // restrict.
    args.erase(args.begin(), args.begin() + 7);  // restrict in out --beams --quiet --psimax 55
    // The order matters further down: entry 1 is the input file, and entries 5 to 7 are the source
    // culet's indices, which are overwritten to provoke a refusal.
    args.insert(args.begin(), {"anvils", "dipped.hkl", "--sg", "P21/c", "--culet-source", "1", "0", "0",
                               "--culet-detector", "1", "1", "0"});
    auto json_args = args;
    json_args.insert(json_args.end(), {"--format", "json"});
    const CliResult js = run_program(ZEN_CLI, dir.path(), json_args);
    ASSERT_EQ(js.status, 0) << js.err;
    const Json j = parse_json(js.out);
    EXPECT_LT(azimuth_error(j["source"]["azimuth_deg"].number, 23.4, 90.0), 0.5) << js.out;
    EXPECT_LT(azimuth_error(j["detector"]["azimuth_deg"].number, 61.7, 180.0), 0.5) << js.out;
    EXPECT_EQ(j["detector"]["culet"][1].number, 1.0);
    for (const char* side : {"source", "detector"}) {
        EXPECT_GT(j[side]["dipped"].number, 100) << side;
        EXPECT_GT(j[side]["contrast"].number, 0.1) << side;
        EXPECT_GT(j[side]["azimuth_sigma_deg"].number, 0.0) << side;
    }
    const CliResult text = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(text.status, 0) << text.err;
    // Only the beginning of the number is matched, so further digits may follow 23.4. The leading
    // newline makes sure that the key starts a line.
    EXPECT_NE(text.out.find("\ndiamond_source = 1 0 0 23.4"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\ndiamond_detector = 1 1 0 61.7"), std::string::npos) << text.out;
    // Everything from the first diamond_source onwards is used as the description, so whatever the
    // command prints after that key must be readable by --dac too.
    dir.put("found.dac", text.out.substr(text.out.find("diamond_source")));
    auto restrict_args = args_for(s);
    restrict_args[1] = "dipped.hkl";
    restrict_args.insert(restrict_args.end(), {"--dac", "found.dac"});
    const CliResult r = run_program(ZEN_CLI, dir.path(), restrict_args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dipped by the detector-side anvil"), std::string::npos) << r.err;

    args[1] = "flat.hkl";
    const CliResult flat = run_program(ZEN_CLI, dir.path(), args);
    EXPECT_EQ(flat.status, 2);
    EXPECT_NE(flat.err.find("zenvoral-cli: no contrast on the source side"), std::string::npos) << flat.err;
    // A refusal leaves standard output empty, so a script that redirects it does not receive a
    // partial description.
    EXPECT_EQ(flat.out, "");
    args[1] = "dipped.hkl";
    // Changes the source culet to 0 x 0, whose second index is not an integer.
    args[5] = "0";
    args[6] = "x";
    const CliResult bad = run_program(ZEN_CLI, dir.path(), args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("invalid value for --culet-source"), std::string::npos) << bad.err;
}

// The period follows from the cubic symmetry about the culet: fourfold about <100> gives 90
// degrees, twofold about <110> 180 and threefold about <111> 120. No rotation axis lies along [2 1
// 0], so its pattern repeats only after a full turn.
TEST(AnvilAzimuths, PeriodsOfTheCulets) {
    EXPECT_EQ(plan::azimuth_period({1, 0, 0}), 90.0);
    EXPECT_EQ(plan::azimuth_period({0, 0, -1}), 90.0);
    EXPECT_EQ(plan::azimuth_period({1, 1, 0}), 180.0);
    EXPECT_EQ(plan::azimuth_period({1, -1, 1}), 120.0);
    EXPECT_EQ(plan::azimuth_period({2, 1, 0}), 360.0);
}

}  // namespace
