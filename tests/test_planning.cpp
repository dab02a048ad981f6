// Completeness planning: the worked monoclinic case, limits derived from the geometry,
// agreement with the generated and restricted set, the map against the exact test.
#include <gtest/gtest.h>
#include <gemmi/symmetry.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "generator/generator.hpp"
#include "geometry/metric.hpp"
#include "planning/axis.hpp"
#include "planning/completeness.hpp"
#include "planning/directions.hpp"
#include "planning/engine.hpp"
#include "planning/map.hpp"
#include "planning/nearest.hpp"
#include "planning/observed.hpp"
#include "planning/parallel.hpp"
#include "planning/ranking.hpp"
#include "planning/report.hpp"
#include "planning/request.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"
#include "restriction/access.hpp"
#include "support.hpp"

namespace zen::plan {
namespace {

PlanSetup monoclinic(float dmin) {
    PlanSetup s;
    s.cell = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    s.wave = 0.71073f;
    s.psimax = 35.0f;
    s.space_group = "P21/c";
    s.dmin = dmin;
    return s;
}

Axis uvw(float u, float v, float w) { return Axis{false, {u, v, w}}; }
Axis hkl(float h, float k, float l) { return Axis{true, {h, k, l}}; }

// d_min 0.8333 is sin(theta)/lambda 0.6 rounded: d = 1/1.2. With 0.8333 itself the
// sphere also holds 7 5 -8 at d = 0.833301 (1298 unique).
constexpr float kWorkedDmin = 1.0f / 1.2f;

TEST(PlanningWorkedCase, MonoclinicSphereAndB) {
    EXPECT_EQ(Sphere(monoclinic(0.8333f)).unique(), 1298u);
    const Sphere sp(monoclinic(kWorkedDmin));
    EXPECT_EQ(sp.unique(), 1297u);
    const Engine e(sp);
    EXPECT_EQ(e.count(uvw(0, 1, 0)), 383u);
    EXPECT_EQ(e.count_exact(uvw(0, 1, 0)), 383u);
    const Completeness c = completeness(e, uvw(0, 1, 0), {});
    EXPECT_EQ(c.total.sphere, 1297);
    EXPECT_EQ(c.total.accessible, 383);
    EXPECT_NEAR(percent(c.total.accessible, c.total.sphere), 29.53, 0.005);
    // Shells partition the sphere in equal reciprocal volume.
    ASSERT_EQ(c.shells.size(), 10u);
    std::int64_t sum = 0;
    for (const ShellRow& r : c.shells) {
        sum += r.sphere;
        EXPECT_NEAR(static_cast<double>(r.sphere), 129.7, 25.0);
        EXPECT_GT(r.d_max, r.d_min);
    }
    EXPECT_EQ(sum, 1297);
    EXPECT_NEAR(c.shells.back().d_min, 0.833333, 1e-6);
    // P21/c: h0l with l = 2n, 0k0 with k = 2n, and 00l with l = 2n from the first.
    std::set<std::string> names;
    for (const ClassRow& r : c.classes) names.insert(r.name);
    EXPECT_EQ(names, (std::set<std::string>{"0k0", "00l", "h0l"}));
}

// The classes that carry conditions, as the tables of space groups list them.
TEST(PlanningSymmetry, ConditionClasses) {
    const auto names = [](const char* group, std::array<float, 6> cell) {
        PlanSetup s;
        s.cell = cell;
        s.wave = 0.71073f;
        s.space_group = group;
        s.dmin = 1.0f;
        std::set<std::string> out;
        const Sphere sp(s);
        for (const ReflectionClass& c : sp.classes()) out.insert(c.name);
        return out;
    };
    const std::array<float, 6> ortho{5.4f, 7.6f, 5.2f, 90.0f, 90.0f, 90.0f};
    EXPECT_EQ(names("P1", ortho), std::set<std::string>{});
    EXPECT_EQ(names("P212121", ortho), (std::set<std::string>{"h00", "0k0", "00l"}));
    EXPECT_EQ(names("Pnma", ortho), (std::set<std::string>{"h00", "0k0", "00l", "hk0", "0kl"}));
    // Body centring alone: no class of its own.
    EXPECT_EQ(names("I222", ortho), std::set<std::string>{});
    const std::array<float, 6> hex{4.76f, 4.76f, 12.99f, 90.0f, 90.0f, 120.0f};
    EXPECT_EQ(names("P63/mmc", hex), (std::set<std::string>{"00l", "hhl"}));
    const std::array<float, 6> cubic{8.1f, 8.1f, 8.1f, 90.0f, 90.0f, 90.0f};
    // Fd-3m: 0kl with k + l = 4n and h00 with h = 4n go beyond the F centring
    // (hhl with h + l = 2n does not).
    EXPECT_EQ(names("Fd-3m", cubic), (std::set<std::string>{"h00", "0kl"}));
}

// What users type, with the name gemmi gives it; and what is refused, with why. The
// first refusals used to be taken: "P 1 21 1 (a,b,c)" reached an out-of-bounds index
// in gemmi's Hall reader (a subscript with no axis), "P 21 1 1 (a,b,c)" became
// P 1 1 21 and "0" became P 1.
TEST(PlanningSymmetry, SymbolsUsersType) {
    const std::pair<const char*, const char*> accepted[] = {
        {"P21/c", "P 1 21/c 1"},
        {"P 1 21/c 1", "P 1 21/c 1"},
        {"14", "P 1 21/c 1"},
        {"  14 ", "P 1 21/c 1"},
        {"-P 2ybc", "P 1 21/c 1"},
        {"p21/c", "P 1 21/c 1"},
        {"1", "P 1"},
        {"230", "I a -3 d"},
        {"P1", "P 1"},
        {"P21", "P 1 21 1"},
        {"P 1 21 1", "P 1 21 1"},
        {"P 1 1 21", "P 1 1 21"},
        {"Fd-3m", "F d -3 m:1"},
        {"R-3c:H", "R -3 c:H"},
        {"R-3c:R", "R -3 c:R"},
        {"P 61 2 (0 0 5)", "P 61 2 2"},
        {"P 31 2 (x,y,z+1/3)", "P 31 1 2"},
        {"P 31 2 (0 0 4)", "P 31 1 2"},
        {"-P 1", "P -1"},
        {"P 2 2 -1n", "P n n n:1"},
        {"-F 4vw 2vw 3", "F d -3 m:2"},
        {"P 2yb (x,y,z)", "P 1 21 1"},
        {"P 2xa", "P 21 1 1"},
    };
    for (const auto& [symbol, name] : accepted) EXPECT_EQ(SpaceGroup(symbol).name(), name) << symbol;
    EXPECT_EQ(SpaceGroup("Fd-3m").laue(), "m-3m");
    EXPECT_EQ(SpaceGroup("R-3c:H").laue(), "-3m");

    const std::pair<std::string, const char*> refused[] = {
        {"P 1 21 1 (a,b,c)", "a plain 1 in a Hall symbol stands alone"},
        {"P 21 1 1 (a,b,c)", "a plain 1 in a Hall symbol stands alone"},
        {"P 1 2", "a plain 1 in a Hall symbol stands alone"},
        {"0", "numbers run from 1 to 230"},
        {"231", "numbers run from 1 to 230"},
        {"1003", "numbers run from 1 to 230"},  // a CCP4 number of another setting
        {"14a", "numbers run from 1 to 230"},
        {"-P 3 21", "\"21\" has no principal axis"},   // the implied 2 is the diagonal '
        {"P 3 2 31", "\"31\" has no principal axis"},  // the implied 3 is the body diagonal
        {"P 21\"", "has no principal axis"},
        {"P 2\"1", "unexpected \"1\""},
        {"P -1n 21", "\"21\" needs an axis"},  // no implied axis after a -1
        {"P 25", "between 1 and its order less 1"},
        {"P 2xy", "unexpected \"y\""},
        {"P 2xaa", "the translation a is repeated"},
        {"P 4 4", "needs an axis"},
        {"P 2 2x 2y 2z 2x", "at most four matrix symbols"},
        {"P 2*", "belongs to a 2"},
        {"P 3x*", "belongs to a 2"},
        {"Q1", "starts with a lattice letter"},
        {"P2_1/q", "separated by blanks"},
        {"P2", "P 1 2 1"},  // not refused: checked below as the control
        {"-P 2ybc (0 0 1)x", "nothing may follow the change of basis"},
        {"P 2 (0 0 1", "lacks its ')'"},
        {"P 2 (0 0)", "three whole numbers"},
        {"P 2 (99999999999999999999 0 0)", "three whole numbers"},
        {"P 2 (2*x,y,z)", "unexpected \"*\" in the change of basis"},
        {"P 2 (a,b,c)", "a term of the change of basis"},
        {"P 2 (x,y,z+123/4)", "more than two digits"},
        {"P 2 (x,y,z+1/5)", "must divide 24"},
        {"P 2 (x+x,y,z)", "once per part"},
        {"P 2 (x,x,z)", "determinant 1 or -1"},
        {"P 2 (x-y,x+y,z)", "determinant 1 or -1"},
        {"P 3 4x", "no crystallographic point group"},
        {"P 4 2 (x,y,z+1/5)", "must divide 24"},
        {"P 2 2 (x+1/8,y,z)", "not in gemmi's table"},
        {std::string("P21/c\0x", 7), "\"P21/c\\x00x\" (a symbol is printable ASCII)"},
        {"P 2\n", "\"P 2\\x0a\" (a symbol is printable ASCII)"},
        {"", ""},
    };
    for (const auto& [symbol, why] : refused) {
        if (symbol == "P2") {
            EXPECT_EQ(SpaceGroup(symbol).name(), why);
            continue;
        }
        try {
            SpaceGroup g(symbol);
            ADD_FAILURE() << "accepted " << symbol << " as " << g.name();
        } catch (const PlanError& e) {
            if (symbol.find_first_of(std::string("\n\0", 2)) == std::string::npos) {
                EXPECT_NE(std::string(e.what()).find("unknown space group \"" + symbol + "\""), std::string::npos)
                    << e.what();
            }
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
            EXPECT_EQ(e.status(), 2);
        }
    }
}

// Every Hall symbol of gemmi's table passes the check and names its group, and every
// number from 1 to 230 its first entry (227 is F d -3 m:1).
TEST(PlanningSymmetry, EveryTableEntryByHallSymbolAndNumber) {
    for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
        // A Hall symbol that also reads as a name ("C 2") is that name; entries with the
        // same operations (A b a m, A c a m) are one group, the first of the table.
        const gemmi::SpaceGroup* named = gemmi::find_spacegroup_by_name(sg.hall);
        const gemmi::SpaceGroup* same = named ? named : gemmi::find_spacegroup_by_ops(sg.operations());
        EXPECT_EQ(SpaceGroup(sg.hall).name(), same->xhm()) << sg.hall;
    }
    for (int n = 1; n <= 230; ++n)
        EXPECT_EQ(SpaceGroup(std::to_string(n)).name(), gemmi::find_spacegroup_by_number(n)->xhm()) << n;
}

// For a large P1 cell, d_min at the cell's own limit, the accessible share of the
// sphere tends to 3(a - sin a cos a) / (8 sin^2 a), a = Psi max in radians.
TEST(PlanningLimits, LargeP1CellTendsToTheOpeningFraction) {
    for (float psimax : {40.0f, 25.0f}) {
        PlanSetup s;
        s.cell = {31.0f, 29.0f, 33.0f, 90.0f, 90.0f, 90.0f};
        s.wave = 0.71073f;
        s.psimax = psimax;
        const Sphere sp(s);
        const Engine e(sp);
        const double a = static_cast<double>(psimax) * 3.14159265358979323846 / 180.0;
        const double expected = 3.0 * (a - std::sin(a) * std::cos(a)) / (8.0 * std::sin(a) * std::sin(a));
        const double got = static_cast<double>(e.count(uvw(0.3f, 0.2f, 1.0f))) / static_cast<double>(sp.unique());
        EXPECT_NEAR(got, expected, 0.003) << psimax;
        if (psimax == 40.0f) {
            EXPECT_NEAR(expected, 0.1867, 0.00005);
        }
    }
}

// Without the cell's cone (Psi max 90) a reflection is lost for an axis only when its
// normal lies within theta of that axis; at low resolution (theta < 45) no reflection
// is within theta of two of three orthogonal axes, so their union is the whole sphere.
TEST(PlanningLimits, WithoutTheConeThreeOrthogonalAxesCoverAll) {
    PlanSetup s;
    s.cell = {12.0f, 13.0f, 14.0f, 90.0f, 90.0f, 90.0f};
    s.wave = 0.71073f;
    s.psimax = 90.0f;
    s.dmin = 0.7f;  // theta below 31 degrees
    const Sphere sp(s);
    const Engine e(sp);
    EXPECT_LT(e.count(uvw(0, 0, 1)), sp.unique());
    EXPECT_EQ(union_count(e, {uvw(1, 0, 0), uvw(0, 1, 0), uvw(0, 0, 1)}), static_cast<std::int64_t>(sp.unique()));
}

// The generated set restricted by CHECK_ACCESS and merged by the Laue class gives the
// same count as the planner, whatever the axis.
struct GenerateCase {
    const char* group;
    std::array<float, 6> cell;
    float psimax;
    float detector = std::numeric_limits<float>::quiet_NaN();  // a second opening
    bool friedel_merge = true;
};

class PlanningAgreesWithGenerate : public ::testing::TestWithParam<GenerateCase> {};

TEST_P(PlanningAgreesWithGenerate, OnEveryAxis) {
    const GenerateCase& g = GetParam();
    PlanSetup s;
    s.cell = g.cell;
    s.wave = 0.71073f;
    s.psimax = g.psimax;
    s.psimax_detector = g.detector;
    s.friedel_merge = g.friedel_merge;
    s.space_group = g.group;
    const Sphere sp(s);
    const Engine e(sp);
    for (const Axis& axis : {uvw(0, 1, 0), uvw(1, 0, 0), uvw(0.37f, -1.21f, 0.55f), hkl(1, 1, 0), hkl(0, 0, 1),
                             hkl(-2.5f, 0.7f, 1.3f), uvw(1, 1, 1), uvw(0, -1, 0), uvw(-0.37f, 1.21f, -0.55f)}) {
        RunState st = sp.state();
        st.PARAMS.UVW = axis.v;
        st.FLAGS.IHKL = axis.reciprocal ? 1 : 0;
        ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
        const float L = AXIS_LENGTH(st);
        std::set<std::int64_t> merged;
        for (;;) {
            Miller h{};
            int end = 0;
            GET_NEXT_DATA(st, h, end);
            if (end != 0) break;
            if (!CHECK_ACCESS(st, h, L)) continue;
            if (sp.group().absent(h)) continue;
            const std::int64_t orbit = sp.find(h);
            ASSERT_GE(orbit, 0) << h[0] << " " << h[1] << " " << h[2];
            merged.insert(orbit);
        }
        EXPECT_EQ(e.count(axis), merged.size()) << g.group << " " << axis_text(axis);
        EXPECT_EQ(e.count_exact(axis), merged.size()) << g.group << " " << axis_text(axis);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, PlanningAgreesWithGenerate,
    ::testing::Values(GenerateCase{"P21/c", {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}, 35.0f},
                      GenerateCase{"P1", {6.1f, 7.3f, 8.9f, 81.2f, 77.5f, 68.9f}, 40.0f},
                      GenerateCase{"R-3c:H", {4.76f, 4.76f, 12.99f, 90.0f, 90.0f, 120.0f}, 38.0f},
                      GenerateCase{"Fd-3m", {8.1f, 8.1f, 8.1f, 90.0f, 90.0f, 90.0f}, 40.0f},
                      GenerateCase{"Pnma", {5.4f, 7.6f, 5.2f, 90.0f, 90.0f, 90.0f}, 30.0f},
                      // Two openings: the source side Psi max, the detector side its own.
                      GenerateCase{"P21/c", {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}, 35.0f, 22.0f},
                      GenerateCase{"P1", {6.1f, 7.3f, 8.9f, 81.2f, 77.5f, 68.9f}, 25.0f, 40.0f, false},
                      GenerateCase{"P21", {6.1f, 7.3f, 8.9f, 90.0f, 97.5f, 90.0f}, 38.0f, 30.0f, false},
                      GenerateCase{"Fd-3m", {8.1f, 8.1f, 8.1f, 90.0f, 90.0f, 90.0f}, 40.0f, 90.0f}));

// At every grid direction the map's count is the exact test's count for that
// direction entered as a real-valued axis.
TEST(PlanningMap, GridCountsEqualTheExactTest) {
    for (const char* group : {"P21/c", "P1"}) {
        PlanSetup s = monoclinic(0.8333f);
        s.space_group = group;
        if (std::string(group) == "P1") s.cell = {6.1f, 7.3f, 8.9f, 81.2f, 77.5f, 68.9f};
        const Sphere sp(s);
        const Engine e(sp);
        const Map map = compute_map(e, 3.0, Region::Unique);
        const Frame f(s.cell);
        ASSERT_FALSE(map.points.empty());
        // Shared among threads, the same counts.
        EXPECT_EQ(compute_map(e, 3.0, Region::Unique, 3).accessible, map.accessible);
        for (std::size_t i = 0; i < map.points.size(); ++i)
            ASSERT_EQ(map.accessible[i], e.count_exact(direction_axis(f, map.points[i].theta, map.points[i].phi)))
                << group << " theta " << map.points[i].theta << " phi " << map.points[i].phi;
    }
}

// The map's loop shared among threads: every index in exactly one part, the parts
// contiguous and never empty, as many as the threads allow.
TEST(PlanningMap, ParallelForCutsTheRangeIntoParts) {
    struct Case {
        std::size_t n;
        unsigned threads;
        std::size_t parts;
    };
    for (const Case c : {Case{0, 4, 0}, Case{1, 4, 1}, Case{3, 4, 3}, Case{1000, 0, 1}, Case{1000, 1, 1},
                         Case{1000, 3, 3}, Case{1001, 16, 16}, Case{7, 7, 7}}) {
        std::vector<std::atomic<int>> seen(c.n);
        std::mutex mu;
        std::vector<std::pair<std::size_t, std::size_t>> parts;
        parallel_for(c.n, c.threads, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
            const std::lock_guard<std::mutex> lock(mu);
            parts.emplace_back(begin, end);
        });
        std::sort(parts.begin(), parts.end());
        ASSERT_EQ(parts.size(), c.parts) << "n " << c.n << " threads " << c.threads;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            EXPECT_LT(parts[k].first, parts[k].second) << "n " << c.n << " part " << k;
            EXPECT_EQ(parts[k].first, k == 0 ? 0 : parts[k - 1].second) << "n " << c.n << " part " << k;
        }
        if (!parts.empty()) {
            EXPECT_EQ(parts.back().second, c.n);
        }
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i], 1) << "n " << c.n << " index " << i;
    }
}

