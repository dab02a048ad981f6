// Accessibility of a reflection through the opening of a diamond-anvil cell.
#pragma once

#include <array>

#include "state/run_state.hpp"

namespace zen {

// Length of the axis vector: |[UVW]| under G in direct mode, 1/d of (UVW) otherwise.
float AXIS_LENGTH(const RunState& st);

// True when both the incident and the diffracted beam of reflection IH make an
// angle of less than PSIMAX with the axis. L is AXIS_LENGTH of the current pass.
bool CHECK_ACCESS(const RunState& st, const Miller& IH, float L);

}  // namespace zen
