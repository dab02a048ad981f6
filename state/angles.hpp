// Degrees and radians: the program's one conversion, in the single-precision form of
// the restriction's arithmetic and the double-precision form of the newer code.
#pragma once

#include <numbers>

namespace zen {

// Single precision: the program's own literals, not values computed from pi
// (57.295776 is not the float nearest 180/pi, which is 57.295780).
inline constexpr float kRadPerDeg = 0.017453292f;
inline constexpr float kDegPerRad = 57.295776f;

// Double precision: pi/180 and 180/pi, each rounded once from the double nearest pi.
// A site that multiplies by one of them or divides by it keeps doing so: x * (pi/180)
// and x / (180/pi) may differ in the last bit.
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

}  // namespace zen
