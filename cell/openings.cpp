// The angle limits of the two seats' openings and the gasket for a measured beam, and
// the fate of a record's pair of beams against them.
#include "cell/openings.hpp"

#include <cmath>

#include "state/angles.hpp"

namespace zen {

BeamLimits beam_limits(const BeamFrame& frame, const RunState& st, const std::optional<Gasket>& gasket) {
    BeamLimits l;
    l.axis = frame.axis(st);
    l.cos_source = std::cos(static_cast<double>(source_opening(st)) * kRadiansPerDegree);
    l.cos_detector = std::cos(static_cast<double>(detector_opening(st)) * kRadiansPerDegree);
    if (gasket) l.cos_gasket = gasket->thickness_um / std::hypot(gasket->diameter_um, gasket->thickness_um);
    return l;
}

BeamFate beam_fate(const BeamLimits& l, const MeasuredBeams& b) {
    const double c0 = dot(b.s0, l.axis) / std::sqrt(dot(b.s0, b.s0));
    const double c1 = dot(b.s1, l.axis) / std::sqrt(dot(b.s1, b.s1));
    if (!(c0 > l.cos_source)) return BeamFate::SourceSide;
    if (!(c1 > l.cos_detector)) return BeamFate::DetectorSide;
    if (l.cos_gasket && (c0 < *l.cos_gasket || c1 < *l.cos_gasket)) return BeamFate::Gasket;
    return BeamFate::Kept;
}

}  // namespace zen
