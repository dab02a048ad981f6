// Accessibility of reflections through the cell opening, in both axis modes.
#include <gtest/gtest.h>

#include "run_support.hpp"
#include "support.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "geometry/metric.hpp"
#include "restriction/access.hpp"

namespace zen {
namespace {

using Params = testing_support::RunParameters;
using testing_support::run_state_with_tensors;

constexpr std::array<float, 6> kDefaultCell{5, 5, 5, 90, 90, 90};
constexpr std::array<float, 6> kMonoclinic{5, 6, 7, 90, 100, 90};

// The larger beam angle |theta| + |tau| for a reflection whose cosine to the axis is
// taken as c, from the definitions: tau = 90 - phi, sin(theta) = lambda / 2d.
float beam_angle(const RunState& st, const Miller& IH, float c) {
    const Vec3 H{static_cast<float>(IH[0]), static_cast<float>(IH[1]), static_cast<float>(IH[2])};
    const float tau = 90.0f - 57.295776f * std::acos(c);
    const float theta = 57.295776f * std::asin((st.PARAMS.WAVE * 0.5f) / DSPACE(st, H));
    return std::fabs(theta) + std::fabs(tau);
}

// ---------------------------------------------------------------- AXIS_LENGTH

TEST(AxisLength, DirectAndReciprocalModes) {
    struct Case {
        const char* name;
        Params p;
        float expected;
    };
    const double sin_beta = std::sin(100.0 * 3.14159265358979 / 180.0);
    const Case cases[] = {
        {"cubic direct [001]", {kDefaultCell, 0.7093f, 40, {0, 0, 1}, 0}, 5.0f},
        {"cubic reciprocal (001)", {kDefaultCell, 0.7093f, 40, {0, 0, 1}, 1}, 0.2f},
        {"cubic direct [110]", {kDefaultCell, 0.7093f, 40, {1, 1, 0}, 0}, 5.0f * std::sqrt(2.0f)},
        {"monoclinic direct [001]", {kMonoclinic, 0.7093f, 40, {0, 0, 1}, 0}, 7.0f},
        // |c*| = 1 / (c sin beta)
        {"monoclinic reciprocal (001)",
         {kMonoclinic, 0.7093f, 40, {0, 0, 1}, 1},
         static_cast<float>(1.0 / (7.0 * sin_beta))},
        // any non-zero mode value means reciprocal
        {"monoclinic mode -1", {kMonoclinic, 0.7093f, 40, {0, 0, 1}, -1}, static_cast<float>(1.0 / (7.0 * sin_beta))},
        {"zero axis direct", {kDefaultCell, 0.7093f, 40, {0, 0, 0}, 0}, 0.0f},
        {"zero axis reciprocal", {kDefaultCell, 0.7093f, 40, {0, 0, 0}, 1}, 0.0f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const RunState st = run_state_with_tensors(tc.p);
        EXPECT_FLOAT_EQ(AXIS_LENGTH(st), tc.expected);
    }
}

// ---------------------------------------------------------------- CHECK_ACCESS

struct AccessCase {
    const char* name;
    Params p;
    Miller IH;
    bool accessible;
};

class CheckAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(CheckAccess, Decides) {
    const AccessCase& tc = GetParam();
    const RunState st = run_state_with_tensors(tc.p);
    EXPECT_EQ(CHECK_ACCESS(st, tc.IH, AXIS_LENGTH(st)), tc.accessible);
}

const Params kDefaults{kDefaultCell, 0.7093f, 40, {0, 0, 1}, 0};
const Params kMonoDirect{kMonoclinic, 0.7093f, 40, {0, 0, 1}, 0};
const Params kMonoReciprocal{kMonoclinic, 0.7093f, 40, {0, 0, 1}, 1};

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, CheckAccess,
    ::testing::Values(
        // Default cell, direct axis [001]
        AccessCase{"default_100_perpendicular", kDefaults, {1, 0, 0}, true},
        AccessCase{"default_001_parallel", kDefaults, {0, 0, 1}, false},
        AccessCase{"default_101_tau45", kDefaults, {1, 0, 1}, false},
        AccessCase{"default_201", kDefaults, {2, 0, 1}, true}, AccessCase{"default_111", kDefaults, {1, 1, 1}, false},
        AccessCase{"default_m2_0_m1_friedel_of_201", kDefaults, {-2, 0, -1}, true},
        // Monoclinic: the same components name different axes in the two modes
        AccessCase{"monoclinic_101_direct_axis", kMonoDirect, {1, 0, 1}, true},
        AccessCase{"monoclinic_101_reciprocal_axis", kMonoReciprocal, {1, 0, 1}, false},
        AccessCase{"monoclinic_101_mode_2_is_reciprocal", {kMonoclinic, 0.7093f, 40, {0, 0, 1}, 2}, {1, 0, 1}, false},
        // Parallel to the axis: tau = 90, so 90 + theta must be below PSIMAX
        AccessCase{"parallel_psimax_90", {kDefaultCell, 0.7093f, 90, {0, 0, 1}, 0}, {0, 0, 1}, false},
        AccessCase{"parallel_psimax_95", {kDefaultCell, 0.7093f, 95, {0, 0, 1}, 0}, {0, 0, 1}, true},
        AccessCase{"antiparallel_psimax_95", {kDefaultCell, 0.7093f, 95, {0, 0, 1}, 0}, {0, 0, -1}, true},
        AccessCase{"parallel_reciprocal_axis_psimax_95", {kDefaultCell, 0.7093f, 95, {0, 0, 2}, 1}, {0, 0, 1}, true},
        AccessCase{"parallel_003_theta_12_psimax_95", {kDefaultCell, 0.7093f, 95, {0, 0, 2}, 1}, {0, 0, 3}, false},
        // lambda / 2d > 1: Bragg's law has no solution
        AccessCase{"wave_9_reaches_d_5", {kDefaultCell, 9.0f, 90, {0, 0, 1}, 0}, {1, 0, 0}, true},
        AccessCase{"wave_11_beyond_d_5", {kDefaultCell, 11.0f, 90, {0, 0, 1}, 0}, {1, 0, 0}, false},
        // A negative wavelength gives a negative theta: then the second beam angle
        // theta - tau can leave the cone on the negative side.
        AccessCase{"negative_wave_parallel", {kDefaultCell, -0.7093f, 90, {0, 0, 1}, 0}, {0, 0, 1}, false},
        AccessCase{"negative_wave_antiparallel", {kDefaultCell, -0.7093f, 90, {0, 0, 1}, 0}, {0, 0, -1}, false},
        AccessCase{"negative_wave_perpendicular", {kDefaultCell, -0.7093f, 40, {0, 0, 1}, 0}, {1, 0, 0}, true},
        // Impossible cell (all angles 150): squared lengths negative, NaN throughout
        AccessCase{"impossible_cell", {{1, 1, 1, 150, 150, 150}, 0.7093f, 90, {0, 0, 1}, 0}, {1, 1, 1}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CheckAccessGeometry, PerpendicularReflectionNeedsThetaBelowPsimax) {
    // (h00) against the axis [001]: c = 0 and tau = 0 (to rounding), so the only
    // condition is theta < PSIMAX. The boundary is the beam angle itself.
    RunState st = run_state_with_tensors(kDefaults);
    for (int h = 1; h <= 6; ++h) {
        const Miller IH{h, 0, 0};
        const float edge = beam_angle(st, IH, 0.0f);
        SCOPED_TRACE(::testing::Message() << "h = " << h << ", beam angle " << edge);
        st.PARAMS.PSIMAX = std::nextafter(edge, 1000.0f);
        EXPECT_TRUE(CHECK_ACCESS(st, IH, AXIS_LENGTH(st)));
        // Exactly equal to PSIMAX is outside the strict cone.
        st.PARAMS.PSIMAX = edge;
        EXPECT_FALSE(CHECK_ACCESS(st, IH, AXIS_LENGTH(st)));
    }
}

TEST(CheckAccessGeometry, BeamAngleExactlyPsimaxIsInaccessible) {
    // A general reflection with both tau and theta non-zero.
    RunState st = run_state_with_tensors(kDefaults);
    const Miller IH{2, 0, 1};
    const float L = AXIS_LENGTH(st);
    const float c = (1.0f * DSPACE(st, {2, 0, 1})) / L;  // S = l * W = 1
    const float edge = beam_angle(st, IH, c);
    st.PARAMS.PSIMAX = edge;
    EXPECT_FALSE(CHECK_ACCESS(st, IH, L)) << edge;
    st.PARAMS.PSIMAX = std::nextafter(edge, 1000.0f);
    EXPECT_TRUE(CHECK_ACCESS(st, IH, L)) << edge;
}

TEST(CheckAccessGeometry, CosineJustBeyondOneIsClampedFurtherIsRefused) {
    // The axis length L is the pass's own value; shrinking it pushes the cosine of a
    // reflection parallel to the axis past 1. With PSIMAX 100 a parallel reflection
    // (tau = +-90, theta about 4) is accessible, so only the tolerance decides.
    struct Case {
        const char* name;
        Miller IH;
        float shrink;
        bool accessible;
    };
    const Case cases[] = {
        {"c = 1.002 clamped to 1", {0, 0, 1}, 1.002f, true}, {"c = -1.002 clamped to -1", {0, 0, -1}, 1.002f, true},
        {"c = 1.0029 clamped", {0, 0, 1}, 1.0029f, true},    {"c = 1.004 refused", {0, 0, 1}, 1.004f, false},
        {"c = -1.004 refused", {0, 0, -1}, 1.004f, false},   {"c = 2 refused", {0, 0, 2}, 2.0f, false},
    };
    const RunState st = run_state_with_tensors({kDefaultCell, 0.7093f, 100, {0, 0, 1}, 0});
    const float L = AXIS_LENGTH(st);
    ASSERT_EQ(L, 5.0f);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(CHECK_ACCESS(st, tc.IH, L / tc.shrink), tc.accessible);
    }
}

TEST(CheckAccessGeometry, ZeroAxisMakesEveryReflectionInaccessible) {
    for (int mode : {0, 1}) {
        const RunState st = run_state_with_tensors({kDefaultCell, 0.7093f, 90, {0, 0, 0}, mode});
        const float L = AXIS_LENGTH(st);
        EXPECT_EQ(L, 0.0f);
        int accessible = 0;
        for (int h = -3; h <= 3; ++h)
            for (int k = -3; k <= 3; ++k)
                for (int l = -3; l <= 3; ++l)
                    if ((h | k | l) != 0 && CHECK_ACCESS(st, {h, k, l}, L)) ++accessible;
        EXPECT_EQ(accessible, 0) << "mode " << mode;
    }
}

TEST(CheckAccessGeometry, FriedelMateAndReversedAxisDecideAlike) {
    // Negating the reflection or the axis swaps the two beam angles; away from the
    // boundary the decision is the same. A triclinic cell and an oblique axis make
    // every sign matter.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const Params p{{6.1f, 7.3f, 8.9f, 83, 97, 104}, 0.7093f, 38, {1, -2, 3}, mode};
        Params reversed = p;
        reversed.uvw = {-1, 2, -3};
        const RunState st = run_state_with_tensors(p);
        const RunState rev = run_state_with_tensors(reversed);
        const float L = AXIS_LENGTH(st);
        int accessible = 0;
        int inaccessible = 0;
        for (int h = -8; h <= 8; ++h) {
            for (int k = -8; k <= 8; ++k) {
                for (int l = -8; l <= 8; ++l) {
                    if ((h | k | l) == 0) continue;
                    const bool a = CHECK_ACCESS(st, {h, k, l}, L);
                    EXPECT_EQ(a, CHECK_ACCESS(st, {-h, -k, -l}, L)) << h << " " << k << " " << l;
                    EXPECT_EQ(a, CHECK_ACCESS(rev, {h, k, l}, AXIS_LENGTH(rev))) << h << " " << k << " " << l;
                    (a ? accessible : inaccessible)++;
                }
            }
        }
        // Both outcomes occur, so the comparison above is not vacuous.
        EXPECT_GT(accessible, 100);
        EXPECT_GT(inaccessible, 100);
    }
}

TEST(CheckAccessGeometry, NaNParametersMakeReflectionsInaccessible) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Params p;
    };
    const Case cases[] = {
        {"NaN wavelength", {kDefaultCell, nan, 90, {0, 0, 1}, 0}},
        {"NaN psimax", {kDefaultCell, 0.7093f, nan, {0, 0, 1}, 0}},
        {"NaN axis component", {kDefaultCell, 0.7093f, 90, {0, nan, 1}, 0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const RunState st = run_state_with_tensors(tc.p);
        EXPECT_FALSE(CHECK_ACCESS(st, {1, 0, 0}, AXIS_LENGTH(st)));
    }
}

}  // namespace
}  // namespace zen