// Two openings: one axis reaches as many unique reflections at -n as at n (the test
// for h at -n is the test for -h at n, and h -> -h maps orbits one to one), so the map
// keeps the Laue class's region; every count is the exact test's. Which reflections
// are reached does depend on the sense: with Friedel mates kept apart the union of two
// loadings changes when one of them is reversed; with them merged it cannot.
TEST(PlanningMap, TwoOpeningsAndTheSenseOfTheAxis) {
    for (const bool merge : {true, false}) {
        PlanSetup s;
        s.cell = {6.1f, 7.3f, 8.9f, 90.0f, 97.5f, 90.0f};
        s.wave = 0.71073f;
        s.space_group = "P21";
        s.psimax = 38.0f;
        s.psimax_detector = 24.0f;
        s.friedel_merge = merge;
        PlanSetup one = s;
        one.psimax_detector = std::numeric_limits<float>::quiet_NaN();
        const Sphere sp(s), sp_one(one);
        const Engine e(sp), e_one(sp_one);
        const Frame f(s.cell);
        const Map map = compute_map(e, 6.0, Region::Unique);
        EXPECT_EQ(map.points.size(), grid(sp_one, 6.0, Region::Unique).size());
        // Off the mirror plane of 2/m: an axis in it reaches h and -h alike (the mirror
        // maps each orbit of 2 onto its negative).
        const Axis first = uvw(1, 1, 1);
        int union_differs = 0, one_differs = 0;
        std::int64_t best_union = 0;
        for (std::size_t i = 0; i < map.points.size(); ++i) {
            const Axis n = direction_axis(f, map.points[i].theta, map.points[i].phi);
            const Axis minus{n.reciprocal, {-n.v[0], -n.v[1], -n.v[2]}};
            ASSERT_EQ(map.accessible[i], e.count_exact(n));
            ASSERT_EQ(e.count(minus), map.accessible[i]);
            ASSERT_EQ(e.count_exact(minus), map.accessible[i]);
            const std::int64_t along = union_count(e, {first, n}), against = union_count(e, {first, minus});
            if (merge) {
                ASSERT_EQ(along, against);
            }
            union_differs += along != against ? 1 : 0;
            best_union = std::max({best_union, along, against});
            one_differs += e_one.count(n) != map.accessible[i] ? 1 : 0;
        }
        if (!merge) {
            EXPECT_GT(union_differs, 0) << "kept apart, reversing one loading changes the union somewhere";
        }
        // The suggested second loading is tried in both senses: no grid direction,
        // either way round, does better.
        const Suggestion sg = suggest(e, {first}, 6.0);
        EXPECT_EQ(sg.union_accessible, union_count(e, {first, sg.axis}));
        EXPECT_GE(sg.union_accessible, best_union) << (merge ? "merged" : "separate");
        EXPECT_GT(one_differs, 0) << "the narrower detector side loses reflections";
    }
}

