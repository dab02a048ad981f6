// Load axes and the vectors of the planner.
#pragma once

#include <array>
#include <string>

#include "planning/error.hpp"

namespace zen::plan {

using Vec3f = std::array<float, 3>;
using Vec3d = std::array<double, 3>;

// A load axis: a direct-lattice vector [uvw] or the normal of the lattice plane (hkl).
struct Axis {
    bool reciprocal = false;
    Vec3f v{0.0f, 0.0f, 1.0f};
};

// "uvw:U,V,W" or "hkl:H,K,L" (the components free-form numbers). Throws PlanError.
Axis parse_axis(const std::string& text);
std::string axis_text(const Axis& axis);  // "[0 1 0]" or "(1 1 0)"
// The same for an axis of whole indices, each written as the integer it holds ("0",
// never "-0"): the labels and tables of low-index axes.
std::string index_text(const Axis& axis);

}  // namespace zen::plan
