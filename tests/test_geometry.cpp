// Metric tensors, the 3x3 inversion and the lattice measures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/metric.hpp"
#include "run/run.hpp"
#include "run_support.hpp"
#include "state/angles.hpp"

namespace zen {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Element (row i, column j), 1-based, of a column-order matrix.
constexpr int at(int i, int j) { return (j - 1) * 3 + (i - 1); }

bool same_bits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// The degree constants, bit for bit as every site had them before they were shared:
// the float literals of the restriction's arithmetic (the float nearest 180/pi would be
// 0x42652EE1), and pi/180 and 180/pi rounded once in double precision.
static_assert(std::bit_cast<std::uint32_t>(kRadPerDeg) == 0x3C8EFA35u);
static_assert(std::bit_cast<std::uint32_t>(kDegPerRad) == 0x42652EE0u);
static_assert(std::bit_cast<std::uint64_t>(kRadiansPerDegree) == 0x3F91DF46A2529D39u);
static_assert(std::bit_cast<std::uint64_t>(kDegreesPerRadian) == 0x404CA5DC1A63C1F8u);
static_assert(kRadiansPerDegree == std::numbers::pi / 180.0 && kDegreesPerRadian == 180.0 / std::numbers::pi);

// Records what a program shows before it ends on a singular cell.
struct RecordingStop {
    std::vector<std::string> lines;
    int calls = 0;
};

// METRIC_TENSOR, with the two lines of a refusal recorded as the programs say them.
int metric_tensor(RunState& st, RecordingStop& stop) {
    float det = 0.0f;
    const int result = METRIC_TENSOR(st, det);
    if (result != 0) {
        stop.lines.push_back(singular_cell_line1(det));
        stop.lines.emplace_back(kProgramHalted);
        ++stop.calls;
    }
    return result;
}

using testing_support::cell_state;

void expect_exactly_symmetric(const Mat3& M, const char* name) {
    SCOPED_TRACE(name);
    for (int i = 1; i <= 3; ++i) {
        for (int j = i + 1; j <= 3; ++j) {
            EXPECT_TRUE(same_bits(M[at(i, j)], M[at(j, i)])) << "(" << i << "," << j << ")";
        }
    }
}

// ---------------------------------------------------------------- METRIC_TENSOR

TEST(MetricTensor, CubicTenAngstromCell) {
    RunState st = cell_state({10, 10, 10, 90, 90, 90});
    RecordingStop stop;
    ASSERT_EQ(metric_tensor(st, stop), 0);
    EXPECT_EQ(stop.calls, 0);

    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(st.CELL.G[at(i, i)], 100.0f);
        EXPECT_FLOAT_EQ(st.CELL.GSTAR[at(i, i)], 0.01f);
        for (int j = 1; j <= 3; ++j) {
            if (i == j) continue;
            // cos of the single-precision radian value of 90 degrees is not zero, and
            // nothing sets it to zero.
            EXPECT_FLOAT_EQ(st.CELL.G[at(i, j)], -4.371139e-6f) << i << "," << j;
            EXPECT_FLOAT_EQ(st.CELL.GSTAR[at(i, j)], 4.371139e-10f) << i << "," << j;
        }
    }
    expect_exactly_symmetric(st.CELL.G, "G");
    expect_exactly_symmetric(st.CELL.GSTAR, "GSTAR");

    EXPECT_FLOAT_EQ(DSPACE(st, {1, 0, 0}), 10.0f);
    EXPECT_FLOAT_EQ(DSPACE(st, {0, 2, 0}), 5.0f);
    EXPECT_EQ(RLENGTH(st, {1, 0, 0}), 10.0f);
    EXPECT_EQ(RLENGTH(st, {0, 0, 3}), 30.0f);
}