TEST(PlanningMap, GridAndRegions) {
    const Sphere sp(monoclinic(0.8333f));
    // Whole sphere at 2 degrees: two poles and 89 rings of 180 points.
    EXPECT_EQ(grid(sp, 2.0, Region::Sphere).size(), 2u + 89u * 180u);
    // 2/m has four operations on directions: the unique region is a quarter, borders kept.
    const auto unique = grid(sp, 1.0, Region::Unique);
    EXPECT_GT(unique.size(), 64442u / 4);
    EXPECT_LT(unique.size(), 64442u / 4 + 800);
    double w = 0.0;
    for (const GridPoint& g : grid(sp, 1.0, Region::Sphere)) w += g.weight;
    EXPECT_NEAR(w, 4.0 * 3.14159265358979323846, 1e-3);
    for (double bad : {0.0, -1.0, 0.2, 46.0, std::nan("")}) EXPECT_THROW(check_step(bad), PlanError) << bad;
    // The map's best direction is no worse than [0 1 0]'s count and its statistics are ordered.
    const Engine e(sp);
    const Map map = compute_map(e, 5.0, Region::Unique);
    const MapStats st = map.stats();
    EXPECT_LE(st.min, st.q1);
    EXPECT_LE(st.q1, st.median);
    EXPECT_LE(st.median, st.q3);
    EXPECT_LE(st.q3, st.max);
    EXPECT_GE(st.mean, st.min);
    EXPECT_LE(st.mean, st.max);
}

