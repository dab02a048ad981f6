// The parameter check: cell, wavelength, Psi max and axis tested in a fixed order, the
// first fault named.
#include "restriction/parameters.hpp"

#include <array>
#include <cmath>

#include "geometry/metric.hpp"
#include "restriction/access.hpp"

namespace zen {

namespace {

bool all_finite(const std::array<float, 9>& m) {
    for (float x : m)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

ParameterFault check_parameters(const RunState& st) {
    const float WAVE = st.PARAMS.WAVE;
    const float PSIMAX = st.PARAMS.PSIMAX;
    if (!std::isfinite(WAVE) || !(WAVE > 0.0f)) return {Parameter::Wave, "the wavelength must be a number above 0"};
    if (!std::isfinite(PSIMAX) || !(PSIMAX > 0.0f) || !(PSIMAX <= 180.0f))
        return {Parameter::PsiMax, "Psi max must be a number above 0 and at most 180 degrees"};
    // A side's own opening is a seat's half angle: a cone, not the whole sphere.
    const auto side = [](float p) { return p != p || (std::isfinite(p) && p > 0.0f && p <= 90.0f); };
    // NaN stands for a side with no opening of its own; p != p is true only for NaN, so it passes
    // here.
    if (!side(st.SIDES.PSIMAX_SOURCE))
        return {Parameter::PsiMaxSource, "the source side's opening must be a number above 0 and at most 90 degrees"};
    if (!side(st.SIDES.PSIMAX_DETECTOR))
        return {Parameter::PsiMaxDetector,
                "the detector side's opening must be a number above 0 and at most 90 degrees"};
    const auto& C = st.CELL.CELL;
    // The fault is found by adding i to CellA, so the enumerators must keep the order of CELL: i =
    // 4 gives CellBeta.
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isfinite(C[i]) || !(C[i] > 0.0f))
            return {static_cast<Parameter>(static_cast<int>(Parameter::CellA) + static_cast<int>(i)),
                    "a cell edge must be a number above 0"};
    for (std::size_t i = 3; i < 6; ++i)
        if (!std::isfinite(C[i]) || !(C[i] > 0.0f) || !(C[i] < 180.0f))
            return {static_cast<Parameter>(static_cast<int>(Parameter::CellA) + static_cast<int>(i)),
                    "a cell angle must lie strictly between 0 and 180 degrees"};
    // The squared volume of the cell with unit edges; not above 0, the three angles
    // cannot meet at a corner (e.g. 60 60 120, or one angle above the sum of the others).
    const float ca = std::cos(kRadPerDeg * C[3]);
    const float cb = std::cos(kRadPerDeg * C[4]);
    const float cg = std::cos(kRadPerDeg * C[5]);
    // Angles 60 60 60 give 1 - 0.75 + 0.25 = 0.5 and pass; 120 40 40 give about -1.01 and are
    // refused.
    const float volume_factor = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
    if (!(volume_factor > 0.0f)) return {Parameter::CellAngles, "the three cell angles form no lattice"};
    // Zeros pass here, since one or two are ordinary in an axis; 0 0 0 is caught by its length
    // below.
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isfinite(st.PARAMS.UVW[i]))
            return {static_cast<Parameter>(static_cast<int>(Parameter::AxisU) + static_cast<int>(i)),
                    "an axis component must be a finite number"};

    RunState trial;
    trial.CELL.CELL = C;
    trial.PARAMS = st.PARAMS;
    trial.FLAGS.IHKL = st.FLAGS.IHKL;
    float det = 0.0f;
    const int singular = METRIC_TENSOR(trial, det);
    // Tested before the singular result, which returns no fault and would hide an overflow: an
    // edge of 1e20 squares to 1e40, beyond a float's range.
    if (!all_finite(trial.CELL.G))
        return {Parameter::CellEdges, "the cell edges give no finite metric tensor (far too large)"};
    if (singular != 0) return {};  // the singular-cell stop of the run itself
    if (!all_finite(trial.CELL.GSTAR))
        return {Parameter::CellEdges, "the cell edges give no finite reciprocal metric tensor"};
    const float L = AXIS_LENGTH(trial);
    if (!std::isfinite(L) || L == 0.0f)
        return {Parameter::Axis, "the axis has no usable length (0 0 0, or far too long)"};
    return {};
}

}  // namespace zen
