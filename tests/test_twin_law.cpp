// The twin law fitted to a twin file's pairs of domain-1 and domain-m reflections: pairs
// simulated as twin-processing programs write them (equivalent forms, neighbours of the
// image, indices rounded from a law that is not integral), degenerate input, and the
// pairs of a real twin file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "restriction/twin_law.hpp"

namespace zen {
namespace {

using IntOp = std::array<int, 9>;
using Pairs = std::vector<std::array<Miller, 2>>;

constexpr IntOp kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr IntOp kInversion{-1, 0, 0, 0, -1, 0, 0, 0, -1};

// A small fixed sequence (splitmix64): the same cases every run, on every platform.
struct Sequence {
    std::uint64_t state;
    std::uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
};

// G* row by row for a, b, c, alpha, beta, gamma: the inverse of G (G_ij = a_i . a_j).
Matrix3 reciprocal_metric(const std::array<double, 6>& cell) {
    const double r = std::numbers::pi / 180.0;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = std::cos(cell[3] * r), cb = std::cos(cell[4] * r), cg = std::cos(cell[5] * r);
    const Matrix3 g{a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
    const double det =
        g[0] * (g[4] * g[8] - g[5] * g[7]) - g[1] * (g[3] * g[8] - g[5] * g[6]) + g[2] * (g[3] * g[7] - g[4] * g[6]);
    return {(g[4] * g[8] - g[5] * g[7]) / det, (g[2] * g[7] - g[1] * g[8]) / det, (g[1] * g[5] - g[2] * g[4]) / det,
            (g[5] * g[6] - g[3] * g[8]) / det, (g[0] * g[8] - g[2] * g[6]) / det, (g[2] * g[3] - g[0] * g[5]) / det,
            (g[3] * g[7] - g[4] * g[6]) / det, (g[1] * g[6] - g[0] * g[7]) / det, (g[0] * g[4] - g[1] * g[3]) / det};
}

IntOp product(const IntOp& x, const IntOp& y) {
    IntOp r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
    return r;
}

// The group the generators make (the identity included).
std::vector<IntOp> group(const std::vector<IntOp>& generators) {
    std::vector<IntOp> g{kIdentity};
    for (std::size_t i = 0; i < g.size(); ++i)
        for (const IntOp& s : generators) {
            const IntOp r = product(g[i], s);
            if (std::find(g.begin(), g.end(), r) == g.end()) g.push_back(r);
        }
    return g;
}

Miller rotated(const IntOp& r, const Miller& h) {
    return {r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
            r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
}

double length(const Matrix3& gstar, const Miller& h) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += static_cast<double>(h[i]) * gstar[i * 3 + j] * static_cast<double>(h[j]);
    return std::sqrt(s);
}

double largest_difference(const Matrix3& x, const Matrix3& y) {
    double d = 0.0;
    for (std::size_t i = 0; i < 9; ++i) d = std::max(d, std::fabs(x[i] - y[i]));
    return d;
}

double determinant(const Matrix3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// A two-fold rotation about the direct vector u, acting on indices:
// h' = 2 (h.u) G u / (u.G.u) - h.
Matrix3 two_fold_about(const std::array<double, 6>& cell, const std::array<double, 3>& u) {
    const double r = std::numbers::pi / 180.0;
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = std::cos(cell[3] * r), cb = std::cos(cell[4] * r), cg = std::cos(cell[5] * r);
    const Matrix3 g{a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
    std::array<double, 3> gu{};
    for (int i = 0; i < 3; ++i) gu[i] = g[i * 3] * u[0] + g[i * 3 + 1] * u[1] + g[i * 3 + 2] * u[2];
    const double ugu = u[0] * gu[0] + u[1] * gu[1] + u[2] * gu[2];
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i * 3 + j] = 2.0 * gu[i] * u[j] / ugu - (i == j ? 1.0 : 0.0);
    return m;
}

// Pairs as a twin-processing program writes them. Domain-1 reflections out to
// `dmax` (1/A) but not nearer the origin than 0.35/A; the domain-m reflection is the
// law's image rounded to integers, written only where the image lies within 0.2 of
// them in every index (an overlap). One pair in `neighbour_every` holds the image's
// neighbour one step along `neighbour_axis` (either sign) instead, one in
// `equivalent_every` has its domain-m reflection written in another form of the group.
struct Simulation {
    std::array<double, 6> cell{};
    std::vector<IntOp> laue;
    Matrix3 law{};
    double dmax = 1.25;
    int neighbour_axis = 2;
    int neighbour_every = 0;
    int equivalent_every = 0;
    int count = 3000;
};

struct Simulated {
    Pairs pairs;
    std::int64_t images = 0;  // pairs that hold the image itself (in some form)
};

Simulated simulate(const Simulation& s, std::uint64_t seed) {
    const Matrix3 gstar = reciprocal_metric(s.cell);
    Sequence seq{seed};
    Simulated out;
    int range[3];
    for (int i = 0; i < 3; ++i) range[i] = static_cast<int>(s.dmax / std::sqrt(gstar[i * 4])) + 1;
    while (static_cast<int>(out.pairs.size()) < s.count) {
        const Miller h{seq.between(-range[0], range[0]), seq.between(-range[1], range[1]),
                       seq.between(-range[2], range[2])};
        const double d = length(gstar, h);
        if (d < 0.35 || d > s.dmax) continue;
        Miller hm{};
        bool overlap = true;
        for (int i = 0; i < 3; ++i) {
            const double image = s.law[i * 3] * h[0] + s.law[i * 3 + 1] * h[1] + s.law[i * 3 + 2] * h[2];
            hm[i] = static_cast<int>(std::nearbyint(image));
            if (std::fabs(image - hm[i]) > 0.2) overlap = false;
        }
        if (!overlap) continue;
        const std::size_t k = out.pairs.size();
        if (s.neighbour_every > 0 && k % static_cast<std::size_t>(s.neighbour_every) == 1) {
            hm[s.neighbour_axis] += (seq.next() & 1U) != 0U ? 1 : -1;
        } else {
            ++out.images;
        }
        if (s.equivalent_every > 0 && k % static_cast<std::size_t>(s.equivalent_every) == 2)
            hm = rotated(s.laue[1 + seq.next() % (s.laue.size() - 1)], hm);
        out.pairs.push_back({h, hm});
    }
    return out;
}

// Laue groups acting on indices.
const IntOp kTwoFoldB{-1, 0, 0, 0, 1, 0, 0, 0, -1};    // 2/m, unique axis b
const IntOp kFourFoldC{0, -1, 0, 1, 0, 0, 0, 0, 1};    // 4/m
const IntOp kThreeFold111{0, 0, 1, 1, 0, 0, 0, 1, 0};  // m-3m, with the four-fold
const IntOp kTwoFold110{0, 1, 0, 1, 0, 0, 0, 0, -1};   // and the two-fold about [110]
const std::array<double, 6> kMonoclinic{10.2, 7.5, 24.8, 90.0, 93.0, 90.0};
// A cell where the two-fold about [100] gives l' = -h/2 - l: 2 c cos(beta) / a = -1/2.
const std::array<double, 6> kHalfIntegral{
    10.2, 7.5, 24.8, 90.0, std::acos(-10.2 / (4.0 * 24.8)) * 180.0 / std::numbers::pi, 90.0};

struct FoundCase {
    const char* name;
    Simulation sim;
    double tolerance;              // the fitted law within this of the simulated one, entry by entry
    bool integral;                 // every entry an exact integer, equal to the simulated law's
    bool neighbours_apart = true;  // no neighbour lies within the tolerance of its image
    int image_percent = 95;        // at least this share of the images are inliers
    double given_c = 0.0;          // the c the fit is given, when not the simulated one
};

class TwinLawFound : public testing::TestWithParam<FoundCase> {};

TEST_P(TwinLawFound, GivesTheLawAsTheFileWritesIt) {
    const FoundCase& c = GetParam();
    const Simulated sim = simulate(c.sim, 17);
    std::array<double, 6> given = c.sim.cell;
    if (c.given_c > 0.0) given[2] = c.given_c;
    const Matrix3 gstar = reciprocal_metric(given);
    const TwinLawFit fit = fit_twin_law(sim.pairs, c.sim.laue, gstar);
    ASSERT_TRUE(fit.found) << fit.why;
    EXPECT_TRUE(fit.why.empty()) << fit.why;
    // The form the file writes most often, not merely an equivalent one.
    EXPECT_LE(largest_difference(fit.M, c.sim.law), c.tolerance) << testing::PrintToString(fit.M);
    if (c.integral) {
        EXPECT_EQ(fit.M, c.sim.law);
    } else {
        EXPECT_FALSE(std::all_of(fit.M.begin(), fit.M.end(), [](double x) { return x == std::nearbyint(x); }))
            << "a law that is not integral was rounded";
    }
    EXPECT_NEAR(fit.determinant, determinant(c.sim.law), 1e-3);
    EXPECT_EQ(fit.pairs, static_cast<std::int64_t>(sim.pairs.size()));
    EXPECT_GE(fit.inliers, sim.images * c.image_percent / 100);
    EXPECT_LE(fit.median_angle, fit.largest_angle);
    EXPECT_LE(fit.largest_angle, kTwinInlierAngle);
    if (c.neighbours_apart) {
        // It rests on the images and on no neighbour (one step along a long axis lies
        // beyond the tolerance out to this resolution)...
        EXPECT_LE(fit.inliers, sim.images);
        // ...and an exact law on exact images leaves only the rounding of the arithmetic.
        if (c.integral) {
            EXPECT_LE(fit.largest_angle, 1e-9);
        }
    }
    // The same pairs give the same law, bit for bit.
    const TwinLawFit again = fit_twin_law(sim.pairs, c.sim.laue, gstar);
    EXPECT_EQ(again.M, fit.M);
    EXPECT_EQ(again.inliers, fit.inliers);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TwinLawFound,
    testing::Values(
        // The real file's case: equal indices, a sixth neighbours along c (either
        // sign), some domain-2 reflections in another form of 2/m.
        FoundCase{"NearIdentityWithNeighboursAndEquivalents",
                  {kMonoclinic, group({kTwoFoldB, kInversion}), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.25, 2, 6, 5},
                  1e-3,
                  true},
        // A 60 A axis: at high resolution a neighbour along it lies within the tolerance
        // of its image (tan 0.7 degrees), and pulls a least-squares law off the integers.
        FoundCase{"NeighboursWithinTheToleranceAlongALongAxis",
                  {{10.2, 7.5, 60.0, 90.0, 93.0, 90.0},
                   group({kTwoFoldB, kInversion}),
                   {1, 0, 0, 0, 1, 0, 0, 0, 1},
                   1.4,
                   2,
                   3,
                   5},
                  0.0,
                  true,
                  false},
        // A merohedral law of a 4/m crystal (two-fold about [110]).
        FoundCase{"MerohedralTetragonal",
                  {{7.9, 7.9, 11.3, 90.0, 90.0, 90.0},
                   group({kFourFoldC, kInversion}),
                   {0, 1, 0, 1, 0, 0, 0, 0, -1},
                   1.25,
                   2,
                   10,
                   3},
                  0.0,
                  true},
        // A two-fold about the direct axis [100] of a monoclinic cell: l' = -h/2 - l,
        // written for even h only (odd h fall half-way between reflections).
        FoundCase{
            "HalfIntegralMonoclinic",
            {kHalfIntegral, group({kTwoFoldB, kInversion}), two_fold_about(kHalfIntegral, {1, 0, 0}), 1.25, 2, 8, 4},
            1e-9,
            false},
        // The same pairs with a cell whose c is 1 % long (measured at another pressure):
        // the law is no rotation in that metric, but the pairs still fix it exactly.
        FoundCase{
            "HalfIntegralWithTheCellOff",
            {kHalfIntegral, group({kTwoFoldB, kInversion}), two_fold_about(kHalfIntegral, {1, 0, 0}), 1.25, 2, 8, 4},
            1e-9,
            false,
            true,
            95,
            24.8 * 1.01},
        // The same two-fold in the cell with beta 93: l' = -0.2545 h - l, rounded. The
        // rounded indices fix the entry only to within their rounding (to -1/4 here).
        FoundCase{"RoundedMonoclinic",
                  {kMonoclinic, group({kTwoFoldB, kInversion}), two_fold_about(kMonoclinic, {1, 0, 0}), 1.25, 2, 0, 4},
                  0.01,
                  false},
        // A two-fold about [101]: no entry rational, h and l rounded by up to 0.2 (0.02/A
        // along a*, beyond the tolerance for the shorter reflections). The rounding fixes
        // the entries to within about 1e-2.
        FoundCase{"RoundedIrrational",
                  {kMonoclinic, group({kTwoFoldB, kInversion}), two_fold_about(kMonoclinic, {1, 0, 1}), 1.25, 2, 0, 4},
                  0.01,
                  false,
                  true,
                  80},
        // The spinel law of a cubic crystal (two-fold about [111]: entries of thirds),
        // with every form of m-3m.
        FoundCase{"SpinelCubic",
                  {{8.08, 8.08, 8.08, 90.0, 90.0, 90.0},
                   group({kFourFoldC, kThreeFold111, kTwoFold110, kInversion}),
                   two_fold_about({8.08, 8.08, 8.08, 90.0, 90.0, 90.0}, {1, 1, 1}),
                   1.25,
                   0,
                   7,
                   3},
                  1e-9,
                  false}),
    [](const testing::TestParamInfo<FoundCase>& row) { return std::string(row.param.name); });

struct RefusedCase {
    const char* name;
    Pairs pairs;
    Matrix3 gstar;
    std::vector<std::string> why;  // phrases the reason holds
};

Pairs random_pairs(int count) {
    Sequence seq{5};
    Pairs pairs;
    while (static_cast<int>(pairs.size()) < count) {
        const Miller a{seq.between(-9, 9), seq.between(-7, 7), seq.between(-20, 20)};
        const Miller b{seq.between(-9, 9), seq.between(-7, 7), seq.between(-20, 20)};
        if (a != Miller{0, 0, 0} && b != Miller{0, 0, 0}) pairs.push_back({a, b});
    }
    return pairs;
}

Pairs transformed(const Pairs& from, const IntOp& law) {
    Pairs pairs;
    for (const auto& p : from) pairs.push_back({p[0], rotated(law, p[0])});
    return pairs;
}

Pairs in_one_plane() {
    Pairs pairs;
    for (int h = 1; h <= 10; ++h)
        for (int k = -5; k <= 5; ++k) pairs.push_back({Miller{h, k, 0}, Miller{h, k, 0}});
    return pairs;
}

// Most pairs neighbours: three in five hold the image's neighbour along c.
Pairs mostly_neighbours() {
    Simulation s{kMonoclinic, group({kTwoFoldB, kInversion}), {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.25, 2, 0, 0, 2000};
    Pairs pairs = simulate(s, 3).pairs;
    Sequence seq{9};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (i % 5 < 3) pairs[i][1][2] += (seq.next() & 1U) != 0U ? 1 : -1;
    return pairs;
}

// No images at all: every domain-m reflection a neighbour one step along a 60 A axis
// at high resolution, within the tolerance of the image (0.7 to 1 degree) but never
// close to it.
Pairs only_neighbours() {
    const std::array<double, 6> cell{10.2, 7.5, 60.0, 90.0, 93.0, 90.0};
    const Matrix3 gstar = reciprocal_metric(cell);
    Sequence seq{21};
    Pairs pairs;
    while (pairs.size() < 2000) {
        const Miller h{seq.between(-14, 14), seq.between(-10, 10), seq.between(-84, 84)};
        const double d = length(gstar, h);
        if (d < 1.0 || d > 1.4) continue;
        Miller hm = h;
        hm[2] += (seq.next() & 1U) != 0U ? 1 : -1;
        pairs.push_back({h, hm});
    }
    return pairs;
}

class TwinLawRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TwinLawRefused, SaysWhatItFound) {
    const RefusedCase& c = GetParam();
    const TwinLawFit fit = fit_twin_law(c.pairs, {kTwoFoldB}, c.gstar);
    EXPECT_FALSE(fit.found);
    EXPECT_EQ(fit.pairs, static_cast<std::int64_t>(c.pairs.size()));
    for (const std::string& phrase : c.why) EXPECT_NE(fit.why.find(phrase), std::string::npos) << fit.why;
    EXPECT_EQ(fit.why.find('\n'), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Files, TwinLawRefused,
    testing::Values(
        RefusedCase{"UnrelatedPairs",
                    random_pairs(3000),
                    reciprocal_metric(kMonoclinic),
                    {"best law ", "(determinant ", " of 3000 pairs (", "median angle over all pairs",
                     "fewer than half the pairs follow it"}},
        RefusedCase{"MostPairsNeighbours",
                    mostly_neighbours(),
                    reciprocal_metric(kMonoclinic),
                    {"best law 1 0 0 0 1 0 0 0 1 (determinant 1.000)", "fewer than half"}},
        RefusedCase{"OnlyNeighboursWithinTheTolerance",
                    only_neighbours(),
                    reciprocal_metric({10.2, 7.5, 60.0, 90.0, 93.0, 90.0}),
                    {"best law", "the pairs it rests on lie too far from it"}},
        // Every pair's image exactly along its reflection, but the law doubles the
        // lattice: the angles alone would accept it.
        RefusedCase{"LawThatIsNoLatticeSymmetry",
                    transformed(random_pairs(1000), {2, 0, 0, 0, 2, 0, 0, 0, 2}),
                    reciprocal_metric(kMonoclinic),
                    {"best law 2 0 0 0 2 0 0 0 2 (determinant 8.000)", "determinant is not +-1"}},
        RefusedCase{"TwoPairs",
                    {{Miller{1, 0, 0}, Miller{1, 0, 0}}, {Miller{0, 1, 0}, Miller{0, 1, 0}}},
                    reciprocal_metric(kMonoclinic),
                    {"2 pairs", "at least 3"}},
        RefusedCase{"NoPairs", {}, reciprocal_metric(kMonoclinic), {"0 pairs", "at least 3"}},
        RefusedCase{"DomainOneInOnePlane", in_one_plane(), reciprocal_metric(kMonoclinic), {"110 pairs", "one plane"}},
        RefusedCase{
            "MetricNotPositiveDefinite", random_pairs(10), {1, 0, 0, 0, -1, 0, 0, 0, 1}, {"not positive definite"}}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

// A real twin file of a P-4 crystal with a nearly cubic cell (a = b = 9.3551, c = 9.3670):
// every group holds a record of domains 2, 3 and 1, in that order.
TEST(TwinLawRealFile, PairsOfATetragonalTwinGiveIntegralLaws) {
    std::ifstream in(std::string(ZEN_SHARED_DATA) + "/P-4_NotDetwinned_12.hkl");
    if (!in) GTEST_SKIP() << "no P-4_NotDetwinned_12.hkl in " << ZEN_SHARED_DATA;
    std::array<Pairs, 4> pairs;
    std::array<Miller, 4> group_h{};
    std::array<bool, 4> held{};
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 32) continue;
        const Miller h{std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4))};
        const int batch = std::stoi(line.substr(28, 4));
        const auto m = static_cast<std::size_t>(std::abs(batch));
        ASSERT_TRUE(m >= 1 && m <= 3) << line;
        group_h[m] = h;
        held[m] = true;
        if (batch > 0) {
            for (std::size_t d = 2; d <= 3; ++d)
                if (held[1] && held[d]) pairs[d].push_back({group_h[1], group_h[d]});
            held = {};
        }
    }
    const Matrix3 gstar = reciprocal_metric({9.3551, 9.3551, 9.3670, 90.0, 90.0, 90.0});
    for (std::size_t d = 2; d <= 3; ++d) {
        SCOPED_TRACE("domain " + std::to_string(d));
        ASSERT_EQ(pairs[d].size(), 2399U);
        const TwinLawFit fit = fit_twin_law(pairs[d], group({kFourFoldC, kInversion}), gstar);
        ASSERT_TRUE(fit.found) << fit.why;
        EXPECT_TRUE(std::all_of(fit.M.begin(), fit.M.end(), [](double x) { return x == std::nearbyint(x); }));
        EXPECT_EQ(std::fabs(fit.determinant), 1.0);
        EXPECT_GE(fit.inliers, 2399 * 99 / 100);
        // The cell is nearly cubic: a law that exchanges c with a or b brings the
        // pairs within the cell's departure from cubic, c / a - 1 = 0.13 %.
        EXPECT_LE(fit.largest_angle, 0.2);
        // As the file writes it: most pairs' domain-m indices are M h_1 exactly.
        std::int64_t exact = 0;
        for (const auto& p : pairs[d]) {
            Miller image{};
            for (int i = 0; i < 3; ++i)
                image[i] =
                    static_cast<int>(fit.M[i * 3] * p[0][0] + fit.M[i * 3 + 1] * p[0][1] + fit.M[i * 3 + 2] * p[0][2]);
            if (image == p[1]) ++exact;
        }
        EXPECT_GE(exact * 2, static_cast<std::int64_t>(pairs[d].size()));
    }
}

}  // namespace
}  // namespace zen
