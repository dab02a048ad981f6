// Accessibility of a reflection through the opening of a diamond-anvil cell.
#pragma once

#include <array>
#include <cmath>

#include "state/run_state.hpp"

namespace zen {

// Length of the axis vector: |[UVW]| under G in direct mode, 1/d of (UVW) otherwise.
float AXIS_LENGTH(const RunState& st);

// True when both the incident and the diffracted beam of reflection IH make an
// angle of less than PSIMAX with the axis. L is AXIS_LENGTH of the current pass.
bool CHECK_ACCESS(const RunState& st, const Miller& IH, float L);

// The last step of CHECK_ACCESS, the definition of accessibility: phi = acos(c),
// tau = 90 - phi and theta = asin(sin_theta) in degrees, both |theta + tau| and
// |theta - tau| below PSIMAX, all in single precision.
bool access_decision_exact(float c, float sin_theta, float PSIMAX);

// The same for a cell whose two seats have their own openings: the incident beam must
// pass the source side (|theta + tau| < PSOURCE) and the diffracted beam the detector
// side (|theta - tau| < PDETECTOR). With both equal this is access_decision_exact, but
// the programs call that one then, so equal openings run exactly the operations they
// always ran.
//
// Why these two angles: let h be the unit reciprocal-lattice vector, n the load axis
// (from the source-side anvil to the detector-side one) and tau = 90 - angle(h, n),
// so n = sin(tau) h + cos(tau) m with m a unit vector normal to h. The reflecting
// position leaves one freedom, the rotation psi about h, and the beams' travelling
// directions are
//     s0 = -sin(theta) h + cos(theta) e(psi),   s1 = +sin(theta) h + cos(theta) e(psi),
// with e(psi) the unit vector normal to h at rotation psi. Then
//     cos angle(s0, n) = -sin(theta) sin(tau) + cos(theta) cos(tau) (e . m),
//     cos angle(s1, n) = +sin(theta) sin(tau) + cos(theta) cos(tau) (e . m);
// both are largest, for every theta and tau, at the one rotation e = m (tau within
// +-90 makes cos(tau) >= 0), where they are cos(theta + tau) and cos(theta - tau). So
// the best rotation brings the incident beam to |theta + tau| and the diffracted beam
// to |theta - tau| from the axis at once, and no rotation does better for either.
bool access_decision_exact(float c, float sin_theta, float PSOURCE, float PDETECTOR);

// CHECK_ACCESS for one pass, with the same answer for every reflection: the axis
// length is formed once, and the decision is taken without arc functions wherever
// a margin shows that the exact routine would give the same answer; inside the
// margin (reflections with a beam angle very near Psi max) the exact routine decides.
// A cosine beyond this is not a rounding effect: the geometry is undefined.
inline constexpr float kCosTolerance = 1.003f;

// Margin of the cosine-space test, in units of sine. Within it the arc functions
// decide. The single-precision angles differ from the true ones by less than
// 1e-4 degree (kAccessAngleError, about 2e-6 rad: one unit in the last place of
// acosf/asinf, of the products with 57.295776 and of the sums), so 4e-5 leaves a
// factor of 20. A fast path may take a narrower margin derived from this one when it
// keeps a factor of at least 5 over the error (checked where it is taken).
inline constexpr double kAccessAngleError = 2e-6;
inline constexpr double kSineMargin = 4e-5;
static_assert(kSineMargin >= 20.0 * kAccessAngleError);

// The shortcut's bound, the one every fast path decides by. Both beam angles are
// below Psi max exactly when theta + |tau| < Psi max (theta >= 0), with sin|tau| = |c|
// (c = cos phi). For 0 < Psi max <= 90 the limit T = Psi max - theta lies in
// [-90, 90], where sine grows with the angle, so the test is |c| < sin T, and
//     sin T = sin(Psi max) sqrt(1 - s^2) - cos(Psi max) s,   s = sin(theta) in [0, 1],
// formed in double precision from the single-precision s. A sine gap |c| - sin T
// beyond kSineMargin means an angle gap of more than the single-precision error of
// the exact routine, so there the answer is the exact routine's: below -kSineMargin
// accessible, above +kSineMargin not; in between (and for s outside [0, 1], |c| > 1
// or Psi max outside (0, 90]) only the exact routine decides. A fast path that forms
// the gap with another error widens the margin by that error and says so with a
// static_assert against kSineMargin.
inline double access_sine_limit(double sin_psimax, double cos_psimax, double sin_theta) {
    return sin_psimax * std::sqrt(1.0 - sin_theta * sin_theta) - cos_psimax * sin_theta;
}

// The programs run accessible_block (the restriction pass) and the generated pass's
// own lanes over decide_fast's bound; accessible() and shortcut() decide one
// reflection at a time, the reference the tests and a benchmark compare them with.
class AccessTest {
public:
    explicit AccessTest(const RunState& st);
    bool accessible(const Miller& IH) const;
    // The same test for indices held as reals (whole ones give the answer above): a
    // reflection of another twin domain brought into this one by a law that is not
    // integral.
    bool accessible_real(const std::array<float, 3>& H) const;
    // accessible() for n <= kBlock reflections at once, with the same answers: the
    // inputs and the shortcut are formed lane by lane in a loop without branches
    // (vector registers), the exact routine then runs for the lanes in the margin.
    static constexpr int kBlock = 64;
    void accessible_block(const Miller* IH, int n, bool* accessible) const;

    enum class Decision { Accessible, Inaccessible, Unsure };
    // The shortcut alone: Unsure where the exact routine must decide. With two
    // openings it is decide_two_sided's bound.
    Decision decide_fast(float c, float sin_theta) const;
    // The exact routine of this test: one opening or two.
    bool decide_exact(float c, float sin_theta) const;
    // The shortcut's answer for a reflection (a cosine beyond rounding is Inaccessible).
    Decision shortcut(const Miller& IH) const;

    // What decide_fast works with, for callers that run it over blocks of reflections:
    // the axis length L, whether the one-opening shortcut applies at all (one opening,
    // 0 < Psi max <= 90), and sin and cos of Psi max. With two openings cosine_space()
    // is false and the caller decides through decide_fast / decide_exact.
    float axis_length() const { return L_; }
    bool cosine_space() const { return fast_ && !two_; }
    bool two_sided() const { return two_; }
    double sin_psimax() const { return sin_p_; }
    double cos_psimax() const { return cos_p_; }

private:
    Decision decide_two_sided(float c, float sin_theta) const;

    const RunState& st_;
    float L_;
    float psimax_;
    float psi_source_;
    float psi_detector_;
    bool two_;
    double source_rad_ = 0.0;
    double detector_rad_ = 0.0;
    bool fast_ = false;
    double sin_p_ = 0.0;
    double cos_p_ = 0.0;
};

}  // namespace zen
