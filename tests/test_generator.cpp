// The generated reflection set: its limits, order, content and refusals.
#include <gtest/gtest.h>

#include "run_support.hpp"
#include "support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "generator/candidate_walk.hpp"
#include "generator/generator.hpp"
#include "geometry/metric.hpp"

namespace zen {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The cell, wavelength and Psi max of a generated set (the axis plays no part).
using GenParams = testing_support::RunParameters;

const GenParams kDefaults{{5, 5, 5, 90, 90, 90}, 0.7093f, 40};

// A run state with its tensors formed and the generator armed.
RunState armed(const GenParams& s) {
    RunState st = testing_support::run_state_with_tensors(s);
    EXPECT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    return st;
}

// Every reflection up to the end, guarded against a walk that never ends.
std::vector<Miller> walk(RunState& st) {
    std::vector<Miller> out;
    const long long cube = 2LL * st.DUMMY.HMAX + 1;
    for (long long n = 0; n <= cube * cube * cube; ++n) {
        Miller IH{};
        int IEND = -1;
        GET_NEXT_DATA(st, IH, IEND);
        if (IEND == 1) return out;
        EXPECT_EQ(IEND, 0);
        out.push_back(IH);
    }
    ADD_FAILURE() << "more reflections than candidates";
    return out;
}

std::string str(const Miller& m) {
    return std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]);
}

