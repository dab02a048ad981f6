// Directions in space and their lattice axes.
#pragma once

#include <array>

#include "planning/axis.hpp"

namespace zen::plan {

// Directions in space. Cartesian axes: z along c*, x along a, y = z x x (towards b).
// A direction is given by theta, its angle from c* (0-180 degrees), and phi, its
// azimuth from a towards b in the plane normal to c* (0-360 degrees).
struct Frame {
    Vec3d a{}, b{}, c{};     // direct-lattice vectors
    Vec3d as{}, bs{}, cs{};  // reciprocal-lattice vectors
    explicit Frame(const std::array<float, 6>& cell);
    Vec3d direction(const Axis& axis) const;  // unit vector
};
Vec3d unit_vector(double theta_deg, double phi_deg);
void angles(const Vec3d& v, double& theta_deg, double& phi_deg);
// The grid direction as a real-valued direct axis [uvw] = (a* . v, b* . v, c* . v),
// each component rounded to single precision: the axis the map tests at that point.
Axis direction_axis(const Frame& frame, double theta_deg, double phi_deg);

}  // namespace zen::plan
