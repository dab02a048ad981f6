// The complete set of reflections inside the 2-theta range the cell opening allows.
//
// The candidates are the cube -HMAX..HMAX in each index, l fastest and h slowest.
// A candidate h k l (not 0 0 0) is delivered when
//     d = 1/sqrt(h^T GSTAR h) >= WAVE/2        (NaN d counts as passing)
//     2theta = 2 * 57.295776 * asin((WAVE/2) / d) <= TTHMAX   (NaN counts as passing)
// with every value rounded to single precision exactly as DSPACE forms it.
#include "generator/generator.hpp"

#include <cmath>

#include "geometry/metric.hpp"

namespace zen {

namespace {

// The cube reaches a quarter beyond the Bragg limit along the longest edge.
constexpr float kCubeReach = 2.5f;

// One candidate of the cube, tested with the sums of DSPACE. ROW = GSTAR * h is
// accumulated column by column; its first two terms, (0 + G(i,1) h) + G(i,2) k, do
// not depend on l and are formed once per (h, k) row by the caller: the same
// operations in the same order, so the rounding is that of DSPACE.
//
// The arc sine is needed only near the limit: sin(theta) = (WAVE/2)/d below the
// band's lower edge gives a 2theta below TTHMAX, above its upper edge one above it,
// whatever the rounding of asinf and of the product (see SineBand).
struct Candidates {
    float g13, g23, g33;  // third column of GSTAR
    float half_wave;      // WAVE * 0.5
    float tthmax;
    float two_deg;        // 57.295776 + 57.295776
    double sin_below;     // sin(theta) < sin_below: delivered
    double sin_above;     // sin(theta) > sin_above: not delivered

    Candidates(const RunState& st, const GeneratorCursor& cur)
        : g13(st.CELL.GSTAR[6]),
          g23(st.CELL.GSTAR[7]),
          g33(st.CELL.GSTAR[8]),
          half_wave(st.PARAMS.WAVE * 0.5f),
          tthmax(st.DUMMY.TTHMAX),
          two_deg(kDegPerRad + kDegPerRad),
          sin_below(cur.sin_below),
          sin_above(cur.sin_above) {}

    // p1..p3: the l-independent partial rows for this h, k.
    bool takes(float p1, float p2, float p3, float fh, float fk, int l) const {
        const float fl = static_cast<float>(l);
        const float r1 = p1 + g13 * fl;
        const float r2 = p2 + g23 * fl;
        const float r3 = p3 + g33 * fl;
        float Q = 0.0f;
        Q = Q + r1 * fh;
        Q = Q + r2 * fk;
        Q = Q + r3 * fl;
        const float d = 1.0f / std::sqrt(Q);
        if (d < half_wave) {
            return false;
        }
        const float sin_theta = half_wave / d;
        if (static_cast<double>(sin_theta) < sin_below) return true;
        if (static_cast<double>(sin_theta) > sin_above) return false;
        return within_limit(sin_theta);
    }

    // The definition: 2theta = 2 * 57.295776 * asin(sin theta), not above TTHMAX
    // (a NaN passes).
    bool within_limit(float sin_theta) const {
        const float tth = two_deg * std::asin(sin_theta);
        return !(tth > tthmax);
    }
};

// Half-width of the band, in radians of theta. The single-precision 2theta differs
// from 2 * 57.295776 * asin(s) in exact arithmetic by a few units in its last place
// (under 1e-4 degree, 2e-6 rad of theta); 1e-5 rad leaves a factor of five, and
// so few candidates fall inside that the arc sine costs nothing.
constexpr double kThetaMargin = 1e-5;

// The band for TTHMAX, kept with the cursor and formed again when TTHMAX changes.
void update_band(GeneratorCursor& cur, float tthmax) {
    if (cur.band_for == tthmax) return;
    cur.band_for = tthmax;
    constexpr double kHalfPi = 1.57079632679489661923;
    // theta max in radians through the same degree constant (as the definition
    // divides by it); a NaN or infinite limit leaves every candidate to asinf.
    const double theta_max = static_cast<double>(tthmax) / (2.0 * static_cast<double>(kDegPerRad));
    if (!std::isfinite(theta_max)) {
        cur.sin_below = -HUGE_VAL;
        cur.sin_above = HUGE_VAL;
        return;
    }
    const double lo = theta_max - kThetaMargin;
    const double hi = theta_max + kThetaMargin;
    cur.sin_below = lo <= 0.0 ? -1.0 : (lo >= kHalfPi ? 2.0 : std::sin(lo));
    cur.sin_above = hi >= kHalfPi ? 2.0 : (hi <= 0.0 ? -1.0 : std::sin(hi));
}

// The l-independent part of ROW = GSTAR * (h, k, l).
struct PartialRows {
    float p1, p2, p3;
    float fh, fk;
    PartialRows(const RunState& st, int h, int k) : fh(static_cast<float>(h)), fk(static_cast<float>(k)) {
        const auto& g = st.CELL.GSTAR;
        p1 = (0.0f + g[0] * fh) + g[3] * fk;
        p2 = (0.0f + g[1] * fh) + g[4] * fk;
        p3 = (0.0f + g[2] * fh) + g[5] * fk;
    }
};

}  // namespace

GenerateStatus SET_GENERATE_DATA(RunState& st) {
    const float PSIMAX = st.PARAMS.PSIMAX;
    const float WAVE = st.PARAMS.WAVE;
    const auto& C = st.CELL.CELL;

    st.DUMMY.TTHMAX = PSIMAX + PSIMAX;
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
bool find_next(const RunState& st, const Candidates& test, int HMAX, Miller& at) {
    int h = at[0];
    int k = at[1];
    int l = at[2];
    for (;;) {
        if (l > HMAX) {
            l = -HMAX;
            ++k;
            if (k > HMAX) {
                k = -HMAX;
                ++h;
                if (h > HMAX) {
                    at = {h, k, l};
                    return false;
                }
            }
        }
        const PartialRows row(st, h, k);
        const bool zero_row = (h == 0 && k == 0);
        for (; l <= HMAX; ++l) {
            if (zero_row && l == 0) {
                continue;
            }
            if (test.takes(row.p1, row.p2, row.p3, row.fh, row.fk, l)) {
                at = {h, k, l};
                return true;
            }
        }
    }
}

}  // namespace

void GET_NEXT_DATA(RunState& st, Miller& IH, int& IEND) {
    IEND = 0;
    const int HMAX = st.DUMMY.HMAX;
    GeneratorCursor& cur = st.NEXT_DATA_CURSOR;
    update_band(cur, st.DUMMY.TTHMAX);
    const Candidates test(st, cur);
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
            if (test.takes(row.p1, row.p2, row.p3, row.fh, row.fk, at[2])) {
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
    const GeneratorCursor& cur = st.NEXT_DATA_CURSOR;
    const double done = ((cur.h + hmax) * side + (cur.k + hmax)) * side + (cur.l + hmax);
    const double f = done / (side * side * side);
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

const char* generate_status_message(GenerateStatus status) {
    switch (status) {
        case GenerateStatus::Ok:
            return "";
        case GenerateStatus::BadWavelength:
            return "WAVELENGTH MUST BE POSITIVE FOR GENERATED DATA";
        case GenerateStatus::CubeTooLarge:
            return "GENERATED SET TOO LARGE OR UNDEFINED: CHECK CELL, PSI MAX AND WAVELENGTH";
    }
    return "";
}

}  // namespace zen
