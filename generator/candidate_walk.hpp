// The candidate test of the generator's walk, shared by GET_NEXT_DATA and by the
// restriction pass over the generated set (which tests the same candidates in the
// same blocks and adds the accessibility test to each block).
//
// A candidate h k l (not 0 0 0) is delivered when
//     d = 1/sqrt(h^T GSTAR h) >= WAVE/2        (NaN d counts as passing)
//     2theta = 2 * 57.295776 * asin((WAVE/2) / d) <= TTHMAX   (NaN counts as passing)
// with every value rounded to single precision exactly as DSPACE forms it.
#pragma once

#include <cmath>

#include "geometry/metric.hpp"
#include "state/run_state.hpp"

namespace zen::generator_detail {

// The l-independent part of ROW = GSTAR * (h, k, l): (0 + G(i,1) h) + G(i,2) k.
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

// The walk of the cube, l fastest, then k, then h: with l past HMAX, (h, k, l) moves
// to the first candidate of the next row. False when the cube ends, with h = HMAX + 1
// and k = l = -HMAX.
inline bool wrap_row(int HMAX, int& h, int& k, int& l) {
    if (l <= HMAX) return true;
    l = -HMAX;
    if (++k <= HMAX) return true;
    k = -HMAX;
    return ++h <= HMAX;
}

// The sin(theta) band around the 2theta limit inside which the arc sine decides:
// sin(theta) below sin_below is delivered, above sin_above is not, whatever the
// rounding of asinf and of the product (see sine_band).
struct SineBand {
    double sin_below = 0.0;
    double sin_above = 0.0;
    // The same bounds as floats: the least float >= sin_below, the greatest <= sin_above.
    float below_f = 0.0f;
    float above_f = 0.0f;
};

// The band for the limit TTHMAX. The generator keeps the last band it formed (one per
// thread) and forms it again only when the limit changes, since GET_NEXT_DATA asks
// for it at every call.
SineBand sine_band(float tthmax);

// One candidate of the cube, tested with the sums of DSPACE. ROW = GSTAR * h is
// accumulated column by column; its first two terms (PartialRows) are formed once
// per (h, k) row: the same operations in the same order, so the rounding is that
// of DSPACE.
//
// The arc sine is needed only near the limit: sin(theta) = (WAVE/2)/d below the
// band's lower edge gives a 2theta below TTHMAX, above its upper edge one above it,
// whatever the rounding of asinf and of the product (see sine_band).
struct CandidateTest {
    float g13, g23, g33;  // third column of GSTAR
    float half_wave;      // WAVE * 0.5
    float tthmax;
    float two_deg;     // 57.295776 + 57.295776
    double sin_below;  // sin(theta) < sin_below: delivered
    double sin_above;  // sin(theta) > sin_above: not delivered
    // The same two bounds as floats, for the block test: for a float s,
    // (double)s < sin_below  <=>  s < below_f  (the least float >= sin_below), and
    // (double)s > sin_above  <=>  s > above_f  (the greatest float <= sin_above).
    float below_f;
    float above_f;

    explicit CandidateTest(const RunState& st) : CandidateTest(st, sine_band(st.DUMMY.TTHMAX)) {}
    CandidateTest(const RunState& st, const SineBand& band)
        : g13(st.CELL.GSTAR[6]),
          g23(st.CELL.GSTAR[7]),
          g33(st.CELL.GSTAR[8]),
          half_wave(st.PARAMS.WAVE * 0.5f),
          tthmax(st.DUMMY.TTHMAX),
          two_deg(kDegPerRad + kDegPerRad),
          sin_below(band.sin_below),
          sin_above(band.sin_above),
          below_f(band.below_f),
          above_f(band.above_f) {}

    // d of the candidate l = fl of the row, as DSPACE forms it: Q = h.G*.h summed in
    // its order from the row's partial sums, then 1/sqrt(Q).
    float spacing(const PartialRows& row, float fl) const {
        const float r1 = row.p1 + g13 * fl;
        const float r2 = row.p2 + g23 * fl;
        const float r3 = row.p3 + g33 * fl;
        float Q = 0.0f;
        Q = Q + r1 * row.fh;
        Q = Q + r2 * row.fk;
        Q = Q + r3 * fl;
        return 1.0f / std::sqrt(Q);
    }

    static constexpr int kBlock = 8;
    // The candidates l0, l0+1, ... of one row in one block.
    struct Block {
        int code[kBlock];         // 0 not delivered, 1 delivered, 2 the arc sine decides
        float d[kBlock];          // d, as DSPACE forms it
        float sin_theta[kBlock];  // (WAVE/2) / d
    };

    // The test of `takes` for the kBlock candidates l0, l0+1, ... of one row, with
    // no branch so that the loop runs in vector registers (each lane rounds exactly
    // as the scalar code). Code 2: near the limit, or NaN.
    void classify(const PartialRows& row, int l0, Block& b) const {
        for (int i = 0; i < kBlock; ++i) {
            const float fl = static_cast<float>(l0 + i);
            const float d = spacing(row, fl);
            const float s = half_wave / d;
            const int inside = !(d < half_wave);
            const int below = s < below_f;
            const int unsure = !below & !(s > above_f);
            b.code[i] = inside * (below | (unsure << 1));
            b.d[i] = d;
            b.sin_theta[i] = s;
        }
    }

    // One candidate, with branches.
    bool takes(const PartialRows& row, int l) const {
        const float fl = static_cast<float>(l);
        const float d = spacing(row, fl);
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

// The l of a row that can be delivered at all, from the quadratic the row's Q is in
// exact arithmetic: Q(l) = G33 l^2 + ((G13 + G31) h + (G23 + G32) k) l + Q(0). A
// candidate is not delivered when its single-precision Q exceeds a threshold T (there
// d < WAVE/2, or sin(theta) lies above the band). The rounding of the three row sums
// and of Q's sum against h (each a sum of three products) moves the single-precision
// Q from the exact one by at most about 6 * 2^-24 * sum |G(i,j) h_i h_j|, which is
// below 1e-6 * max|G| * (|h| + |k| + |l|)^2. So every l whose exact Q(l) exceeds T
// plus twice that bound is skipped safely (the second share absorbs the double
// rounding here); the interval is widened by one index on each side against the
// rounding of the roots.
class RowBounds {
public:
    explicit RowBounds(const RunState& st);
    // False when the row holds no candidate that can be delivered; otherwise the
    // interval [lo, hi] outside of which none can be. Unbounded (INT_MIN, INT_MAX)
    // when the cell or the limits make the bound unsafe (for instance an infinite or
    // tiny GSTAR element, or a wavelength that is not positive).
    bool row(int h, int k, int& lo, int& hi) const;

private:
    bool bounded_ = false;
    double g11_ = 0, g12_ = 0, g22_ = 0, g13_ = 0, g23_ = 0, g33_ = 0;  // Q's coefficients
    double gmax_ = 0;
    double limit_ = 0;  // the threshold T on the single-precision Q
    double reach_ = 0;  // the largest |l| of the walk
};

}  // namespace zen::generator_detail