// Each label names the direction plotted at its point: an axis below the equator is
// drawn at its opposite, which carries the opposite indices ([1 0 -1] of the monoclinic
// cell is drawn as [-1 0 1]).
TEST(PlanningMap, LabelsNameThePlottedDirection) {
    const Sphere sp(monoclinic(1.5f));
    const Engine e(sp);
    const MapScene scene = map_scene(e, compute_map(e, 10.0, Region::Unique), false);
    const Frame f(sp.setup().cell);
    std::size_t folded = 0;
    ASSERT_FALSE(scene.labels.empty());
    for (const MapLabel& l : scene.labels) {
        Axis a;
        a.reciprocal = l.text.front() == '(';
        ASSERT_EQ(std::sscanf(l.text.c_str() + 1, "%f %f %f", &a.v[0], &a.v[1], &a.v[2]), 3) << l.text;
        double theta = 0.0, phi = 0.0;
        angles(f.direction(a), theta, phi);
        EXPECT_LE(theta, 90.0 + 1e-9) << l.text;
        EXPECT_NEAR(theta, l.theta, 1e-9) << l.text;
        if (theta > 1e-6) {
            EXPECT_NEAR(std::remainder(phi - l.phi, 360.0), 0.0, 1e-9) << l.text;
        }
        if (l.text.find('-') != std::string::npos) ++folded;
    }
    EXPECT_GT(folded, 0u);  // the case holds folded axes
}

TEST(PlanningFriedel, SeparateMatesDoubleP1) {
    PlanSetup s = monoclinic(0.9f);
    s.space_group = "P1";
    const Sphere merged(s);
    s.friedel_merge = false;
    const Sphere separate(s);
    EXPECT_EQ(separate.unique(), 2 * merged.unique());
    // A centrosymmetric group has Friedel mates in every orbit: nothing changes.
    PlanSetup c = monoclinic(0.9f);
    const Sphere cm(c);
    c.friedel_merge = false;
    EXPECT_EQ(Sphere(c).unique(), cm.unique());
}

