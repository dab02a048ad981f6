// Accessibility of a reflection through the opening of a diamond-anvil cell.
//
// In the plane of the axis and the reciprocal-lattice vector h, the reflecting planes
// make the angle tau = 90 - phi with the axis (phi = angle between h and the axis),
// and the two beams lie at theta on either side of those planes. Both beam angles,
// |theta + tau| and |theta - tau|, must be strictly below PSIMAX. All arithmetic is
// single precision; any NaN along the way makes the reflection inaccessible.
#include "restriction/access.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/metric.hpp"

namespace zen {

float AXIS_LENGTH(const RunState& st) {
    const Vec3& UVW = st.PARAMS.UVW;
    if (st.FLAGS.IHKL == 0) {
        return RLENGTH(st, UVW);
    }
    // Length of the reciprocal vector (UVW) is 1/d of that plane.
    return 1.0f / DSPACE(st, UVW);
}

namespace {

// The two inputs of the decision: c = cos(phi) (clamped to [-1, 1]) and
// sin(theta) = lambda / (2d). False when the cosine is beyond rounding.
bool access_inputs(const RunState& st, const Vec3& H, float L, float& c, float& sin_theta) {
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
    c = (S * d) / L;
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
    // Bragg: sin(theta) = lambda / (2d); beyond 1 the arc sine is NaN.
    sin_theta = (st.PARAMS.WAVE * 0.5f) / d;
    return true;
}

bool access_inputs(const RunState& st, const Miller& IH, float L, float& c, float& sin_theta) {
    const Vec3 H{static_cast<float>(IH[0]), static_cast<float>(IH[1]), static_cast<float>(IH[2])};
    return access_inputs(st, H, L, c, sin_theta);
}

}  // namespace

bool access_decision_exact(float c, float sin_theta, float PSIMAX) {
    const float phi = std::acos(c);
    const float tau = 90.0f - kDegPerRad * phi;
    const float theta = kDegPerRad * std::asin(sin_theta);
    return std::fabs(theta + tau) < PSIMAX && std::fabs(theta - tau) < PSIMAX;
}

bool access_decision_exact(float c, float sin_theta, float PSOURCE, float PDETECTOR) {
    const float phi = std::acos(c);
    const float tau = 90.0f - kDegPerRad * phi;
    const float theta = kDegPerRad * std::asin(sin_theta);
    return std::fabs(theta + tau) < PSOURCE && std::fabs(theta - tau) < PDETECTOR;
}

AccessTest::AccessTest(const RunState& st)
    : st_(st),
      L_(AXIS_LENGTH(st)),
      psimax_(source_opening(st)),
      psi_source_(source_opening(st)),
      psi_detector_(detector_opening(st)),
      two_(two_openings(st)) {
    // Radians from the same single-precision degree constant would not matter here:
    // the margin covers far more than the difference.
    fast_ = two_ ? (psi_source_ > 0.0f && psi_source_ <= 90.0f && psi_detector_ > 0.0f && psi_detector_ <= 90.0f)
                 : (psimax_ > 0.0f && psimax_ <= 90.0f);
    const double p = static_cast<double>(psimax_) * kRadiansPerDegree;
    sin_p_ = std::sin(p);
    cos_p_ = std::cos(p);
    source_rad_ = static_cast<double>(psi_source_) * kRadiansPerDegree;
    detector_rad_ = static_cast<double>(psi_detector_) * kRadiansPerDegree;
}

bool AccessTest::decide_exact(float c, float sin_theta) const {
    return two_ ? access_decision_exact(c, sin_theta, psi_source_, psi_detector_)
                : access_decision_exact(c, sin_theta, psimax_);
}

// Two openings. The conditions |theta + tau| < Ps and |theta - tau| < Pd say that tau
// lies strictly between
//     lo = max(-Ps - theta, theta - Pd)   and   hi = min(Ps - theta, theta + Pd),
// and tau lies in [-90, 90], where sine grows with the angle, so with c = sin(tau) the
// test is sin(lo) < c < sin(hi) once lo and hi are clamped to [-90, 90] (a bound beyond
// +-90 clamped to +-90 leaves c = +-1 undecided here, which the exact routine settles).
// Sine moves by no more than its angle, so a sine gap beyond kSineMargin is an angle
// gap beyond it too, the argument of the one-opening bound; theta is formed in double
// from the same single-precision sine the exact routine takes.
AccessTest::Decision AccessTest::decide_two_sided(float c, float sin_theta) const {
    if (!fast_ || !(sin_theta >= 0.0f && sin_theta <= 1.0f) || !(std::fabs(c) <= 1.0f)) return Decision::Unsure;
    constexpr double kRight = std::numbers::pi / 2.0;
    const double theta = std::asin(static_cast<double>(sin_theta));
    const double lo = std::clamp(std::max(-source_rad_ - theta, theta - detector_rad_), -kRight, kRight);
    const double hi = std::clamp(std::min(source_rad_ - theta, theta + detector_rad_), -kRight, kRight);
    const double cd = static_cast<double>(c);
    const double below = cd - std::sin(lo);  // > 0 inside the lower limit
    const double above = std::sin(hi) - cd;  // > 0 inside the upper limit
    if (below > kSineMargin && above > kSineMargin) return Decision::Accessible;
    if (below < -kSineMargin || above < -kSineMargin) return Decision::Inaccessible;
    return Decision::Unsure;
}

AccessTest::Decision AccessTest::decide_fast(float c, float sin_theta) const {
    if (two_) return decide_two_sided(c, sin_theta);
    // The bound of access_sine_limit, with its margin.
    if (!fast_ || !(sin_theta >= 0.0f && sin_theta <= 1.0f) || !(std::fabs(c) <= 1.0f)) return Decision::Unsure;
    const double sin_t = access_sine_limit(sin_p_, cos_p_, static_cast<double>(sin_theta));
    const double gap = static_cast<double>(std::fabs(c)) - sin_t;
    if (gap < -kSineMargin) return Decision::Accessible;
    if (gap > kSineMargin) return Decision::Inaccessible;
    return Decision::Unsure;
}

AccessTest::Decision AccessTest::shortcut(const Miller& IH) const {
    float c = 0.0f;
    float sin_theta = 0.0f;
    if (!access_inputs(st_, IH, L_, c, sin_theta)) return Decision::Inaccessible;
    return decide_fast(c, sin_theta);
}

bool AccessTest::accessible(const Miller& IH) const {
    const Vec3 H{static_cast<float>(IH[0]), static_cast<float>(IH[1]), static_cast<float>(IH[2])};
    return accessible_real(H);
}

bool AccessTest::accessible_real(const Vec3& H) const {
    float c = 0.0f;
    float sin_theta = 0.0f;
    if (!access_inputs(st_, H, L_, c, sin_theta)) return false;
    switch (decide_fast(c, sin_theta)) {
    case Decision::Accessible: return true;
    case Decision::Inaccessible: return false;
    case Decision::Unsure: break;
    }
    return decide_exact(c, sin_theta);
}

namespace {

// access_inputs for a block, lane by lane: the same operations in the same order
// (S from +0, ROW = GSTAR * H column by column from +0, d = 1 / sqrt(Q), c = (S d) / L,
// sin(theta) = (WAVE * 0.5) / d). `beyond` marks a cosine beyond rounding.
template <bool Direct>
void block_inputs(const RunState& st, const Miller* __restrict IH, int n, float L, float* __restrict c,
                  float* __restrict sin_theta, std::int32_t* __restrict beyond) {
    const auto& G = st.CELL.GSTAR;
    const Vec3& UVW = st.PARAMS.UVW;
    const float half_wave = st.PARAMS.WAVE * 0.5f;
    // GSTAR * UVW does not depend on the reflection: h . (GSTAR UVW) in the same
    // order is what DOTPRODUCT_H(H, UVW) forms.
    Vec3 GU{0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) GU[i] = GU[i] + G[j * 3 + i] * UVW[j];
    float fh[AccessTest::kBlock], fk[AccessTest::kBlock], fl[AccessTest::kBlock];
    for (int i = 0; i < n; ++i) {
        fh[i] = static_cast<float>(IH[i][0]);
        fk[i] = static_cast<float>(IH[i][1]);
        fl[i] = static_cast<float>(IH[i][2]);
    }
    for (int i = 0; i < n; ++i) {
        const float h = fh[i];
        const float k = fk[i];
        const float l = fl[i];
        float S = 0.0f;
        if constexpr (Direct) {
            S = S + h * UVW[0];
            S = S + k * UVW[1];
            S = S + l * UVW[2];
        } else {
            S = S + GU[0] * h;
            S = S + GU[1] * k;
            S = S + GU[2] * l;
        }
        float r0 = 0.0f, r1 = 0.0f, r2 = 0.0f;
        r0 = r0 + G[0] * h;
        r1 = r1 + G[1] * h;
        r2 = r2 + G[2] * h;
        r0 = r0 + G[3] * k;
        r1 = r1 + G[4] * k;
        r2 = r2 + G[5] * k;
        r0 = r0 + G[6] * l;
        r1 = r1 + G[7] * l;
        r2 = r2 + G[8] * l;
        float Q = 0.0f;
        Q = Q + r0 * h;
        Q = Q + r1 * k;
        Q = Q + r2 * l;
        const float d = 1.0f / std::sqrt(Q);
        float cc = (S * d) / L;
        beyond[i] = std::fabs(cc) > kCosTolerance ? 1 : 0;
        // cc > 1 ? 1 : cc, then cc < -1 ? -1 : cc (a NaN stays NaN).
        cc = std::min(cc, 1.0f);
        cc = std::max(cc, -1.0f);
        c[i] = cc;
        sin_theta[i] = half_wave / d;
    }
}

}  // namespace

void AccessTest::accessible_block(const Miller* IH, int n, bool* accessible) const {
    float c[kBlock];
    float sin_theta[kBlock];
    std::int32_t beyond[kBlock];
    std::int8_t code[kBlock];
    if (st_.FLAGS.IHKL == 0) {
        block_inputs<true>(st_, IH, n, L_, c, sin_theta, beyond);
    } else {
        block_inputs<false>(st_, IH, n, L_, c, sin_theta, beyond);
    }
    if (two_) {
        // Two openings: decide_fast's two-sided bound one lane at a time.
        for (int i = 0; i < n; ++i)
            accessible[i] = beyond[i] == 0 && [&] {
                switch (decide_two_sided(c[i], sin_theta[i])) {
                case Decision::Accessible: return true;
                case Decision::Inaccessible: return false;
                case Decision::Unsure: break;
                }
                return access_decision_exact(c[i], sin_theta[i], psi_source_, psi_detector_);
            }();
        return;
    }
    // decide_fast lane by lane: 1 accessible, 0 not, -1 the exact routine decides.
    const bool fast = fast_;
    for (int i = 0; i < n; ++i) {
        const float s = sin_theta[i];
        const float a = std::fabs(c[i]);
        const bool usable = fast && s >= 0.0f && s <= 1.0f && a <= 1.0f;
        const double sd = usable ? static_cast<double>(s) : 0.0;
        const double sin_t = access_sine_limit(sin_p_, cos_p_, sd);
        const double gap = static_cast<double>(a) - sin_t;
        const std::int8_t decided = gap < -kSineMargin ? 1 : (gap > kSineMargin ? 0 : -1);
        code[i] = beyond[i] ? 0 : (usable ? decided : -1);
    }
    for (int i = 0; i < n; ++i)
        accessible[i] = code[i] >= 0 ? code[i] == 1 : access_decision_exact(c[i], sin_theta[i], psimax_);
}

bool CHECK_ACCESS(const RunState& st, const Miller& IH, float L) {
    float c = 0.0f;
    float sin_theta = 0.0f;
    if (!access_inputs(st, IH, L, c, sin_theta)) return false;
    if (two_openings(st)) return access_decision_exact(c, sin_theta, source_opening(st), detector_opening(st));
    return access_decision_exact(c, sin_theta, source_opening(st));
}

}  // namespace zen
