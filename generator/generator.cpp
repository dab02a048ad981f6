// The complete set of reflections inside the 2-theta range the cell opening allows.
//
// The candidates are the cube -HMAX..HMAX in each index, l fastest and h slowest.
// A candidate h k l (not 0 0 0) is delivered when
//     d = 1/sqrt(h^T GSTAR h) >= WAVE/2        (NaN d counts as passing)
//     2theta = 2 * 57.295776 * asin((WAVE/2) / d) <= TTHMAX   (NaN counts as passing)
// with every value rounded to single precision exactly as DSPACE forms it.
#include "generator/generator.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "generator/candidate_walk.hpp"
#include "geometry/metric.hpp"

namespace zen {

using generator_detail::CandidateTest;
using generator_detail::PartialRows;
using generator_detail::SineBand;

namespace {

// The cube reaches a quarter beyond the Bragg limit along the longest edge.
constexpr float kCubeReach = 2.5f;

// Half-width of the band, in radians of theta. The single-precision 2theta differs
// from 2 * 57.295776 * asin(s) in exact arithmetic by a few units in its last place
// (under 1e-4 degree, 2e-6 rad of theta); 1e-5 rad leaves a factor of five, and
// so few candidates fall inside that the arc sine costs nothing.
constexpr double kThetaMargin = 1e-5;

float float_at_or_above(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v) f = std::nextafter(f, HUGE_VALF);
    return f;
}

float float_at_or_below(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -HUGE_VALF);
    return f;
}

SineBand band_between(double below, double above) {
    SineBand b;
    b.sin_below = below;
    b.sin_above = above;
    b.below_f = float_at_or_above(below);
    b.above_f = float_at_or_below(above);
    return b;
}

SineBand form_band(float tthmax) {
    constexpr double kHalfPi = 1.57079632679489661923;
    // theta max in radians through the same degree constant (as the definition
    // divides by it); a NaN or infinite limit leaves every candidate to asinf.
    const double theta_max = static_cast<double>(tthmax) / (2.0 * static_cast<double>(kDegPerRad));
    if (!std::isfinite(theta_max)) return band_between(-HUGE_VAL, HUGE_VAL);
    const double lo = theta_max - kThetaMargin;
    const double hi = theta_max + kThetaMargin;
    return band_between(lo <= 0.0 ? -1.0 : (lo >= kHalfPi ? 2.0 : std::sin(lo)),
                        hi >= kHalfPi ? 2.0 : (hi <= 0.0 ? -1.0 : std::sin(hi)));
}

}  // namespace

namespace generator_detail {

SineBand sine_band(float tthmax) {
    // The last limit by its bits (so that a NaN limit is found again too), and its band.
    struct Cache {
        bool formed = false;
        std::uint32_t bits = 0;
        SineBand band;
    };
    thread_local Cache cache;
    const auto bits = std::bit_cast<std::uint32_t>(tthmax);
    if (!cache.formed || cache.bits != bits) {
        cache.band = form_band(tthmax);
        cache.bits = bits;
        cache.formed = true;
    }
    return cache.band;
}

RowBounds::RowBounds(const RunState& st) {
    const auto& g = st.CELL.GSTAR;
    const int HMAX = st.DUMMY.HMAX;
    // Safe only where every product of the sums is a normal number and the row's
    // quadratic opens upwards clearly enough for the roots to be well conditioned.
    double gmax = 0.0;
    for (float v : g) {
        const double a = std::fabs(static_cast<double>(v));
        if (!std::isfinite(a) || (a != 0.0 && a < 1e-30)) return;
        gmax = std::max(gmax, a);
    }
    const double g33 = static_cast<double>(g[8]);
    if (!(gmax <= 1e30) || !(g33 >= 1e-6 * gmax) || HMAX < 0 || HMAX > 100000) return;

    // T: above it d = 1/sqrt(Q) rounds below WAVE/2 (three roundings from Q, each
    // relative 2^-24, against a margin of 1e-5), or sin(theta) = (WAVE/2)/d rounds
    // above the band's upper edge, whichever is the lower.
    const CandidateTest test(st);
    const double hw = static_cast<double>(test.half_wave);
    if (!(hw > 0.0) || !std::isfinite(hw)) return;
    constexpr double kRounding = 1.0 + 1e-5;
    double limit = kRounding / (hw * hw);
    const double above = static_cast<double>(test.above_f);
    if (above > 0.0 && std::isfinite(above) && test.below_f <= test.above_f)
        limit = std::min(limit, kRounding * (above / hw) * (above / hw));
    if (!std::isfinite(limit)) return;

    g11_ = static_cast<double>(g[0]);
    g22_ = static_cast<double>(g[4]);
    g33_ = g33;
    g12_ = static_cast<double>(g[3]) + static_cast<double>(g[1]);  // G12 + G21
    g13_ = static_cast<double>(g[6]) + static_cast<double>(g[2]);  // G13 + G31
    g23_ = static_cast<double>(g[7]) + static_cast<double>(g[5]);  // G23 + G32
    gmax_ = gmax;
    limit_ = limit;
    reach_ = static_cast<double>(HMAX) + 1.0;
    bounded_ = true;
}

bool RowBounds::row(int h, int k, int& lo, int& hi) const {
    if (!bounded_) {
        lo = INT_MIN;
        hi = INT_MAX;
        return true;
    }
    const double fh = h;
    const double fk = k;
    const double span = std::fabs(fh) + std::fabs(fk) + reach_;
    const double upper = limit_ + 2.0 * (1e-6 * gmax_ * span * span);
    const double b = g13_ * fh + g23_ * fk;
    const double c = (g11_ * fh * fh + g12_ * fh * fk + g22_ * fk * fk) - upper;
    const double disc = b * b - 4.0 * g33_ * c;
    if (!(disc >= 0.0)) return false;
    const double half_width = std::sqrt(disc) / (2.0 * g33_);
    const double centre = -b / (2.0 * g33_);
    const double edge = reach_ + 1.0;
    lo = static_cast<int>(std::clamp(std::floor(centre - half_width) - 1.0, -edge, edge));
    hi = static_cast<int>(std::clamp(std::ceil(centre + half_width) + 1.0, -edge, edge));
    return true;
}

}  // namespace generator_detail