TEST(PlanningBadValues, RefusedWithTheValueNamed) {
    const auto message = [](PlanSetup s) {
        try {
            Sphere sp(s);
        } catch (const PlanError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    PlanSetup s = monoclinic(0.3f);
    EXPECT_NE(message(s).find("below what the wavelength allows"), std::string::npos);
    s = monoclinic(-1.0f);
    EXPECT_NE(message(s).find("d_min"), std::string::npos);
    s = monoclinic(0.0f);
    s.psimax = 0.0f;
    EXPECT_NE(message(s).find("Psi max"), std::string::npos);
    s = monoclinic(0.0f);
    s.wave = 0.0f;
    EXPECT_NE(message(s).find("wavelength"), std::string::npos);
    s = monoclinic(0.0f);
    s.cell[1] = -3.0f;
    EXPECT_NE(message(s).find("cell edge b"), std::string::npos);
    s = monoclinic(0.0f);
    s.space_group = "X9";
    EXPECT_NE(message(s).find("unknown space group \"X9\""), std::string::npos);
    // Angles that cannot meet at a corner, and edges whose metric overflows: the
    // restriction run refuses them, and so does planning (once it crashed on them).
    for (const std::array<float, 6> cell : {std::array<float, 6>{10.0f, 10.0f, 10.0f, 60.0f, 6.0f, 90.0f},
                                            std::array<float, 6>{5.0f, 5.0f, 5.0f, 120.0f, 120.0f, 120.0f},
                                            std::array<float, 6>{5.0f, 5.0f, 5.0f, 90.0f, 179.9999f, 90.0f},
                                            std::array<float, 6>{3e19f, 5.0f, 5.0f, 90.0f, 90.0f, 90.0f}}) {
        s = monoclinic(0.0f);
        s.cell = cell;
        const std::string why = message(s);
        EXPECT_TRUE(why.find("form no lattice") != std::string::npos ||
                    why.find("no finite metric tensor") != std::string::npos)
            << cell[0] << " " << cell[4] << ": " << why;
    }
    s = monoclinic(0.0f);
    // Singular as the restriction run finds it: edges so short that the determinant of
    // G falls below its limit (an angle near 180 is refused first, as no lattice).
    s.cell = {0.05f, 0.05f, 0.05f, 90.0f, 90.0f, 90.0f};
    try {
        Sphere sp(s);
        ADD_FAILURE() << "singular cell accepted";
    } catch (const PlanError& e) {
        EXPECT_EQ(e.status(), 3);
        EXPECT_NE(std::string(e.what()).find("singular cell"), std::string::npos);
        EXPECT_LT(std::fabs(e.determinant()), kMinDeterminant);
    }
    const Sphere sp(monoclinic(0.9f));
    EXPECT_THROW(low_index_axes(sp, 0, false), PlanError);
    EXPECT_THROW(low_index_axes(sp, 13, true), PlanError);
    for (const char* bad : {"uvw:1,2", "abc:1,0,0", "hkl:1,0,0,", "uvw:0,0,0", "uvw:1;0;0", "hkl:x,1,1"})
        EXPECT_THROW(parse_axis(bad), PlanError) << bad;
    const Axis a = parse_axis("hkl:1,-1,0.5");
    EXPECT_TRUE(a.reciprocal);
    EXPECT_EQ(a.v, (Vec3f{1.0f, -1.0f, 0.5f}));
}

TEST(PlanningObserved, CountsUniqueReflectionsOfTheSphereUntilZeroRecord) {
    testing_support::TempDir dir("zen_plan_obs_");
    // 1 0 0 is in P21/c's sphere; -1 0 0 and 1 0 0 are one unique reflection; 0 1 0 is
    // absent; 40 0 0 is beyond d_min; after 0 0 0 nothing counts.
    dir.put("obs.hkl",
            "   1   0   0  100.00    1.00\r\n"
            "  -1   0   0  100.00    1.00\r\n"
            "   0   1   0   10.00    1.00\r\n"
            "  40   0   0   10.00    1.00\r\n"
            "   1   1   1   50.00    2.00\r\n"
            "   0   0   0    0.00    0.00\r\n"
            "   2   2   2   50.00    2.00\r\n");
    const Sphere sp(monoclinic(0.8333f));
    const auto seen = read_observed(sp, dir / "obs.hkl", kTypeFSquared);
    std::size_t n = 0;
    for (auto v : seen) n += v;
    EXPECT_EQ(n, 2u);
    dir.put("bad.hkl", "   1   0   0  100.00    1.00\r\n   1   x   0  100.00    1.00\r\n");
    try {
        read_observed(sp, dir / "bad.hkl", kTypeFSquared);
        ADD_FAILURE() << "bad record accepted";
    } catch (const PlanError& e) {
        EXPECT_EQ(e.status(), 1);
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos);
    }
    EXPECT_THROW(read_observed(sp, dir / "missing.hkl", kTypeFSquared), PlanError);
}

// A file measured partly outside the accessible set (through the cell body, or with
// another axis): the observed reflections split into those the axis makes accessible
// and those outside. The split is checked against a count made here reflection by
// reflection: each file reflection's orbit under the Laue group, every member and its
// opposite through CHECK_ACCESS.
TEST(PlanningObserved, SplitIntoAccessibleAndOutside) {
    const Sphere sp(monoclinic(kWorkedDmin));
    const Engine e(sp);
    const Axis axis = uvw(0, 1, 0);
    // Low and high angle, along and across b; -1 0 0 repeats 1 0 0; 0 1 0 is absent.
    const Miller file[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},  {0, 2, 0}, {0, 0, 2},  {1, 1, 0},  {2, 1, 1},
                           {0, 4, 1}, {3, -2, 1}, {4, 1, -3}, {1, 5, 2}, {2, 0, -4}, {5, 3, -6}, {6, 1, 2},
                           {0, 6, 1}, {7, 1, 0},  {1, 8, 1},  {2, 2, 9}, {-3, 7, 4}, {8, 0, -2}, {0, 9, 3}};
    std::string text;
    for (const Miller& h : file) {
        char line[64];
        std::snprintf(line, sizeof line, "%4d%4d%4d  100.00    1.00\r\n", h[0], h[1], h[2]);
        text += line;
    }
    testing_support::TempDir dir("zen_plan_split_");
    dir.put("part.hkl", text + "   0   0   0    0.00    0.00\r\n");
    const Completeness c = completeness(e, axis, read_observed(sp, dir / "part.hkl", kTypeFSquared));

    RunState st = sp.state();
    st.PARAMS.UVW = axis.v;
    st.FLAGS.IHKL = 0;
    const float L = AXIS_LENGTH(st);
    const auto rotations = sp.group().hkl_rotations(true);
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> in(c.shells.size(), 0), out(c.shells.size(), 0);
    for (const Miller& h : file) {
        const std::int64_t orbit = sp.find(h);
        if (orbit < 0 || !seen.insert(orbit).second) continue;
        bool accessible = false;
        for (const auto& r : rotations) {
            const Miller g{r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
                           r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
            accessible = accessible || CHECK_ACCESS(st, g, L) || CHECK_ACCESS(st, Miller{-g[0], -g[1], -g[2]}, L);
        }
        (accessible ? in : out)[static_cast<std::size_t>(sp.shell_of_orbit(static_cast<std::size_t>(orbit)))] += 1;
    }
    std::int64_t all_in = 0, all_out = 0;
    for (std::size_t s = 0; s < c.shells.size(); ++s) {
        SCOPED_TRACE("shell " + std::to_string(s + 1));
        const ShellRow& r = c.shells[s];
        EXPECT_EQ(r.observed_accessible, in[s]);
        EXPECT_EQ(r.observed_outside, out[s]);
        EXPECT_EQ(r.observed, in[s] + out[s]);
        EXPECT_LE(r.observed_accessible, r.accessible);
        all_in += in[s];
        all_out += out[s];
    }
    EXPECT_EQ(c.total.observed_accessible, all_in);
    EXPECT_EQ(c.total.observed_outside, all_out);
    // The fixture holds both kinds.
    EXPECT_GT(all_in, 0);
    EXPECT_GT(all_out, 0);

    // The documents: the new keys and columns after the old ones, and the warning.
    const std::string tsv = format_complete(sp, axis, c, Format::Tsv);
    EXPECT_EQ(tsv.substr(0, tsv.find('\n')),
              "row\td_max\td_min\tsphere\taccessible\tcompleteness\tobserved\tobserved_of_sphere\t"
              "observed_of_accessible\tobserved_accessible\tobserved_accessible_of_accessible\tobserved_outside\t"
              "observed_outside_of_observed");
    const std::string txt = format_complete(sp, axis, c, Format::Text);
    EXPECT_NE(txt.find("Warning: " + std::to_string(all_out) + " of the " + std::to_string(all_in + all_out) +
                       " observed unique reflections lie outside the accessible set for this axis: they were "
                       "measured through the cell body, or with another load axis.\n"),
              std::string::npos)
        << txt;
    // Without reflections outside, no warning.
    std::vector<std::uint8_t> only_in;
    e.flags(axis, only_in);
    const std::string quiet = format_complete(sp, axis, completeness(e, axis, only_in), Format::Text);
    EXPECT_EQ(quiet.find("Warning"), std::string::npos) << quiet;
}

// Scripts read these keys: they are part of the interface.
TEST(PlanningJson, KeysStable) {
    const Sphere sp(monoclinic(kWorkedDmin));
    const Engine e(sp);
    const std::string c = format_complete(sp, uvw(0, 1, 0), completeness(e, uvw(0, 1, 0), {}), Format::Json);
    for (const char* key : {"\"sphere\": 1297", "\"accessible\": 383", "\"completeness\": 29.5",
                            "\"shells\": [{\"d_max\": ", "\"d_min\": ", "\"classes\": [{\"class\": \"0k0\""})
        EXPECT_NE(c.find(key), std::string::npos) << key << "\n" << c;
    EXPECT_EQ(c.find("\"observed\""), std::string::npos);
    std::vector<std::uint8_t> obs(sp.unique(), 0);
    obs[0] = 1;
    const std::string co = format_complete(sp, uvw(0, 1, 0), completeness(e, uvw(0, 1, 0), obs), Format::Json);
    EXPECT_NE(co.find("\"observed\": 1,"), std::string::npos);

    const auto faces = rank_axes(e, low_index_axes(sp, 1, true), 0.0);
    const auto dirs = rank_axes(e, low_index_axes(sp, 1, false), 0.0);
    for (std::size_t i = 1; i < faces.size(); ++i) EXPECT_GE(faces[i - 1].accessible, faces[i].accessible);
    const std::string r = format_ranking(sp, faces, dirs, false, Format::Json);
    EXPECT_NE(r.find("\"faces\": [{\"hkl\": ["), std::string::npos) << r;
    EXPECT_NE(r.find("\"directions\": [{\"uvw\": ["), std::string::npos) << r;

    const Suggestion sg = suggest(e, {uvw(0, 1, 0)}, 10.0);
    const std::string u = format_combine(sp, {uvw(0, 1, 0)}, union_count(e, {uvw(0, 1, 0)}), &sg, Format::Json);
    EXPECT_NE(u.find("\"sphere\": 1297, \"accessible\": 383, \"completeness\": "), std::string::npos) << u;
    EXPECT_NE(u.find("\"suggest\": {\""), std::string::npos) << u;
    EXPECT_EQ(sg.union_accessible, union_count(e, {uvw(0, 1, 0), sg.axis}));
    EXPECT_GT(sg.union_accessible, 383);
}

// The nearest small-index axes of a real direction. The expected axes and angles come
// from a search written apart from the planner: every coprime triple up to 6 in the
// metric tensor G (direct) or G^-1 (reciprocal), cos = x.y / (|x| |y|) in that metric,
// the cell and the given axis rounded to single precision first.
TEST(PlanningNearest, SmallIndexAxesOfRealDirections) {
    using Cell = std::array<float, 6>;
    const Cell cubic{5, 5, 5, 90, 90, 90}, hexagonal{4.9134f, 4.9134f, 5.4052f, 90, 90, 120},
        mono{7.7727f, 8.7216f, 10.8637f, 90, 102.983f, 90}, tric{5.1f, 6.2f, 7.3f, 81, 95, 107};
    struct Case {
        const char* what;
        Cell cell;
        Axis given;
        Vec3f uvw;
        double uvw_angle;
        Vec3f hkl;
        double hkl_angle;
    };
    const Case cases[] = {
        // Exactly on [1 1 1]: acos(u . v) would say 1e-6 degrees; the angle is 0.
        {"cubic on [1 1 1]", cubic, uvw(1, 1, 1), {1, 1, 1}, 0.0, {1, 1, 1}, 0.0},
        // Near [1 0 0] from the negative side: the sign on the direction's side.
        {"cubic near -[1 0 0]",
         cubic,
         uvw(-1, 0.02f, 0.01f),
         {-1, 0, 0},
         1.2809590848012042,
         {-1, 0, 0},
         1.2809590848012042},
        // a of a hexagonal cell is the normal of (2 -1 0), not of (1 0 0).
        {"hexagonal a", hexagonal, uvw(1, 0, 0), {1, 0, 0}, 0.0, {2, -1, 0}, 0.0},
        {"hexagonal face", hexagonal, hkl(1, 0.2f, 1.7f), {3, 2, 3}, 1.613974011301113, {3, 1, 6}, 3.9115167732312575},
        // c* of the monoclinic cell leans from c by beta - 90: [1 0 3] is nearest.
        {"monoclinic c*", mono, hkl(0, 0, 1), {1, 0, 3}, 0.8131052355811731, {0, 0, 1}, 0.0},
        {"monoclinic general",
         mono,
         uvw(0.3f, -0.7f, 1.1f),
         {1, -2, 3},
         2.5093002053267135,
         {0, -2, 5},
         2.344861746942552},
        {"triclinic general",
         tric,
         uvw(0.31f, 0.62f, 0.95f),
         {1, 2, 3},
         0.4577243231149796,
         {0, 1, 2},
         1.136840845328295},
        {"triclinic near -(1 0 0)",
         tric,
         hkl(-1, 0.03f, -0.02f),
         {-5, -1, 0},
         3.8483129333956216,
         {-1, 0, 0},
         1.6841783490851583},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NearestAxes near(c.cell);
        const Nearest d = c.given.reciprocal ? near.direct(Frame(c.cell).direction(c.given)) : near.direct(c.given);
        const Nearest f = near.reciprocal(c.given);
        EXPECT_FALSE(d.axis.reciprocal);
        EXPECT_TRUE(f.axis.reciprocal);
        EXPECT_EQ(d.axis.v, c.uvw);
        EXPECT_EQ(f.axis.v, c.hkl);
        EXPECT_NEAR(d.angle, c.uvw_angle, 1e-9);
        EXPECT_NEAR(f.angle, c.hkl_angle, 1e-9);
        // Written as the user reads it: "[-1 0 0]", never "[-1 -0 -0]".
        EXPECT_EQ(axis_text(d.axis), axis_text(Axis{false, c.uvw}));
        EXPECT_EQ(axis_text(f.axis), axis_text(Axis{true, c.hkl}));
        // The one-shot form agrees, and an axis and its opposite are one axis.
        const Vec3d v = Frame(c.cell).direction(c.given);
        const Nearest o = nearest_axis(c.cell, {-v[0], -v[1], -v[2]}, false);
        EXPECT_EQ(o.axis.v, (Vec3f{-c.uvw[0] + 0.0f, -c.uvw[1] + 0.0f, -c.uvw[2] + 0.0f}));
        EXPECT_NEAR(o.angle, c.uvw_angle, 1e-9);
    }
    // Halfway between [1 0 0] and [1 1 0] (22.5 degrees from each, nothing nearer with
    // indices up to 1; [5 2 0] would be 0.7 degrees off): the smaller indices, whatever
    // the order of the search.
    const Nearest tie = NearestAxes(cubic, 1).direct(unit_vector(90.0, 22.5));
    EXPECT_EQ(tie.axis.v, (Vec3f{1, 0, 0}));
    EXPECT_NEAR(tie.angle, 22.5, 1e-9);
    EXPECT_TRUE(std::isnan(NearestAxes(cubic).direct(Vec3d{0, 0, 0}).angle));
}

TEST(PlanningFaces, EquivalentsOnceAndTiltCone) {
    const Sphere sp(monoclinic(0.8333f));
    // 2/m: (1 0 0), (0 1 0), (0 0 1), (1 1 0) ~ (1 -1 0), (1 0 1) and (1 0 -1) apart, ...
    const auto faces = low_index_axes(sp, 1, true);
    EXPECT_EQ(faces.size(), 9u);
    const Engine e(sp);
    const auto ranked = rank_axes(e, {uvw(0, 1, 0)}, 3.0);
    ASSERT_EQ(ranked.size(), 1u);
    EXPECT_LE(ranked[0].tilt_worst, percent(383, 1297));
    EXPECT_GE(ranked[0].tilt_mean, ranked[0].tilt_worst);
    EXPECT_THROW(rank_axes(e, {uvw(0, 1, 0)}, -1.0), PlanError);
    // A cone too narrow to weigh was a mean of 0 / 0; the narrowest one allowed is finite.
    EXPECT_THROW(rank_axes(e, {uvw(0, 1, 0)}, 1e-7), PlanError);
    EXPECT_TRUE(std::isfinite(rank_axes(e, {uvw(0, 1, 0)}, kMinTilt)[0].tilt_mean));
}

// One list of faces and directions, best first. Ties: faces before directions, each
// kind in its own order (the separate lists once put the best direction below ten
// worse faces).
TEST(PlanningFaces, FacesAndDirectionsRankedTogether) {
    const auto ranked = [](bool face, std::int64_t n, float tag) {
        Ranked r;
        r.axis = Axis{face, {tag, 0.0f, 0.0f}};
        r.accessible = n;
        return r;
    };
    const std::vector<Ranked> faces{ranked(true, 10, 1), ranked(true, 5, 2), ranked(true, 5, 3)};
    const std::vector<Ranked> dirs{ranked(false, 11, 4), ranked(false, 5, 5), ranked(false, 1, 6)};
    struct Case {
        std::vector<Ranked> faces, dirs;
        std::size_t top;
        std::vector<float> tags;  // the merged order, by each entry's first index
    };
    const Case cases[] = {
        {faces, dirs, 10, {4, 1, 2, 3, 5, 6}},  // the best direction above every face
        {faces, dirs, 3, {4, 1, 2}},            // cut after the merge, not before
        {faces, {}, 10, {1, 2, 3}},
        {{}, dirs, 2, {4, 5}},
        {{}, {}, 10, {}},
        {faces, dirs, 0, {}},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const auto merged = merge_ranked(cases[c].faces, cases[c].dirs, cases[c].top);
        std::vector<float> tags;
        for (const Ranked& r : merged) tags.push_back(r.axis.v[0]);
        EXPECT_EQ(tags, cases[c].tags) << "case " << c;
    }
    // On the worked case: every face and direction once, in non-increasing order.
    const Sphere sp(monoclinic(kWorkedDmin));
    const Engine e(sp);
    const auto f = rank_axes(e, low_index_axes(sp, 2, true), 0.0);
    const auto d = rank_axes(e, low_index_axes(sp, 2, false), 0.0);
    const auto all = merge_ranked(f, d, 1000);
    ASSERT_EQ(all.size(), f.size() + d.size());
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].accessible, all[i].accessible) << i;
    EXPECT_EQ(all[0].accessible, std::max(f[0].accessible, d[0].accessible));
}

