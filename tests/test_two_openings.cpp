// A cell whose two seats have their own openings: the best-case test against a
// brute-force search over the one free rotation, in double precision, and the paths
// the programs run against the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "geometry/metric.hpp"
#include "restriction/access.hpp"

namespace zen {
namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

V3 add(const V3& a, const V3& b, double s = 1.0) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }
V3 scale(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }
double angle(const V3& a, const V3& b) { return std::acos(std::clamp(dot(unit(a), unit(b)), -1.0, 1.0)) / kDeg; }

// The cell in Cartesian coordinates, in double precision from its six numbers: a along
// x, b in the xy plane; the reciprocal axes from the cross products.
struct Cartesian {
    V3 a, b, c, as, bs, cs;
    explicit Cartesian(const std::array<float, 6>& cell) {
        std::array<double, 6> p{};
        for (std::size_t i = 0; i < 6; ++i) p[i] = static_cast<double>(cell[i]);
        const double ca = std::cos(p[3] * kDeg), cb = std::cos(p[4] * kDeg), cg = std::cos(p[5] * kDeg),
                     sg = std::sin(p[5] * kDeg);
        a = {p[0], 0.0, 0.0};
        b = {p[1] * cg, p[1] * sg, 0.0};
        const double cx = cb, cy = (ca - cb * cg) / sg;
        c = {p[2] * cx, p[2] * cy, p[2] * std::sqrt(1.0 - cx * cx - cy * cy)};
        const double V = dot(a, cross(b, c));
        as = scale(cross(b, c), 1.0 / V);
        bs = scale(cross(c, a), 1.0 / V);
        cs = scale(cross(a, b), 1.0 / V);
    }
    V3 reciprocal(double h, double k, double l) const { return add(add(scale(as, h), bs, k), cs, l); }
    V3 direct(double u, double v, double w) const { return add(add(scale(a, u), b, v), c, w); }
};

// The least over the rotation psi about h of the worse of the two beams' excess over
// their openings (degrees): below 0 some rotation lets both beams pass. A grid over a
// full turn, then golden-section refinement around the best grid point; nothing here
// assumes where the best rotation lies.
double best_excess(const V3& hstar, const V3& n, double wave, double ps, double pd, bool& reachable) {
    const double s = wave * std::sqrt(dot(hstar, hstar)) / 2.0;
    reachable = s <= 1.0;
    if (!reachable) return 1e9;
    const double theta = std::asin(s);
    const V3 h = unit(hstar);
    const V3 helper = std::fabs(h[0]) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0};
    const V3 e1 = unit(cross(h, helper));
    const V3 e2 = cross(h, e1);
    const auto excess = [&](double psi) {
        const V3 e = add(scale(e1, std::cos(psi)), e2, std::sin(psi));
        const V3 s0 = add(scale(h, -std::sin(theta)), e, std::cos(theta));
        const V3 s1 = add(scale(h, std::sin(theta)), e, std::cos(theta));
        return std::max(angle(s0, n) - ps, angle(s1, n) - pd);
    };
    constexpr int kGrid = 360;
    int best = 0;
    double value = excess(0.0);
    for (int i = 1; i < kGrid; ++i)
        if (const double v = excess(2.0 * kPi * i / kGrid); v < value) {
            value = v;
            best = i;
        }
    double lo = 2.0 * kPi * (best - 1) / kGrid, hi = 2.0 * kPi * (best + 1) / kGrid;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int it = 0; it < 80; ++it) {
        const double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        if (excess(x1) < excess(x2))
            hi = x2;
        else
            lo = x1;
    }
    return std::min(value, excess(0.5 * (lo + hi)));
}

struct Case {
    RunState st;
    Cartesian cart;
    V3 n;
};

Case random_case(std::mt19937& rng) {
    std::uniform_real_distribution<float> edge(3.0f, 15.0f), ang(65.0f, 118.0f), psi(5.0f, 88.0f), comp(-3.0f, 3.0f);
    RunState st;
    st.CELL.CELL = {edge(rng), edge(rng), edge(rng), ang(rng), ang(rng), ang(rng)};
    while (METRIC_TENSOR(st) != 0) st.CELL.CELL = {edge(rng), edge(rng), edge(rng), 90.0f, ang(rng), 90.0f};
    static const float kWaves[] = {0.71073f, 0.56087f, 0.3f, 1.54184f};
    st.PARAMS.WAVE = kWaves[rng() % 4];
    st.PARAMS.PSIMAX = 40.0f;
    st.SIDES.PSIMAX_SOURCE = psi(rng);
    st.SIDES.PSIMAX_DETECTOR = psi(rng);
    st.FLAGS.IHKL = static_cast<int>(rng() % 2);
    st.PARAMS.UVW = {comp(rng), comp(rng), comp(rng)};
    const Cartesian cart(st.CELL.CELL);
    const auto& u = st.PARAMS.UVW;
    const V3 n = st.FLAGS.IHKL == 0 ? cart.direct(u[0], u[1], u[2]) : cart.reciprocal(u[0], u[1], u[2]);
    return {st, cart, n};
}