TEST(MetricTensor, TriclinicEntriesMultiplyTheEdgesFirstAndStaySymmetric) {
    // Values for which (a*b)*cos and a*(b*cos) round differently in single precision.
    const float a = 3.3f, b = 7.1f, c = 11.7f;
    RunState st = cell_state({a, b, c, 81.0f, 104.5f, 67.3f});
    RecordingStop stop;
    ASSERT_EQ(metric_tensor(st, stop), 0);

    const float cos_gamma = std::cos(0.017453292f * 67.3f);
    ASSERT_NE((a * b) * cos_gamma, a * (b * cos_gamma)) << "case does not tell the two orders apart";
    EXPECT_TRUE(same_bits(st.CELL.G[at(1, 2)], (a * b) * cos_gamma));
    EXPECT_EQ(st.CELL.G[at(1, 1)], a * a);
    EXPECT_EQ(st.CELL.G[at(3, 3)], c * c);

    expect_exactly_symmetric(st.CELL.G, "G");
    expect_exactly_symmetric(st.CELL.GSTAR, "GSTAR");

    // GSTAR is the inverse of G: G * GSTAR is the identity to single precision.
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            double sum = 0.0;
            for (int n = 1; n <= 3; ++n) {
                sum += static_cast<double>(st.CELL.G[at(i, n)]) * static_cast<double>(st.CELL.GSTAR[at(n, j)]);
            }
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
        }
    }
}

struct SingularCase {
    const char* name;
    float edge;
    bool refused;
};

class MetricTensorThreshold : public ::testing::TestWithParam<SingularCase> {};