// The option texts as the commands read them. A d_min that rounds to 0 in single
// precision used to mean "the cell's own limit"; a tilt of 1e-7 degrees gave NaN.
TEST(PlanningOptions, NumbersThatCannotMeanWhatWasAsked) {
    EXPECT_EQ(dmin_option("0.8"), 0.8f);
    EXPECT_EQ(stol_option("0.6"), static_cast<float>(1.0 / 1.2));
    EXPECT_EQ(tilt_option("0.01"), 0.01);
    const std::pair<std::function<void()>, const char*> refused[] = {
        {[] { dmin_option("1e-50"); }, "invalid value for --dmin: \"1e-50\" (d_min must lie within single precision"},
        {[] { dmin_option("1e-40"); }, "invalid value for --dmin: \"1e-40\""},  // subnormal
        {[] { dmin_option("1e39"); }, "invalid value for --dmin: \"1e39\""},
        {[] { dmin_option("0"); }, "invalid value for --dmin: \"0\" (must be positive)"},
        {[] { dmin_option("nan"); }, "invalid value for --dmin: \"nan\""},
        {[] { stol_option("1e50"); }, "invalid value for --stol: \"1e50\" (d_min = 1 / (2 stol) must lie"},
        {[] { stol_option("1e-50"); }, "invalid value for --stol: \"1e-50\""},
        {[] { tilt_option("1e-7"); }, "invalid value for --tilt: \"1e-7\" (must lie between 0.01 and 45 degrees)"},
        {[] { tilt_option("0"); }, "invalid value for --tilt: \"0\""},
        {[] { tilt_option("45.5"); }, "invalid value for --tilt: \"45.5\""},
    };
    for (const auto& [call, message] : refused) {
        try {
            call();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const PlanError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// The largest spacing is the largest d of the sphere's own reflections (absences left
// out: 0 0 1 of P21/c, 1 0 0 of Fd-3m); a d_min at it leaves one orbit, just above it none.
TEST(PlanningOptions, DminBeyondTheLargestSpacingIsRefused) {
    struct Case {
        const char* group;
        std::array<float, 6> cell;
        bool fits = true;
    };
    const Case cases[] = {
        {"P21/c", {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}},
        {"Fd-3m", {8.1f, 8.1f, 8.1f, 90.0f, 90.0f, 90.0f}},
        {"P63/mmc", {4.76f, 4.76f, 12.99f, 90.0f, 90.0f, 120.0f}},
        {"R-3c:H", {4.76f, 4.76f, 12.99f, 90.0f, 90.0f, 120.0f}},
        {"P1", {6.1f, 7.3f, 8.9f, 81.2f, 77.5f, 68.9f}},
        // A cell that does not fit the group (found by fuzz_planning_options): the
        // members of an orbit differ in d, and the sphere holds an orbit by the d of
        // its largest image; at d_min 6 it was empty after the check let it through.
        {"P 61", {5.1f, 6.2f, 7.3f, 90.0f, 97.0f, 90.0f}, false},
    };
    for (const Case& c : cases) {
        PlanSetup s = monoclinic(1.0f);
        s.space_group = c.group;
        s.cell = c.cell;
        const Sphere sp(s);
        const std::vector<float>& d = sp.member_d();
        const float largest = largest_spacing(s);
        if (c.fits) {
            EXPECT_EQ(largest, *std::max_element(d.begin(), d.end())) << c.group;
        }
        s.dmin = largest;
        EXPECT_NO_THROW(check_dmin_reaches(s, "--dmin", "x")) << c.group;
        EXPECT_GE(Sphere(s).unique(), 1u) << c.group;
        s.dmin = std::nextafter(largest, 1e9f);
        try {
            check_dmin_reaches(s, "--dmin", "x");
            ADD_FAILURE() << c.group;
        } catch (const PlanError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid value for --dmin: \"x\" (no reflection has d >= "),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Sphere(s).unique(), 0u) << c.group;
    }
    // The cell's own limit (d_min 0) beyond every spacing: Psi max too small.
    PlanSetup s = monoclinic(0.0f);
    s.psimax = 0.001f;
    try {
        check_dmin_reaches(s, nullptr, "");
        ADD_FAILURE();
    } catch (const PlanError& e) {
        EXPECT_NE(std::string(e.what()).find("the cell's own limit"), std::string::npos) << e.what();
    }
}

// JSON has no NaN or infinity: a value that is not finite is written null.
TEST(PlanningJson, NoNumberThatIsNotFinite) {
    const Sphere sp(monoclinic(kWorkedDmin));
    Ranked r;
    r.axis = uvw(0, 1, 0);
    r.accessible = 383;
    r.tilt_worst = std::numeric_limits<double>::infinity();
    r.tilt_mean = std::nan("");
    const std::string j = format_ranking(sp, {r}, {r}, true, Format::Json);
    EXPECT_NE(j.find("\"tilt_worst\": null, \"tilt_mean\": null}"), std::string::npos) << j;
    EXPECT_EQ(j.find("nan"), std::string::npos) << j;
    EXPECT_EQ(j.find("inf"), std::string::npos) << j;
}

}  // namespace
}  // namespace zen::plan

