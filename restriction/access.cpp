// Accessibility of a reflection through the opening of a diamond-anvil cell.
//
// In the plane of the axis and the reciprocal-lattice vector h, the reflecting planes
// make the angle tau = 90 - phi with the axis (phi = angle between h and the axis),
// and the two beams lie at theta on either side of those planes. Both beam angles,
// |theta + tau| and |theta - tau|, must be strictly below PSIMAX. All arithmetic is
// single precision; any NaN along the way makes the reflection inaccessible.
#include "restriction/access.hpp"

#include <cmath>

#include "geometry/metric.hpp"

namespace zen {

namespace {

// A cosine beyond this is not a rounding effect: the geometry is undefined.
constexpr float kCosTolerance = 1.003f;

}  // namespace

float AXIS_LENGTH(const RunState& st) {
    const Vec3& UVW = st.PARAMS.UVW;
    if (st.FLAGS.IHKL == 0) {
        return RLENGTH(st, UVW);
    }
    // Length of the reciprocal vector (UVW) is 1/d of that plane.
    return 1.0f / DSPACE(st, UVW);
}

bool CHECK_ACCESS(const RunState& st, const Miller& IH, float L) {
    const Vec3 H{static_cast<float>(IH[0]), static_cast<float>(IH[1]), static_cast<float>(IH[2])};
    const Vec3& UVW = st.PARAMS.UVW;

    // Scalar product of the reflection with the axis. A direct axis [UVW] against a
    // reciprocal vector (hkl) needs no metric; two reciprocal vectors go through GSTAR.
    float S = 0.0f;
    if (st.FLAGS.IHKL == 0) {
        S = S + H[0] * UVW[0];
        S = S + H[1] * UVW[1];
        S = S + H[2] * UVW[2];
    } else {
        S = DOTPRODUCT_H(st, H, UVW);
    }

    const float d = DSPACE(st, H);
    // cos(phi) = (h . axis) / (|h| |axis|), with |h| = 1/d.
    float c = (S * d) / L;
    if (std::fabs(c) > kCosTolerance) {
        return false;
    }
    // Just beyond +-1 is rounding: take it as exactly +-1.
    if (c > 1.0f) {
        c = 1.0f;
    }
    if (c < -1.0f) {
        c = -1.0f;
    }
    const float phi = std::acos(c);
    const float tau = 90.0f - kDegPerRad * phi;

    // Bragg: sin(theta) = lambda / (2d); beyond 1 the arc sine is NaN.
    const float sin_theta = (st.PARAMS.WAVE * 0.5f) / d;
    const float theta = kDegPerRad * std::asin(sin_theta);

    const float PSIMAX = st.PARAMS.PSIMAX;
    return std::fabs(theta + tau) < PSIMAX && std::fabs(theta - tau) < PSIMAX;
}

}  // namespace zen