// The formula in double precision: beam angles |theta + tau| (incident, source side)
// and |theta - tau| (diffracted, detector side), tau = 90 - angle(h*, n).
double formula_excess(const Case& k, const Miller& h) {
    const V3 hs = k.cart.reciprocal(h[0], h[1], h[2]);
    const double theta = std::asin(static_cast<double>(k.st.PARAMS.WAVE) * std::sqrt(dot(hs, hs)) / 2.0) / kDeg;
    const double tau = 90.0 - angle(hs, k.n);
    return std::max(std::fabs(theta + tau) - static_cast<double>(k.st.SIDES.PSIMAX_SOURCE),
                    std::fabs(theta - tau) - static_cast<double>(k.st.SIDES.PSIMAX_DETECTOR));
}

// The formula is what the best rotation gives, and every path the programs take agrees
// with it on every reflection farther than 1e-4 degree from a limit.
TEST(TwoOpenings, TestIsTheBestRotationOnRandomCellsAxesAndOpenings) {
    std::mt19937 rng(20261214);
    int decided = 0, accessible = 0;
    for (int round = 0; round < 24; ++round) {
        const Case k = random_case(rng);
        const AccessTest test(k.st);
        ASSERT_TRUE(test.two_sided() || k.st.SIDES.PSIMAX_SOURCE == k.st.SIDES.PSIMAX_DETECTOR);
        const float L = AXIS_LENGTH(k.st);
        std::vector<Miller> block;
        for (int h = -5; h <= 5; ++h)
            for (int kk = -5; kk <= 5; ++kk)
                for (int l = -5; l <= 5; ++l) {
                    if (h == 0 && kk == 0 && l == 0) continue;
                    const Miller hkl{h, kk, l};
                    bool reachable = false;
                    const double brute = best_excess(k.cart.reciprocal(h, kk, l), k.n, k.st.PARAMS.WAVE,
                                                     k.st.SIDES.PSIMAX_SOURCE, k.st.SIDES.PSIMAX_DETECTOR, reachable);
                    if (!reachable) {
                        EXPECT_FALSE(CHECK_ACCESS(k.st, hkl, L));
                        continue;
                    }
                    const double formula = formula_excess(k, hkl);
                    // Away from the limits the formula and the search agree on the answer
                    // (the grid's own error is far below 1e-3 degree).
                    if (std::fabs(formula) > 1e-3) {
                        ASSERT_EQ(formula < 0.0, brute < 0.0) << "round " << round << " h " << h << " " << kk << " "
                                                              << l << " formula " << formula << " search " << brute;
                    }
                    if (std::fabs(formula) <= 1e-4) continue;
                    ++decided;
                    const bool want = formula < 0.0;
                    accessible += want ? 1 : 0;
                    ASSERT_EQ(CHECK_ACCESS(k.st, hkl, L), want)
                        << "round " << round << " h " << h << " " << kk << " " << l;
                    ASSERT_EQ(test.accessible(hkl), want) << "round " << round << " h " << h << " " << kk << " " << l;
                    block.push_back(hkl);
                }
        // The block path (the restriction pass) on the same reflections.
        for (std::size_t i = 0; i < block.size(); i += AccessTest::kBlock) {
            const int n = static_cast<int>(std::min<std::size_t>(AccessTest::kBlock, block.size() - i));
            bool out[AccessTest::kBlock];
            test.accessible_block(block.data() + i, n, out);
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(out[j], test.accessible(block[i + static_cast<std::size_t>(j)])) << "round " << round;
        }
    }
    EXPECT_GT(accessible, decided / 50) << "the cases reach both answers";
    EXPECT_LT(accessible, decided) << "the cases reach both answers";
}

