// Metric tensors of the unit cell and the lattice measures built on them.
//
// Every value is rounded to single precision as it is formed, in the order the
// formulas are written, so that results are reproducible bit for bit. Sums start
// from +0 (0 + x turns a -0 product into +0, which keeps DSPACE of 0 0 0 at +inf).
// Only the 3x3 inversion runs in double precision.
#include "geometry/metric.hpp"

#include <cmath>

namespace zen {

namespace {

// Element (row i, column j), 1-based, of a 3x3 matrix held in column order.
constexpr int at(int i, int j) { return (j - 1) * 3 + (i - 1); }

}  // namespace

CellMetric cell_metric(const CellParameters& cell) {
    CellMetric m;
    m.singular = metric_tensors(cell, m.G, m.GSTAR, m.determinant) != 0;
    return m;
}

int metric_tensors(const CellParameters& cell, Mat3& G, Mat3& GSTAR, float& det) {
    const float a = cell[0];
    const float b = cell[1];
    const float c = cell[2];
    const float alpha = kRadPerDeg * cell[3];
    const float beta = kRadPerDeg * cell[4];
    const float gamma = kRadPerDeg * cell[5];

    // G(i,j) = a_i . a_j: the product of the two edges times the cosine of the angle
    // between them. The lower triangle is a copy, so G is exactly symmetric.
    G[at(1, 1)] = a * a;
    G[at(1, 2)] = (a * b) * std::cos(gamma);
    G[at(1, 3)] = (a * c) * std::cos(beta);
    G[at(2, 1)] = G[at(1, 2)];
    G[at(2, 2)] = b * b;
    G[at(2, 3)] = (b * c) * std::cos(alpha);
    G[at(3, 1)] = G[at(1, 3)];
    G[at(3, 2)] = G[at(2, 3)];
    G[at(3, 3)] = c * c;

    // det G is the squared cell volume; below the threshold the cell is refused.
    det = 0.0f;
    int IERR = 0;
    MINV3(G, GSTAR, kMinDeterminant, det, IERR);
    return IERR != 0 ? 1 : 0;
}

void MINV3(const Mat3& A, Mat3& B, float DMIN, float& D, int& IERR) {
    Mat3d A8{};
    for (int n = 0; n < 9; ++n) {
        A8[n] = static_cast<double>(A[n]);
    }
    const double DMIN8 = static_cast<double>(DMIN);
    Mat3d B8{};
    double D8 = 0.0;
    MINV38(A8, B8, DMIN8, D8, IERR);
    // Copied back also on refusal: B is then all zeros and D is 0.
    D = static_cast<float>(D8);
    for (int n = 0; n < 9; ++n) {
        B[n] = static_cast<float>(B8[n]);
    }
}

void MINV38(const Mat3d& A, Mat3d& B, double DMIN, double& D, int& IERR) {
    // Read A before B is cleared, so that B may share storage with A.
    const double a11 = A[at(1, 1)], a21 = A[at(2, 1)], a31 = A[at(3, 1)];
    const double a12 = A[at(1, 2)], a22 = A[at(2, 2)], a32 = A[at(3, 2)];
    const double a13 = A[at(1, 3)], a23 = A[at(2, 3)], a33 = A[at(3, 3)];

    IERR = 0;
    D = 0.0;
    B.fill(0.0);

    // Signed cofactors C(i,j) of element (i,j), held in column order. For a symmetric
    // A, C(i,j) and C(j,i) come from the same two products, so the inverse is
    // exactly symmetric as well.
    Mat3d P{};
    P[at(1, 1)] = a22 * a33 - a32 * a23;
    P[at(2, 1)] = a32 * a13 - a12 * a33;
    P[at(3, 1)] = a12 * a23 - a22 * a13;
    P[at(1, 2)] = a23 * a31 - a33 * a21;
    P[at(2, 2)] = a33 * a11 - a13 * a31;
    P[at(3, 2)] = a13 * a21 - a23 * a11;
    P[at(1, 3)] = a21 * a32 - a31 * a22;
    P[at(2, 3)] = a31 * a12 - a11 * a32;
    P[at(3, 3)] = a11 * a22 - a21 * a12;

    // Expansion along the third row, summed from zero in column order.
    double det = 0.0;
    det = det + P[at(3, 1)] * a31;
    det = det + P[at(3, 2)] * a32;
    det = det + P[at(3, 3)] * a33;

    // A NaN determinant compares false and is not refused.
    if (std::fabs(det) < DMIN) {
        IERR = 1;
        return;
    }
    // Inverse = adjugate / det: B(i,j) = C(j,i) / det.
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            B[at(i, j)] = P[at(j, i)] / det;
        }
    }
    D = det;
}

}  // namespace zen