TEST_P(MetricTensorThreshold, RefusesOnlyCellsBelowTheDeterminantThreshold) {
    const SingularCase& tc = GetParam();
    RunState st = cell_state({tc.edge, tc.edge, tc.edge, 90, 90, 90});
    RecordingStop stop;
    const int result = metric_tensor(st, stop);
    if (tc.refused) {
        EXPECT_EQ(result, 1);
        ASSERT_EQ(stop.calls, 1);
        ASSERT_EQ(stop.lines.size(), 2u);
        // The refused determinant is reported as 0, so it always shows as 0.0000.
        EXPECT_EQ(stop.lines[0], "   Determinant of Metric tensor =     0.0000");
        EXPECT_EQ(stop.lines[1], "   Program halted");
        for (float v : st.CELL.GSTAR) EXPECT_EQ(v, 0.0f);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(stop.calls, 0);
        EXPECT_GT(st.CELL.GSTAR[0], 0.0f);
    }
    // The cell's own metric, without a run state: the same decision and tensors.
    const CellMetric m = cell_metric(st.CELL.CELL);
    EXPECT_EQ(m.singular, tc.refused);
    if (tc.refused)
        EXPECT_EQ(m.determinant, 0.0f);
    else
        EXPECT_GT(m.determinant, 0.0f);
    for (int n = 0; n < 9; ++n) {
        EXPECT_TRUE(same_bits(m.G[n], st.CELL.G[n])) << "G " << n;
        EXPECT_TRUE(same_bits(m.GSTAR[n], st.CELL.GSTAR[n])) << "GSTAR " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, MetricTensorThreshold,
                         ::testing::Values(SingularCase{"edge_0_05", 0.05f, true},
                                           SingularCase{"edge_0_07", 0.07f, false},
                                           SingularCase{"edge_0_0681_just_below", 0.0681f, true},
                                           SingularCase{"edge_0_0682_just_above", 0.0682f, false},
                                           SingularCase{"zero_cell", 0.0f, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MetricTensor, NegativeAndNaNDeterminantsAreNotRefused) {
    struct Case {
        const char* name;
        RunState st;
    };
    // All angles 150: det G = (1-c)^2 (1+2c) with c = cos 150 < -1/2, about -2.5.
    std::vector<Case> cases = {{"all angles 150", cell_state({1, 1, 1, 150, 150, 150})},
                               {"NaN angle", cell_state({5, 5, 5, 90, kNaN, 90})}};
    for (Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        RecordingStop stop;
        EXPECT_EQ(metric_tensor(tc.st, stop), 0);
        EXPECT_EQ(stop.calls, 0);
    }
    // Not positive definite: the squared lengths are negative, their roots NaN.
    const RunState& bad = cases[0].st;
    EXPECT_TRUE(std::isnan(DSPACE(bad, {1, 1, 1})));
    EXPECT_TRUE(std::isnan(RLENGTH(bad, {1, 1, 1})));
    // A NaN among the parameters leaves NaNs in GSTAR.
    EXPECT_TRUE(std::isnan(cases[1].st.CELL.GSTAR[at(1, 1)]));
}

TEST(MetricTensor, SingularCellLineShowsTheDeterminantInTenColumns) {
    EXPECT_EQ(singular_cell_line1(0.0f), "   Determinant of Metric tensor =     0.0000");
    EXPECT_EQ(singular_cell_line1(-12.5f), "   Determinant of Metric tensor =   -12.5000");
}

// ---------------------------------------------------------------- MINV3 / MINV38

Mat3 diagonal(float a, float b, float c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

TEST(Minv3, DeterminantEqualToTheThresholdIsAccepted) {
    // det = 1.0E-7f * 1 * 1 exactly in double: equal to the widened threshold.
    Mat3 B{};
    float D = -1;
    int IERR = -1;
    MINV3(diagonal(kMinDeterminant, 1, 1), B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(D, kMinDeterminant);
    EXPECT_EQ(B[at(1, 1)], static_cast<float>(1.0 / static_cast<double>(kMinDeterminant)));
    EXPECT_EQ(B[at(2, 2)], 1.0f);

    // One unit in the last place below it is refused.
    const float below = std::nextafter(kMinDeterminant, 0.0f);
    MINV3(diagonal(below, 1, 1), B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 1);
    // So is its negative: the magnitude is compared.
    MINV3(diagonal(-below, 1, 1), B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 1);
    // A negative determinant of sufficient magnitude is inverted.
    MINV3(diagonal(-kMinDeterminant, 1, 1), B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(D, -kMinDeterminant);
}

TEST(Minv3, RefusedMatrixGivesZerosAndFlag) {
    // Rank two: the third row is the sum of the first two.
    const Mat3 A{1, 4, 5, 2, 5, 7, 3, 6, 9};
    Mat3 B;
    B.fill(42.0f);
    float D = 42.0f;
    int IERR = 0;
    MINV3(A, B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 1);
    EXPECT_EQ(D, 0.0f);
    for (float v : B) EXPECT_EQ(v, 0.0f);
}

TEST(Minv3, NonSymmetricMatrixIsInvertedWithTheRightOrientation) {
    // Rows (1 2 0), (0 1 0), (0 0 1) in column order.
    const Mat3 A{1, 0, 0, 2, 1, 0, 0, 0, 1};
    Mat3 B{};
    float D = 0;
    int IERR = 1;
    MINV3(A, B, kMinDeterminant, D, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(D, 1.0f);
    const Mat3 expected{1, 0, 0, -2, 1, 0, 0, 0, 1};  // rows (1 -2 0), (0 1 0), (0 0 1)
    for (int n = 0; n < 9; ++n) EXPECT_EQ(B[n], expected[n]) << "element " << n;

    // A full non-symmetric matrix: A * B is the identity.
    const Mat3 F{2, -1, 3, 0.5f, 4, 1, -2, 1, 5};
    MINV3(F, B, kMinDeterminant, D, IERR);
    ASSERT_EQ(IERR, 0);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            double sum = 0.0;
            for (int n = 1; n <= 3; ++n) {
                sum += static_cast<double>(F[at(i, n)]) * static_cast<double>(B[at(n, j)]);
            }
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
        }
    }
}

TEST(Minv3, WorksInDoublePrecision) {
    // det = (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24. In single precision the square rounds
    // (a tie, to even) to 1 + 2^-11 and the determinant would come out as 2^-11.
    const float e = 1.0f + std::ldexp(1.0f, -12);
    const Mat3 A{e, 1, 0, 1, e, 0, 0, 0, 1};
    Mat3 B{};
    float D = 0;
    int IERR = 1;
    MINV3(A, B, kMinDeterminant, D, IERR);
    ASSERT_EQ(IERR, 0);
    EXPECT_EQ(D, std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
}

TEST(Minv38, DoubleEntryReportsDeterminantAndInverse) {
    const Mat3d A{4, 0, 0, 0, 2, 0, 0, 0, 0.5};
    Mat3d B{};
    double D = 0;
    int IERR = 1;
    MINV38(A, B, 1e-7, D, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_EQ(D, 4.0);
    EXPECT_EQ(B[at(1, 1)], 0.25);
    EXPECT_EQ(B[at(2, 2)], 0.5);
    EXPECT_EQ(B[at(3, 3)], 2.0);

    // NaN determinant: not refused, NaNs come out.
    const Mat3d N{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 1, 0, 0, 0, 1};
    MINV38(N, B, 1e-7, D, IERR);
    EXPECT_EQ(IERR, 0);
    EXPECT_TRUE(std::isnan(D));
}

// ---------------------------------------------------------------- lattice measures

TEST(LatticeMeasures, ZeroVectors) {
    // Cells whose tensors have entries of both signs, so -0 products occur.
    const std::vector<RunState> cells = {cell_state({10, 10, 10, 90, 90, 90}), cell_state({5, 6, 7, 90, 100, 90}),
                                         cell_state({3.3f, 7.1f, 11.7f, 81, 104.5f, 67.3f})};
    for (RunState st : cells) {
        SCOPED_TRACE(::testing::Message() << "cell " << st.CELL.CELL[0]);
        RecordingStop stop;
        ASSERT_EQ(metric_tensor(st, stop), 0);
        const float d = DSPACE(st, {0, 0, 0});
        EXPECT_TRUE(std::isinf(d) && d > 0) << d;
        const float r = RLENGTH(st, {0, 0, 0});
        EXPECT_TRUE(same_bits(r, 0.0f)) << r;
        // Each product is a zero of the sign of GSTAR * H2; the sum starts from +0.
        EXPECT_TRUE(same_bits(DOTPRODUCT_H(st, {0, 0, 0}, {1, 2, 3}), 0.0f));
        EXPECT_TRUE(same_bits(DOTPRODUCT_H(st, {0, 0, 0}, {-1, -2, -3}), 0.0f));
    }
}

TEST(LatticeMeasures, DotProductTakesH1AsRowAndH2AsColumn) {
    // A deliberately non-symmetric GSTAR with exact entries: e_i . GSTAR . e_j picks
    // element (i, j), so swapped roles or a transposed matrix show up.
    const Mat3 gstar = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // rows (1 4 7), (2 5 8), (3 6 9)
    RunState st;
    st.CELL.GSTAR = gstar;
    struct Case {
        Vec3 H1, H2;
        float expected;
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 4},  // G(1,2)
        {{0, 1, 0}, {1, 0, 0}, 2},  // G(2,1)
        {{0, 0, 1}, {1, 0, 0}, 3},  // G(3,1)
        {{1, 0, 0}, {0, 0, 1}, 7},  // G(1,3)
        {{1, 1, 0}, {0, 0, 2}, 30}, {{1, -1, 2}, {3, 0, -1}, 1 * (3 - 7) - 1 * (6 - 8) + 2 * (9 - 9)},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(::testing::Message()
                     << tc.H1[0] << tc.H1[1] << tc.H1[2] << " . " << tc.H2[0] << tc.H2[1] << tc.H2[2]);
        EXPECT_EQ(reciprocal_dot(gstar, tc.H1, tc.H2), tc.expected);
        EXPECT_EQ(DOTPRODUCT_H(st, tc.H1, tc.H2), tc.expected);
    }
}

TEST(LatticeMeasures, MonoclinicLengths) {
    // a = 5, b = 6, c = 7, beta = 100: d(001) = c sin(beta), |[101]|^2 = a^2 + c^2 + 2ac cos(beta).
    RunState st = cell_state({5, 6, 7, 90, 100, 90});
    RecordingStop stop;
    ASSERT_EQ(metric_tensor(st, stop), 0);
    const double beta = 100.0 * std::numbers::pi / 180.0;
    EXPECT_NEAR(DSPACE(st, {0, 0, 1}), 7.0 * std::sin(beta), 1e-5);
    EXPECT_NEAR(DSPACE(st, {1, 0, 1}), 3.7135, 1e-4);
    EXPECT_NEAR(RLENGTH(st, {1, 0, 1}), std::sqrt(25.0 + 49.0 + 70.0 * std::cos(beta)), 1e-5);
    EXPECT_NEAR(DSPACE(st, {0, 1, 0}), 6.0, 1e-5);
}

}  // namespace
}  // namespace zen