// The selection written out candidate by candidate through DSPACE itself: d below
// lambda/2 is skipped, then 2theta above TTHMAX; a NaN passes both tests.
std::vector<Miller> reference_walk(const RunState& st) {
    std::vector<Miller> out;
    const int n = st.DUMMY.HMAX;
    const float half = st.PARAMS.WAVE * 0.5f;
    for (int h = -n; h <= n; ++h) {
        for (int k = -n; k <= n; ++k) {
            for (int l = -n; l <= n; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const float d = DSPACE(st, {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
                if (d < half) continue;
                const float tth = (57.295776f + 57.295776f) * std::asin(half / d);
                if (tth > st.DUMMY.TTHMAX) continue;
                out.push_back({h, k, l});
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- set-up

TEST(SetGenerateData, DefaultParameters) {
    RunState st = armed(kDefaults);
    EXPECT_EQ(st.DUMMY.TTHMAX, 80.0f);
    EXPECT_EQ(st.DUMMY.HMAX, 11);  // (2.5 * 5 * sin 40) / 0.7093 = 11.33
    EXPECT_EQ(st.DUMMY.IGENSTART, 0);
}

TEST(SetGenerateData, LimitFollowsTheLargestEdge) {
    struct Case {
        const char* name;
        std::array<float, 3> edges;
        int hmax;
    };
    // psimax 90: sin = 1; wave 1.25: the quotient is exactly 2 * largest edge.
    const Case cases[] = {
        {"a largest", {10, 5, 5}, 20},
        {"b largest", {5, 10, 5}, 20},
        {"c largest", {5, 5, 10}, 20},
        {"c over b over a", {3, 4, 5.2f}, 10},
        {"NaN a replaces nothing", {kNaN, 4, 5.2f}, 0},  // a stays NaN: refused below
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        RunState st;
        st.CELL.CELL = {tc.edges[0], tc.edges[1], tc.edges[2], 90, 90, 90};
        st.PARAMS.WAVE = 1.25f;
        st.PARAMS.PSIMAX = 90;
        const GenerateStatus status = SET_GENERATE_DATA(st);
        if (std::isnan(tc.edges[0])) {
            EXPECT_EQ(status, GenerateStatus::CubeTooLarge);
        } else {
            EXPECT_EQ(status, GenerateStatus::Ok);
        }
        EXPECT_EQ(st.DUMMY.HMAX, tc.hmax);
    }
}

struct RefusalCase {
    const char* name;
    std::array<float, 3> edges;
    float wave;
    float psimax;
    GenerateStatus status;
    int hmax;
};

class SetGenerateDataStatus : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SetGenerateDataStatus, RefusesWhatCannotBeWalked) {
    const RefusalCase& tc = GetParam();
    RunState st;
    st.CELL.CELL = {tc.edges[0], tc.edges[1], tc.edges[2], 90, 90, 90};
    st.PARAMS.WAVE = tc.wave;
    st.PARAMS.PSIMAX = tc.psimax;
    st.DUMMY.HMAX = 77;  // left from an earlier run
    st.DUMMY.IGENSTART = 1;
    EXPECT_EQ(SET_GENERATE_DATA(st), tc.status);
    EXPECT_EQ(st.DUMMY.HMAX, tc.hmax);
    EXPECT_EQ(st.DUMMY.IGENSTART, 0);
    const std::string message = generate_status_message(tc.status);
    if (tc.status == GenerateStatus::Ok) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_FALSE(message.empty());
        EXPECT_LE(message.size(), 80u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetGenerateDataStatus,
    ::testing::Values(RefusalCase{"wave_zero", {5, 5, 5}, 0.0f, 40, GenerateStatus::BadWavelength, 0},
                      RefusalCase{"wave_negative_zero", {5, 5, 5}, -0.0f, 40, GenerateStatus::BadWavelength, 0},
                      RefusalCase{"wave_negative", {5, 5, 5}, -0.7093f, 40, GenerateStatus::BadWavelength, 0},
                      RefusalCase{"wave_nan", {5, 5, 5}, kNaN, 40, GenerateStatus::BadWavelength, 0},
                      RefusalCase{
                          "wave_tiny_quotient_infinite", {5, 5, 5}, 1e-38f, 40, GenerateStatus::CubeTooLarge, 0},
                      RefusalCase{"huge_cell", {1e6f, 5, 5}, 0.7093f, 40, GenerateStatus::CubeTooLarge, 0},
                      RefusalCase{"infinite_edge", {5, kInf, 5}, 0.7093f, 40, GenerateStatus::CubeTooLarge, 0},
                      RefusalCase{"nan_psimax", {5, 5, 5}, 0.7093f, kNaN, GenerateStatus::CubeTooLarge, 0},
                      RefusalCase{"negative_psimax", {5, 5, 5}, 0.7093f, -10, GenerateStatus::CubeTooLarge, 0},
                      // quotient = 2 * edge with psimax 90 and wave 1.25
                      RefusalCase{"quotient_exactly_2000", {1000, 5, 5}, 1.25f, 90, GenerateStatus::Ok, 2000},
                      RefusalCase{"quotient_2001", {1000.5f, 5, 5}, 1.25f, 90, GenerateStatus::CubeTooLarge, 0},
                      RefusalCase{"wave_positive_infinite", {5, 5, 5}, kInf, 40, GenerateStatus::Ok, 0},
                      RefusalCase{"defaults", {5, 5, 5}, 0.7093f, 40, GenerateStatus::Ok, 11}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SetGenerateData, StatusMessagesAreDistinctUpperCaseLines) {
    const std::string bad = generate_status_message(GenerateStatus::BadWavelength);
    const std::string large = generate_status_message(GenerateStatus::CubeTooLarge);
    EXPECT_NE(bad, large);
    for (const std::string& m : {bad, large}) {
        SCOPED_TRACE(m);
        EXPECT_LE(m.size(), 80u);
        for (char ch : m) EXPECT_FALSE(ch >= 'a' && ch <= 'z');
    }
    EXPECT_STREQ(generate_status_message(GenerateStatus::Ok), "");
}

// ---------------------------------------------------------------- the walk

TEST(GetNextData, DefaultParametersGiveTheSphereOfRadiusSquared82) {
    RunState st = armed(kDefaults);
    const std::vector<Miller> got = walk(st);

    // For the cubic 5 A cell 2theta <= 80 means h^2 + k^2 + l^2 <= 82, in cube order.
    std::vector<Miller> expected;
    for (int h = -11; h <= 11; ++h)
        for (int k = -11; k <= 11; ++k)
            for (int l = -11; l <= 11; ++l) {
                const int r2 = h * h + k * k + l * l;
                if (r2 > 0 && r2 <= 82) expected.push_back({h, k, l});
            }
    ASSERT_EQ(got.size(), 3118u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.front(), (Miller{-9, -1, 0}));
    EXPECT_EQ(got.back(), (Miller{9, 1, 0}));

    // After the end the cursor stands one past the cube and the state says "under way".
    EXPECT_EQ(st.generator_cursor.h, 12);
    EXPECT_EQ(st.generator_cursor.k, -11);
    EXPECT_EQ(st.generator_cursor.l, -11);
    EXPECT_EQ(st.DUMMY.IGENSTART, 1);
}

TEST(GetNextData, EndLeavesTheIndicesAsTheyWere) {
    RunState st = armed({{5, 5, 5, 90, 90, 90}, 0.7093f, 0});
    EXPECT_EQ(st.DUMMY.TTHMAX, 0.0f);
    EXPECT_EQ(st.DUMMY.HMAX, 0);
    // Psi max 0: only 0 0 0 is in the cube; it is skipped and the end follows at once.
    Miller IH{4, 5, 6};
    int IEND = 0;
    GET_NEXT_DATA(st, IH, IEND);
    EXPECT_EQ(IEND, 1);
    EXPECT_EQ(IH, (Miller{4, 5, 6}));
}

TEST(GetNextData, SetUpRestartsTheCubeFromItsCorner) {
    RunState st = armed(kDefaults);
    Miller IH{};
    int IEND = 0;
    for (int n = 0; n < 5; ++n) GET_NEXT_DATA(st, IH, IEND);
    ASSERT_EQ(IEND, 0);
    // A new Run in the middle of a walk: the set-up alone resets it.
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    const std::vector<Miller> again = walk(st);
    ASSERT_EQ(again.size(), 3118u);
    EXPECT_EQ(again.front(), (Miller{-9, -1, 0}));
    // And once more after a completed walk.
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    EXPECT_EQ(walk(st), again);
}

TEST(GetNextData, CornerIsTheFirstCandidateAndLRunsFastest) {
    // A small cube in which every candidate passes (Psi max 90, d >= 1.4 > lambda/2).
    RunState st = armed({{5, 5, 5, 90, 90, 90}, 0.7093f, 90});
    st.DUMMY.HMAX = 2;
    const std::vector<Miller> got = walk(st);
    ASSERT_EQ(got.size(), 5u * 5u * 5u - 1u);
    EXPECT_EQ(got.front(), (Miller{-2, -2, -2}));
    EXPECT_EQ(got[1], (Miller{-2, -2, -1}));
    EXPECT_EQ(got[5], (Miller{-2, -1, -2}));
    EXPECT_EQ(got[25], (Miller{-1, -2, -2}));
    EXPECT_EQ(got[61], (Miller{0, 0, -1}));
    EXPECT_EQ(got[62], (Miller{0, 0, 1}));  // 0 0 0 skipped
    EXPECT_EQ(got.back(), (Miller{2, 2, 2}));
}

TEST(GetNextData, MatchesTheSelectionThroughDspace) {
    // Triclinic cells and odd parameters: the walk must take exactly the candidates
    // that DSPACE and the 2theta test take, bit for bit, in cube order.
    const GenParams cases[] = {
        {{6.1f, 7.3f, 8.9f, 83, 97, 104}, 0.7093f, 38},
        {{3.97f, 11.4f, 5.02f, 91.3f, 117.8f, 88.1f}, 0.5594f, 42.5f},
        {{12.3f, 4.4f, 7.7f, 71, 66, 59}, 1.5406f, 70},
        {{4.2f, 4.2f, 15.1f, 90, 90, 120}, 0.4133f, 33.3f},
        {{5, 5, 5, 90, 90, 90}, 0.7093f, 90},
        {{5, 5, 5, 90, 90, 90}, 2.2897f, 120},  // every candidate within the d limit
    };
    for (const GenParams& s : cases) {
        SCOPED_TRACE(::testing::Message() << "cell " << s.cell[0] << " wave " << s.wave << " psimax " << s.psimax);
        RunState st = armed(s);
        const std::vector<Miller> expected = reference_walk(st);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(walk(st), expected);
    }
}

TEST(GetNextData, TwoThetaEqualToTheLimitIsDelivered) {
    RunState st = armed(kDefaults);
    // 2theta of (3 2 1) as the walk forms it; a Psi max of exactly half of it gives a
    // TTHMAX equal to it.
    const float half = st.PARAMS.WAVE * 0.5f;
    const float tth = (57.295776f + 57.295776f) * std::asin(half / DSPACE(st, {3, 2, 1}));
    const auto delivered = [&](float psimax) {
        st.PARAMS.PSIMAX = psimax;
        EXPECT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
        const std::vector<Miller> all = walk(st);
        return std::set<Miller>(all.begin(), all.end()).count({3, 2, 1}) == 1;
    };
    EXPECT_TRUE(delivered(tth * 0.5f));
    EXPECT_EQ(st.DUMMY.TTHMAX, tth);
    EXPECT_FALSE(delivered(std::nextafter(tth * 0.5f, 0.0f)));
}

TEST(GetNextData, DEqualToHalfTheWavelengthNeedsPsimax90) {
    // lambda = 2 d(100): the six (100) reflections have 2theta = 180 exactly.
    RunState st = armed(kDefaults);
    const float d100 = DSPACE(st, {1, 0, 0});
    const auto walk_with = [&](float psimax) {
        st.PARAMS.WAVE = d100 + d100;
        st.PARAMS.PSIMAX = psimax;
        EXPECT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
        EXPECT_EQ(st.DUMMY.HMAX, 1);
        return walk(st);
    };
    const std::vector<Miller> axial = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    EXPECT_EQ(walk_with(90.0f), axial);   // 2theta 180 is not above TTHMAX 180
    EXPECT_EQ(walk_with(120.0f), axial);  // beyond 90 only the d test limits
    EXPECT_TRUE(walk_with(89.99f).empty());
}

TEST(GetNextData, SpacingIsExactlyThatOfDspace) {
    // With lambda = 2 d(hkl) the candidate sits exactly on the d limit: delivered
    // (2theta = 180, Psi max 90), and skipped once lambda is one unit in the last
    // place larger. A spacing that differed from DSPACE by one unit in either
    // direction would flip one of the two.
    RunState st = armed({{6.1f, 7.3f, 8.9f, 83, 97, 104}, 0.7093f, 90});
    const auto delivers = [&](const Miller& target, float wave) {
        st.PARAMS.WAVE = wave;
        EXPECT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
        EXPECT_GE(st.DUMMY.HMAX, std::max({std::abs(target[0]), std::abs(target[1]), std::abs(target[2])}));
        // The walk comes in cube order: stop at the target or past it.
        Miller IH{};
        int IEND = 0;
        for (;;) {
            GET_NEXT_DATA(st, IH, IEND);
            if (IEND == 1 || IH >= target) return IEND == 0 && IH == target;
        }
    };
    for (int h = -3; h <= 3; ++h) {
        for (int k = -3; k <= 3; ++k) {
            for (int l = -3; l <= 3; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const Miller target{h, k, l};
                const float d = DSPACE(st, {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
                SCOPED_TRACE(str(target));
                EXPECT_TRUE(delivers(target, d + d));
                EXPECT_FALSE(delivers(target, std::nextafter(d + d, 100.0f)));
            }
        }
    }
}

TEST(GetNextData, NaNSpacingPassesBothTests) {
    // A NaN angle leaves NaNs in GSTAR: d and 2theta are NaN, neither "less" nor
    // "greater", so every candidate but 0 0 0 is delivered.
    RunState st = armed({{2, 2, 2, 90, kNaN, 90}, 1.25f, 40});
    const int n = st.DUMMY.HMAX;
    ASSERT_GT(n, 0);
    const size_t side = static_cast<size_t>(2 * n + 1);
    EXPECT_EQ(walk(st).size(), side * side * side - 1);
}

// The band outside which the arc sine is skipped: a sin(theta) below it gives a 2theta
// within the limit, one above it a 2theta beyond. The generator keeps the band between
// calls; it must be the band of the limit asked for, also when limits alternate.
TEST(GetNextData, SineBandBracketsTheLimitItIsAskedFor) {
    const float two_deg = 57.295776f + 57.295776f;
    for (float tth : {80.0f, 12.5f, 80.0f, 179.99f, 0.5f, 12.5f, 80.0f}) {
        SCOPED_TRACE(::testing::Message() << "2theta limit " << tth);
        const generator_detail::SineBand b = generator_detail::sine_band(tth);
        const double s_limit = std::sin(static_cast<double>(tth) / (2.0 * 57.295776));
        EXPECT_LE(b.sin_below, s_limit);
        EXPECT_GE(b.sin_above, s_limit);
        EXPECT_LT(b.sin_above - b.sin_below, 1e-4);
        // The floats just outside the band, on each side.
        float s = std::nextafter(b.below_f, 0.0f);
        for (int n = 0; n < 1000; ++n, s = std::nextafter(s, 0.0f)) EXPECT_LE(two_deg * std::asin(s), tth) << s;
        s = std::nextafter(b.above_f, 2.0f);
        for (int n = 0; n < 1000 && s <= 1.0f; ++n, s = std::nextafter(s, 2.0f))
            EXPECT_GT(two_deg * std::asin(s), tth) << s;
    }
    // No limit to compare with: every candidate goes to the arc sine.
    const generator_detail::SineBand none = generator_detail::sine_band(kNaN);
    EXPECT_EQ(none.below_f, -kInf);
    EXPECT_EQ(none.above_f, kInf);
}

TEST(GetNextData, FriedelPairsAreBothDelivered) {
    RunState st = armed({{6.1f, 7.3f, 8.9f, 83, 97, 104}, 0.7093f, 38});
    const std::vector<Miller> got = walk(st);
    ASSERT_GT(got.size(), 1000u);
    const std::set<Miller> all(got.begin(), got.end());
    EXPECT_EQ(all.size(), got.size());
    for (const Miller& m : got) {
        EXPECT_EQ(all.count({-m[0], -m[1], -m[2]}), 1u) << str(m);
        EXPECT_NE(m, (Miller{0, 0, 0}));
    }
}

}  // namespace
}  // namespace zen
