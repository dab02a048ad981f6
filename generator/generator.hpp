// The complete set of reflections inside the 2-theta range the cell opening allows,
// delivered one by one in place of an input file.
#pragma once

#include "state/run_state.hpp"

namespace zen {

// Outcome of SET_GENERATE_DATA.
enum class GenerateStatus {
    Ok = 0,
    BadWavelength,  // WAVE is not positive (or not a number)
    CubeTooLarge,   // the index limit is not finite, negative or above kMaxHmax
};

// Largest accepted quotient of the index limit: beyond it the cube would hold more
// than (2*2000+1)^3, about 6.4e10, candidates and a run would not end in useful time.
inline constexpr float kMaxHmax = 2000.0f;

// Sets TTHMAX, HMAX and IGENSTART = 0. When the status is not Ok nothing may be generated.
GenerateStatus SET_GENERATE_DATA(RunState& st);

// Fills IH with the next reflection (IEND = 0), or sets IEND = 1 at the end of the cube.
// The reference walk, one candidate at a time: the programs generate through the
// generated pass (restriction/generated_pass.hpp), which walks the same candidates in
// blocks; the tests and the benchmarks compare that pass with this walk.
void GET_NEXT_DATA(RunState& st, Miller& IH, int& IEND);

// How much of the index cube the walk has passed, from 0 to 1 (for progress
// reports): 0 before the first GET_NEXT_DATA of a set-up, 1 once the cube has ended.
double generated_fraction(const RunState& st);

// Status-line text for a refused set-up (empty for Ok).
const char* generate_status_message(GenerateStatus status);

}  // namespace zen
