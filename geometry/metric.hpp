// Metric tensors of the unit cell and the lattice measures built on them.
//
// Everything is single precision in the order the formulas are written, except the
// 3x3 inversion, which works in double precision (MINV38). Results are bit-exact.
#pragma once

#include <array>
#include <string_view>

#include "state/run_state.hpp"

namespace zen {

using Mat3 = std::array<float, 9>;    // column order
using Mat3d = std::array<double, 9>;  // column order
using Vec3 = std::array<float, 3>;

// Where a singular cell stops the program. The GUI shows the two lines in its text
// window, waits for Enter and ends the program; the batch command prints them to
// standard error and exits. An implementation that returns (tests) makes
// METRIC_TENSOR return 1 so that the caller goes no further.
class ProgramStop {
public:
    virtual ~ProgramStop() = default;
    virtual void STOP(std::string_view line1, std::string_view line2) = 0;
};

// Determinant threshold below which the metric tensor counts as singular.
inline constexpr float kMinDeterminant = 1.0E-7f;

// Forms G and GSTAR from CELL. Returns 0; on a singular cell calls stop.STOP with the
// two message lines and returns 1 if STOP returns.
int METRIC_TENSOR(RunState& st, ProgramStop& stop);

// The two message lines for a refused determinant (shown as F10.4).
std::string singular_cell_line1(float det);
inline constexpr std::string_view kProgramHalted = "   Program halted";

void MINV3(const Mat3& A, Mat3& B, float DMIN, float& D, int& IERR);
void MINV38(const Mat3d& A, Mat3d& B, double DMIN, double& D, int& IERR);

float RLENGTH(const RunState& st, const Vec3& UVW);
float DOTPRODUCT_H(const RunState& st, const Vec3& H1, const Vec3& H2);
float DSPACE(const RunState& st, const Vec3& H);

}  // namespace zen