// Near the limits: the shortcut never contradicts the exact routine, and the block,
// one-by-one and CHECK_ACCESS paths agree bit for bit (openings put exactly on a
// reflection's beam angle, and one float either side).
TEST(TwoOpenings, PathsAgreeOnOpeningsAtABeamAngle) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        Case k = random_case(rng);
        const float L = AXIS_LENGTH(k.st);
        std::vector<Miller> all;
        for (int h = -5; h <= 5; ++h)
            for (int kk = -5; kk <= 5; ++kk)
                for (int l = -5; l <= 5; ++l)
                    if (h || kk || l) all.push_back({h, kk, l});
        // The single-precision beam angles of one reflection, as the exact routine forms them.
        const Miller& pick = all[rng() % all.size()];
        const V3 hs = k.cart.reciprocal(pick[0], pick[1], pick[2]);
        const float theta = kDegPerRad * std::asin((k.st.PARAMS.WAVE * 0.5f) /
                                                   DSPACE(k.st, Vec3{float(pick[0]), float(pick[1]), float(pick[2])}));
        const float tau = 90.0f - static_cast<float>(angle(hs, k.n));
        for (int side = 0; side < 2; ++side)
            for (float nudge : {-1.0f, 0.0f, 1.0f}) {
                float p = side == 0 ? std::fabs(theta + tau) : std::fabs(theta - tau);
                if (!(p > 0.0f && p <= 90.0f)) continue;
                if (nudge != 0.0f) p = std::nextafter(p, nudge * 100.0f);
                (side == 0 ? k.st.SIDES.PSIMAX_SOURCE : k.st.SIDES.PSIMAX_DETECTOR) = p;
                const AccessTest test(k.st);
                std::vector<bool> one;
                for (const Miller& h : all) {
                    const bool a = test.accessible(h);
                    one.push_back(a);
                    ASSERT_EQ(CHECK_ACCESS(k.st, h, L), a);
                    const auto fast = test.shortcut(h);
                    if (fast != AccessTest::Decision::Unsure) {
                        ASSERT_EQ(fast == AccessTest::Decision::Accessible, a);
                    }
                }
                for (std::size_t i = 0; i < all.size(); i += AccessTest::kBlock) {
                    const int n = static_cast<int>(std::min<std::size_t>(AccessTest::kBlock, all.size() - i));
                    bool out[AccessTest::kBlock];
                    test.accessible_block(all.data() + i, n, out);
                    for (int j = 0; j < n; ++j) ASSERT_EQ(out[j], one[i + static_cast<std::size_t>(j)]);
                }
            }
    }
}

// Equal openings given per side are the one-opening test, bit for bit: the same
// decisions as Psi max itself, also with Psi max on a reflection's beam angle.
TEST(TwoOpenings, EqualSidesAreTheOneOpeningTest) {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        Case k = random_case(rng);
        const float p = round % 3 == 0 ? 90.0f : k.st.SIDES.PSIMAX_SOURCE;
        RunState one = k.st;
        one.SIDES = SidesGroup{};
        one.PARAMS.PSIMAX = p;
        RunState both = k.st;
        both.PARAMS.PSIMAX = 40.0f;
        both.SIDES.PSIMAX_SOURCE = both.SIDES.PSIMAX_DETECTOR = p;
        const AccessTest a(one), b(both);
        EXPECT_FALSE(b.two_sided());
        const float L = AXIS_LENGTH(one);
        for (int h = -7; h <= 7; ++h)
            for (int kk = -7; kk <= 7; ++kk)
                for (int l = -7; l <= 7; ++l) {
                    if (!(h || kk || l)) continue;
                    const Miller m{h, kk, l};
                    ASSERT_EQ(a.accessible(m), b.accessible(m));
                    ASSERT_EQ(CHECK_ACCESS(one, m, L), CHECK_ACCESS(both, m, L));
                }
    }
}

// Reversing the axis swaps the sides: (n, Ps, Pd) and (-n, Pd, Ps) decide alike, and a
// reflection whose incident beam needs the wide side is lost when the sides swap.
TEST(TwoOpenings, ReversedAxisSwapsTheSides) {
    RunState st;
    st.CELL.CELL = {5, 5, 5, 90, 90, 90};
    st.PARAMS.WAVE = 0.7093f;
    st.PARAMS.PSIMAX = 40.0f;
    st.PARAMS.UVW = {0, 0, 1};
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    // (2 0 1): theta about 9.126, tau about 26.565: incident beam 35.69 degrees from
    // the axis, diffracted 17.44. (2 0 -1) the other way round.
    st.SIDES.PSIMAX_SOURCE = 38.0f;
    st.SIDES.PSIMAX_DETECTOR = 20.0f;
    const float L = AXIS_LENGTH(st);
    EXPECT_TRUE(CHECK_ACCESS(st, {2, 0, 1}, L));
    EXPECT_FALSE(CHECK_ACCESS(st, {2, 0, -1}, L));
    EXPECT_TRUE(AccessTest(st).accessible({2, 0, 1}));
    EXPECT_FALSE(AccessTest(st).accessible({2, 0, -1}));
    RunState rev = st;
    rev.PARAMS.UVW = {0, 0, -1};
    std::swap(rev.SIDES.PSIMAX_SOURCE, rev.SIDES.PSIMAX_DETECTOR);
    EXPECT_TRUE(CHECK_ACCESS(rev, {2, 0, 1}, L));
    EXPECT_FALSE(CHECK_ACCESS(rev, {2, 0, -1}, L));
    // Either side too narrow for its beam loses the reflection.
    st.SIDES.PSIMAX_SOURCE = 35.0f;
    EXPECT_FALSE(CHECK_ACCESS(st, {2, 0, 1}, L));
    st.SIDES.PSIMAX_SOURCE = 38.0f;
    st.SIDES.PSIMAX_DETECTOR = 17.0f;
    EXPECT_FALSE(CHECK_ACCESS(st, {2, 0, 1}, L));
}

}  // namespace
}  // namespace zen