namespace {

using namespace zen::plan;

PlanRequest request_of(const PlanSetup& s) {
    PlanRequest q;
    q.setup = s;
    return q;
}

}  // namespace

// The closed-form estimate is what bounds the work: it must not fall short of the
// sphere it stands for, in any family (special positions make more, smaller orbits).
TEST(PlanningRequest, EstimateBoundsTheSphere) {
    struct Case {
        std::array<float, 6> cell;
        const char* group;
        bool merge;
    };
    const Case cases[] = {
        {{7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}, "P21/c", true},
        {{6.0f, 7.0f, 8.0f, 80.0f, 95.0f, 101.0f}, "P1", false},
        {{9.0f, 9.0f, 9.0f, 90.0f, 90.0f, 90.0f}, "Fd-3m", true},
        {{5.0f, 5.0f, 13.0f, 90.0f, 90.0f, 120.0f}, "R-3c:H", true},
        // An edge far shorter than d_min: the sphere is one plane of the lattice, with
        // six times the points its volume holds (found by the planning-options fuzzer).
        {{0.07f, 45.0f, 9.0f, 90.0f, 97.0f, 90.0f}, "P21/c", true},
    };
    for (const Case& c : cases) {
        PlanSetup s;
        s.cell = c.cell;
        s.space_group = c.group;
        s.friedel_merge = c.merge;
        s.dmin = 0.6f;
        const Sphere sp(s);
        const SphereEstimate e = estimate_sphere(s);
        std::size_t members = sp.members().size();
        // Absent reflections are not held; the estimate counts them (an upper bound).
        EXPECT_GE(e.members * 1.02, static_cast<double>(members)) << c.group;
        EXPECT_LE(e.members, 1.3 * static_cast<double>(members) + 50.0) << c.group;
        // Orbits on symmetry elements are smaller, so there are more of them than the
        // general count; the bytes still stay bounded.
        const double held =
            static_cast<double>(members) * kBytesPerMember + static_cast<double>(sp.unique()) * kBytesPerOrbit;
        EXPECT_GE(e.bytes, 0.97 * held) << c.group;
        EXPECT_LE(e.bytes, 1.5 * held + 1000.0) << c.group;
    }
}

