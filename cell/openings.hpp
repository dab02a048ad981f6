// The cell's openings and its gasket as limits on a measured beam's angle to the
// load axis, and the reason a pair of beams fails them.
#pragma once

#include <cstdint>
#include <optional>

#include "cell/beams.hpp"
#include "cell/cell_description.hpp"
#include "state/run_state.hpp"

namespace zen {

// What decides a record, in cosines of angles to the load axis n (a unit vector from
// the source-side anvil to the detector-side one). A beam at alpha to n passes an
// opening Psi max (0 < Psi max <= 90) when alpha < Psi max, that is cos alpha >
// cos Psi max. A point crystal at the centre of a gasket hole of diameter D in a
// plate of thickness H sees out while tan alpha <= D / H: cos alpha >= H /
// sqrt(D^2 + H^2).
struct BeamLimits {
    Vec3r axis{};
    double cos_source = 0.0;
    double cos_detector = 0.0;
    std::optional<double> cos_gasket;
};
BeamLimits beam_limits(const BeamFrame& frame, const RunState& st, const std::optional<Gasket>& gasket);

// Why a record is dropped, in the order the reasons are tried.
enum class BeamFate : std::uint8_t { Kept, SourceSide, DetectorSide, Gasket };
BeamFate beam_fate(const BeamLimits& limits, const MeasuredBeams& b);

}  // namespace zen
