// Metric tensors of the unit cell and the lattice measures built on them.
//
// Everything is single precision in the order the formulas are written, except the
// 3x3 inversion, which works in double precision (MINV38). Results are bit-exact.
#pragma once

#include <array>
#include <cmath>

#include "state/angles.hpp"
#include "state/run_state.hpp"

namespace zen {

using Mat3 = std::array<float, 9>;    // column order
using Mat3d = std::array<double, 9>;  // column order
using Vec3 = std::array<float, 3>;

// Determinant threshold below which the metric tensor counts as singular.
inline constexpr float kMinDeterminant = 1.0E-7f;

// The six cell parameters: a, b, c (the wavelength's unit); alpha, beta, gamma (degrees).
using CellParameters = std::array<float, 6>;

// The two metric tensors of one cell, with the determinant the inversion reported.
// singular: det G fell below kMinDeterminant; GSTAR is then zero and determinant 0.
struct CellMetric {
    Mat3 G{};
    Mat3 GSTAR{};
    float determinant = 0.0f;
    bool singular = false;
};

// G(i,j) = a_i . a_j and GSTAR = G^-1 for `cell`, single precision as written below.
// Returns 0, or 1 when the cell is singular (GSTAR then zero, det as the inversion
// reports it).
int metric_tensors(const CellParameters& cell, Mat3& G, Mat3& GSTAR, float& det);
CellMetric cell_metric(const CellParameters& cell);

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

// Length of the direct vector [u v w]: sqrt(uvw^T G uvw).
inline float direct_length(const Mat3& G, const Vec3& uvw) { return std::sqrt(metric_quadratic(G, uvw, uvw)); }
// Scalar product of two reciprocal vectors: h1^T GSTAR h2.
inline float reciprocal_dot(const Mat3& GSTAR, const Vec3& h1, const Vec3& h2) {
    return metric_quadratic(GSTAR, h1, h2);
}
// d-spacing of the reflection h: 1 / sqrt(h^T GSTAR h) (+inf for 0 0 0).
inline float d_spacing(const Mat3& GSTAR, const Vec3& h) { return 1.0f / std::sqrt(reciprocal_dot(GSTAR, h, h)); }

// The procedures over the run state, by their fixed names: each is the function above
// on CELL's fields. METRIC_TENSOR writes G and GSTAR; what the program says and does
// about a singular cell is the caller's.
inline int METRIC_TENSOR(RunState& st, float& DET) {
    return metric_tensors(st.CELL.CELL, st.CELL.G, st.CELL.GSTAR, DET);
}
inline int METRIC_TENSOR(RunState& st) {
    float DET = 0.0f;
    return METRIC_TENSOR(st, DET);
}
inline float RLENGTH(const RunState& st, const Vec3& UVW) { return direct_length(st.CELL.G, UVW); }
inline float DOTPRODUCT_H(const RunState& st, const Vec3& H1, const Vec3& H2) {
    return reciprocal_dot(st.CELL.GSTAR, H1, H2);
}
inline float DSPACE(const RunState& st, const Vec3& H) { return d_spacing(st.CELL.GSTAR, H); }

}  // namespace zen