GenerateStatus SET_GENERATE_DATA(RunState& st) {
    const float WAVE = st.PARAMS.WAVE;
    const auto& C = st.CELL.CELL;

    // The angle between the two beams, 2 theta, is at most the sum of their angles
    // with the axis, so nothing beyond the sum of the two openings (2 Psi max with one
    // opening) can be accessible.
    st.DUMMY.TTHMAX = source_opening(st) + detector_opening(st);
    st.DUMMY.HMAX = 0;
    st.DUMMY.IGENSTART = 0;

    if (!(WAVE > 0.0f)) {
        return GenerateStatus::BadWavelength;
    }

    // Largest edge; a comparison with NaN replaces nothing.
    float edge = C[0];
    if (edge < C[1]) {
        edge = C[1];
    }
    if (edge < C[2]) {
        edge = C[2];
    }

    // sin(theta max) with theta max = TTHMAX / 2, via the same degree constant.
    const float S = std::sin((st.DUMMY.TTHMAX / kDegPerRad) * 0.5f);
    // Bragg: the largest index along the longest edge is edge * 2 sin(theta) / lambda;
    // the cube takes 2.5 instead of 2.
    const float quotient = ((kCubeReach * edge) * S) / WAVE;
    if (!std::isfinite(quotient) || quotient < 0.0f || quotient > kMaxHmax) {
        return GenerateStatus::CubeTooLarge;
    }
    st.DUMMY.HMAX = static_cast<int>(quotient);  // truncation toward zero
    return GenerateStatus::Ok;
}

namespace {

// The next candidate from `at` on (at itself included) that the test takes, l
// fastest, then k, then h; false when the cube ends, with `at` then just past it
// (h = HMAX + 1, k = l = -HMAX).
bool find_next(const RunState& st, const CandidateTest& test, int HMAX, Miller& at) {
    int h = at[0];
    int k = at[1];
    int l = at[2];
    for (;;) {
        if (!generator_detail::wrap_row(HMAX, h, k, l)) {
            at = {h, k, l};
            return false;
        }
        const PartialRows row(st, h, k);
        const bool zero_row = (h == 0 && k == 0);
        // Blocks of candidates; lanes past HMAX are formed and ignored.
        for (; l <= HMAX; l += CandidateTest::kBlock) {
            CandidateTest::Block b;
            test.classify(row, l, b);
            const int n = HMAX - l + 1 < CandidateTest::kBlock ? HMAX - l + 1 : CandidateTest::kBlock;
            for (int i = 0; i < n; ++i) {
                if (b.code[i] == 0 || (zero_row && l + i == 0)) continue;
                if (b.code[i] == 1 || test.within_limit(b.sin_theta[i])) {
                    at = {h, k, l + i};
                    return true;
                }
            }
        }
    }
}

}  // namespace

void GET_NEXT_DATA(RunState& st, Miller& IH, int& IEND) {
    IEND = 0;
    const int HMAX = st.DUMMY.HMAX;
    GeneratorCursor& cur = st.generator_cursor;
    const CandidateTest test(st);
    Miller at{cur.h, cur.k, cur.l};

    const auto deliver = [&] {
        cur.h = at[0];
        cur.k = at[1];
        cur.l = at[2];
        IH = at;
    };

    if (st.DUMMY.IGENSTART == 0) {
        // A new cube: its corner is the first candidate, taken before any step.
        at = {-HMAX, -HMAX, -HMAX};
        st.DUMMY.IGENSTART = 1;
        if (at[0] != 0 || at[1] != 0 || at[2] != 0) {
            const PartialRows row(st, at[0], at[1]);
            if (test.takes(row, at[2])) {
                deliver();
                return;
            }
        }
    }

    // Step past the current candidate and walk on.
    ++at[2];
    if (find_next(st, test, HMAX, at)) {
        deliver();
        return;
    }
    cur.h = at[0];
    cur.k = at[1];
    cur.l = at[2];
    IEND = 1;
}

double generated_fraction(const RunState& st) {
    if (st.DUMMY.IGENSTART == 0) return 0.0;
    const double hmax = st.DUMMY.HMAX;
    const double side = 2.0 * hmax + 1.0;
    const GeneratorCursor& cur = st.generator_cursor;
    const double done = ((cur.h + hmax) * side + (cur.k + hmax)) * side + (cur.l + hmax);
    const double f = done / (side * side * side);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

const char* generate_status_message(GenerateStatus status) {
    switch (status) {
    case GenerateStatus::Ok: return "";
    case GenerateStatus::BadWavelength: return "WAVELENGTH MUST BE POSITIVE FOR GENERATED DATA";
    case GenerateStatus::CubeTooLarge:
        return "GENERATED SET TOO LARGE OR UNDEFINED: CHECK CELL, PSI MAX AND WAVELENGTH";
    }
    return "";
}

}  // namespace zen
