// The check of a run's parameters (cell, wavelength, Psi max, axis), made before any
// file is touched or any work starts, by every front end and by the planning core.
#pragma once

#include "state/run_state.hpp"

namespace zen {

// The parameter that a check refused, with what is wrong with it.
enum class Parameter {
    None,
    Wave,
    PsiMax,
    CellA,
    CellB,
    CellC,
    CellAlpha,
    CellBeta,
    CellGamma,   // in the order of CELL
    CellAngles,  // the three angles together form no lattice
    CellEdges,   // the edges give no finite metric tensor (far too large or too small)
    AxisU,
    AxisV,
    AxisW,  // in the order of UVW
    Axis,   // the axis as a whole has no length the test can use
    PsiMaxSource,
    PsiMaxDetector,  // a side's own opening (SIDES), when one is given
};

struct ParameterFault {
    Parameter which = Parameter::None;
    const char* why = "";  // lower-case words for a message, "" when None
};

// The check of the run's parameters, shared by both programs and made before any
// file is touched: every value finite; wavelength > 0; 0 < Psi max <= 180; edges
// > 0; a side's own opening, when given, 0 < P <= 90; angles strictly between 0 and 180 with a positive volume factor
// 1 - cos^2 alpha - cos^2 beta - cos^2 gamma + 2 cos alpha cos beta cos gamma;
// both metric tensors finite; an axis whose length, as the accessibility test forms
// it, is finite and not zero. A cell that passes and is still singular is left to
// prepare_run, which refuses it as it always has.
ParameterFault check_parameters(const RunState& st);

}  // namespace zen
