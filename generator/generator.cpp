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
struct Candidates {
    float g13, g23, g33;  // third column of GSTAR
    float half_wave;      // WAVE * 0.5
    float tthmax;
    float two_deg;        // 57.295776 + 57.295776

    explicit Candidates(const RunState& st)
        : g13(st.CELL.GSTAR[6]),
          g23(st.CELL.GSTAR[7]),
          g33(st.CELL.GSTAR[8]),
          half_wave(st.PARAMS.WAVE * 0.5f),
          tthmax(st.DUMMY.TTHMAX),
          two_deg(kDegPerRad + kDegPerRad) {}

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
        const float tth = two_deg * std::asin(half_wave / d);
        return !(tth > tthmax);
    }
};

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

void GET_NEXT_DATA(RunState& st, Miller& IH, int& IEND) {
    IEND = 0;
    const int HMAX = st.DUMMY.HMAX;
    const Candidates test(st);
    GeneratorCursor& cur = st.NEXT_DATA_CURSOR;
    int h = cur.h;
    int k = cur.k;
    int l = cur.l;

    const auto deliver = [&](int dh, int dk, int dl) {
        cur.h = dh;
        cur.k = dk;
        cur.l = dl;
        IH = {dh, dk, dl};
    };

    if (st.DUMMY.IGENSTART == 0) {
        // A new cube: its corner is the first candidate, taken before any step.
        h = -HMAX;
        k = -HMAX;
        l = -HMAX;
        st.DUMMY.IGENSTART = 1;
        if (h != 0 || k != 0 || l != 0) {
            const PartialRows row(st, h, k);
            if (test.takes(row.p1, row.p2, row.p3, row.fh, row.fk, l)) {
                deliver(h, k, l);
                return;
            }
        }
    }

    // Step past the current candidate, l fastest, then walk row by row.
    ++l;
    for (;;) {
        if (l > HMAX) {
            l = -HMAX;
            ++k;
            if (k > HMAX) {
                k = -HMAX;
                ++h;
                if (h > HMAX) {
                    cur.h = h;
                    cur.k = k;
                    cur.l = l;
                    IEND = 1;
                    return;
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
                deliver(h, k, l);
                return;
            }
        }
    }
}

double generated_fraction(const RunState& st) {
    const GeneratorCursor& cur = st.NEXT_DATA_CURSOR;
    const double hmax = st.DUMMY.HMAX;
    const double side = 2.0 * hmax + 1.0;
    const double done = ((cur.h + hmax) * side + (cur.k + hmax)) * side + (cur.l + hmax);
    const double f = done / (side * side * side);
    return f >= 0.0 ? (f <= 1.0 ? f : 1.0) : 0.0;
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