TEST(PlanningRequest, OneCheckRefusesInTheWordsOfTheFault) {
    // A group whose metric the cell does not have, and the tolerance that accepts a
    // measured cell of the group.
    PlanRequest q = request_of(monoclinic(0.9f));
    q.setup.space_group = "Fd-3m";
    Status st = check_request(q);
    EXPECT_EQ(st.code, kPlanRefused);
    EXPECT_NE(st.message.find("does not fit the cell"), std::string::npos) << st.message;
    q.check_metric = false;
    EXPECT_TRUE(check_request(q).ok()) << check_request(q).message;
    struct Fit {
        std::array<float, 6> cell;
        const char* group;
        bool fits;
    };
    const Fit fits[] = {
        {{10.0f, 10.009f, 10.0f, 90.0f, 90.0f, 90.0f}, "P432", true},  // 0.09 %
        {{10.0f, 10.02f, 10.0f, 90.0f, 90.0f, 90.0f}, "P432", false},  // 0.2 %
        {{10.0f, 10.0f, 12.0f, 90.0f, 90.0f, 119.95f}, "P6/m", true},  // 0.05 degrees
        {{10.0f, 10.0f, 12.0f, 90.0f, 90.0f, 119.8f}, "P6/m", false},
        {{10.0f, 10.0f, 12.0f, 90.0f, 90.0f, 90.0f}, "P6/m", false},
        {{7.0f, 8.0f, 9.0f, 90.0f, 100.0f, 90.0f}, "C2/c", true},
        {{7.0f, 8.0f, 9.0f, 90.0f, 100.0f, 90.0f}, "Pnma", false},
        {{7.0f, 8.0f, 9.0f, 88.0f, 100.0f, 90.0f}, "P1", true},
    };
    for (const Fit& f : fits) {
        PlanRequest r;
        r.setup.cell = f.cell;
        r.setup.space_group = f.group;
        r.setup.dmin = 1.0f;
        st = check_request(r);
        EXPECT_EQ(st.ok(), f.fits) << f.group << " " << f.cell[1] << " " << f.cell[5] << ": " << st.message;
    }
    // The sphere's size against the limit: refused with the d_min that fits, and that
    // d_min passes under the same limit.
    q = request_of(monoclinic(0.0f));
    q.memory_limit = 1e5;
    st = check_request(q);
    ASSERT_EQ(st.code, kPlanRefused);
    const std::string key = "a d_min of ";
    const std::size_t at = st.message.find(key);
    ASSERT_NE(at, std::string::npos) << st.message;
    const float fits_dmin = std::stof(st.message.substr(at + key.size()));
    EXPECT_GT(fits_dmin, cell_dmin(q.setup.wave, q.setup.psimax));
    q.setup.dmin = fits_dmin;
    EXPECT_TRUE(check_request(q).ok()) << check_request(q).message;
    EXPECT_LE(estimate_sphere(q.setup).bytes, 1e5);
    // The singular cell as a status, with its determinant; an axis of no usable length.
    q = request_of(monoclinic(0.0f));
    q.setup.cell = {0.05f, 0.05f, 0.05f, 90.0f, 90.0f, 90.0f};
    q.setup.space_group = "P1";
    st = check_request(q);
    EXPECT_EQ(st.code, kPlanSingular);
    EXPECT_LT(std::fabs(st.determinant), zen::kMinDeterminant);
    q = request_of(monoclinic(0.0f));
    q.has_axis = true;
    q.axis = uvw(1e30f, 1e30f, 1e30f);
    st = check_request(q);
    EXPECT_EQ(st.code, kPlanRefused);
    EXPECT_NE(st.message.find("no usable length"), std::string::npos) << st.message;
    q.axis = uvw(1.0f, 0.0f, 2.0f);
    EXPECT_TRUE(check_request(q).ok());
    q.step = 0.1;
    EXPECT_NE(check_request(q).message.find("grid step"), std::string::npos);
    // An index range beyond the walk's: refused by the check, not thrown by the sphere
    // (found by the planning-options fuzzer).
    q = request_of(monoclinic(0.0f));
    q.setup.cell = {0.07f, 0.07f, 4500.0f, 90.0f, 90.0f, 90.0f};
    q.setup.space_group = "P1";
    q.setup.dmin = 1.0f;
    st = check_request(q);
    EXPECT_EQ(st.code, kPlanRefused);
    EXPECT_NE(st.message.find("the index range exceeds 4000"), std::string::npos) << st.message;
    q = request_of(monoclinic(0.0f));
    q.setup.psimax = 95.0f;
    EXPECT_NE(check_request(q).message.find("Psi max must lie above 0 and at most 90 degrees"), std::string::npos);
}

// A calculation that is no longer wanted stops at the next piece of work: with the
// flag set, the walk, the map and the ranking return at once with nothing done.
TEST(PlanningRequest, CancelledWorkStopsEarly) {
    PlanSetup s = monoclinic(0.0f);
    s.dmin = 0.5f;
    const Sphere full(s);
    ASSERT_GT(full.unique(), 1000u);
    CancelFlag stop{true};
    const Sphere cut(s, &stop);
    EXPECT_LT(cut.unique(), full.unique() / 10);
    const Engine e(full);
    const Map map = compute_map(e, 10.0, Region::Sphere, 1, &stop);
    std::uint64_t sum = 0;
    for (std::uint32_t v : map.accessible) sum += v;
    EXPECT_EQ(sum, 0u);
    EXPECT_GT(compute_map(e, 10.0, Region::Sphere).stats().max, 0.0);
    EXPECT_TRUE(rank_axes(e, low_index_axes(full, 3, true), 0.0, &stop).empty());
    // Set by another thread while two threads share a long map (a second or more):
    // the last points are left undone. Under ThreadSanitizer this is the flag's use
    // across threads as the window makes it.
    CancelFlag later{false};
    Map partial;
    std::thread map_thread([&] { partial = compute_map(e, 0.5, Region::Sphere, 2, &later); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = true;
    map_thread.join();
    ASSERT_FALSE(partial.points.empty());
    const GridPoint& last = partial.points.back();
    EXPECT_EQ(partial.accessible.back(), 0u);
    EXPECT_GT(e.count(direction_axis(Frame(s.cell), last.theta, last.phi)), 0u);
}
