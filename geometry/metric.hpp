// Metric tensors of the unit cell and the lattice measures built on them.
//
// Everything is single precision in the order the formulas are written, except the
// 3x3 inversion, which works in double precision (MINV38). Results are bit-exact.
#pragma once

#include <array>
#include <cmath>

#include "state/run_state.hpp"

namespace zen {

using Mat3 = std::array<float, 9>;    // column order
using Mat3d = std::array<double, 9>;  // column order
using Vec3 = std::array<float, 3>;

// Degrees to radians and back: the program's single-precision literals, not values
// computed from pi (57.295776 is not the float nearest 180/pi).
inline constexpr float kRadPerDeg = 0.017453292f;
inline constexpr float kDegPerRad = 57.295776f;

// Determinant threshold below which the metric tensor counts as singular.
inline constexpr float kMinDeterminant = 1.0E-7f;

// Forms G and GSTAR from CELL. Returns 0, or 1 when the cell is singular (det G below
// kMinDeterminant): GSTAR is then zero and DET holds the refused determinant as the
// inversion reports it. What the program says and does about it is the caller's.
int METRIC_TENSOR(RunState& st, float& DET);
int METRIC_TENSOR(RunState& st);

void MINV3(const Mat3& A, Mat3& B, float DMIN, float& D, int& IERR);
void MINV38(const Mat3d& A, Mat3d& B, double DMIN, double& D, int& IERR);

// v^T * M * w with ROW = M * w accumulated column by column (element (i, j) at
// (j-1)*3 + (i-1)), then summed against v; every sum starts from +0. Inline, as the
// pass forms it for every reflection.
inline float metric_quadratic(const Mat3& M, const Vec3& v, const Vec3& w) {
    Vec3 ROW{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            ROW[i] = ROW[i] + M[j * 3 + i] * w[j];
        }
    }
    float S = 0.0f;
    for (int i = 0; i < 3; ++i) {
        S = S + ROW[i] * v[i];
    }
    return S;
}

float RLENGTH(const RunState& st, const Vec3& UVW);
inline float DOTPRODUCT_H(const RunState& st, const Vec3& H1, const Vec3& H2) {
    return metric_quadratic(st.CELL.GSTAR, H1, H2);
}
inline float DSPACE(const RunState& st, const Vec3& H) {
    const float Q = DOTPRODUCT_H(st, H, H);
    return 1.0f / std::sqrt(Q);
}

}  // namespace zen
