// One planning request, and the one check that both programs make before any work.
#pragma once

#include <cstddef>
#include <string>

#include "planning/axis.hpp"
#include "planning/error.hpp"
#include "planning/setup.hpp"

namespace zen::plan {

struct PlanRequest {
    PlanSetup setup;
    // Where d_min came from, for the words of a refusal: the option or field ("--dmin",
    // "--stol", "d min") and its text; empty for the cell's own limit.
    std::string dmin_name, dmin_text;
    // The load axis, when the calculation has one (complete, the window's shells).
    bool has_axis = false;
    Axis axis;
    double step = kDefaultStep;  // the map's grid step, degrees
    // The space group's symmetry must hold for the cell's metric, within
    // kMetricEdgeTolerance (relative) on edges and kMetricAngleTolerance (degrees) on
    // angles; false accepts any cell (a pseudo-symmetric choice made on purpose).
    bool check_metric = true;
    // How the refusal of such a cell tells the user to plan regardless: the front
    // end's own words (an option of the batch command, a check box of a window).
    std::string metric_override = "give --no-metric-check";
    // What to give instead when the cell's own limit leaves no reflection, likewise.
    std::string dmin_advice = kDminAdvice;
    // Bytes the sphere may take; 0: the machine's limit (memory_limit()).
    double memory_limit = 0.0;
};

inline constexpr double kMetricEdgeTolerance = 1e-3;
inline constexpr double kMetricAngleTolerance = 0.1;

// The size of the sphere before it is built: the reciprocal lattice points within
// 1/d_min ((4 pi / 3) V / d_min^3 with V the cell volume where the sphere spans many
// lattice rows every way, else counted row by row in closed form), of which the
// centring allows one in its number of centring vectors, shared among orbits of the
// merging group's order; the bytes the sphere and its engine hold for
// them (kBytesPerMember per member held, kBytesPerOrbit per orbit).
struct SphereEstimate {
    double reflections = 0.0;  // h k l within d_min that the centring allows
    double unique = 0.0;       // orbits
    double members = 0.0;      // members held (one of each Friedel pair when merged)
    double bytes = 0.0;
    double dmin = 0.0;  // the d_min estimated for
};
// Per member held: h k l (3 x 4), d (4), Friedel flag (1) in the sphere; h k l, d,
// the two bounds (6 x 4) and the member's index (4) in the engine. Per orbit: its
// first member (4), key (8), shell (1), the engine's orbit index (4).
inline constexpr double kBytesPerMember = 45.0;
inline constexpr double kBytesPerOrbit = 17.0;
// With two openings the engine holds four signed bounds and the mate flag instead of
// the two bounds on |c|: 8 + 1 more per member.
inline constexpr double kBytesPerMemberTwoSided = kBytesPerMember + 9.0;
// The estimate of a set-up whose values passed (a cell with a metric). `members` is
// an upper bound up to the sphere's surface (absences are not held); `unique` counts
// general orbits, so a small sphere of a high-symmetry group has somewhat more.
SphereEstimate estimate_sphere(const PlanSetup& setup);

// The bytes a sphere may take on this machine: half its physical memory, or less under
// a lower address-space or data limit (ulimit -v, -d).
double memory_limit();

// The one check of a request, in the order the faults are reported: the set-up's
// values (finite, in range, a lattice: the restriction run's own check, and Psi max at
// most 90 degrees), the space group, a singular cell (kPlanSingular), d_min (it must
// leave a reflection), the axis, the grid step, the space group's metric, and the
// sphere's size against the memory limit. Nothing is computed that the estimate has
// not bounded. Does not throw.
Status check_request(const PlanRequest& request);

}  // namespace zen::plan
