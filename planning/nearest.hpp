// The small-index lattice axes nearest a real direction: the axis a person can mount.
#pragma once

#include <array>
#include <vector>

#include "planning/axis.hpp"
#include "planning/directions.hpp"

namespace zen::plan {

// Indices up to this bound by default: small enough to cut and mount, fine enough
// that every direction has one within a few degrees.
inline constexpr int kNearestBound = 6;

struct Nearest {
    Axis axis;           // whole, coprime indices, each |index| <= the bound
    double angle = 0.0;  // degrees between the axis and the direction, 0 to 90
};

// The direct axes [uvw] and face normals (hkl) of one cell with indices up to a bound
// (1 to 12; outside that the bound is clamped), made once so that a hover can ask
// for every mouse position.
//
// A load axis and its opposite are one axis: each candidate is kept once, compared by
// the angle between the lines, and reported with the sign that lies within 90 degrees
// of the direction. The angle is atan2(|u x v|, |u . v|), which keeps its digits for
// nearly parallel directions where acos(u . v) has none. Among candidates equally
// near (within 1e-9 degrees) the simplest wins: the smallest largest index, then the
// smallest sum of indices, then the first in the order h, k, l from +bound down.
class NearestAxes {
public:
    explicit NearestAxes(const std::array<float, 6>& cell, int bound = kNearestBound);
    const std::array<float, 6>& cell() const { return cell_; }
    int bound() const { return bound_; }

    // v: a direction in the Cartesian frame of Frame (any length but zero). A vector
    // without a direction (zero, not finite) gives the simplest candidate and angle NaN.
    Nearest direct(const Vec3d& v) const { return find(direct_, false, v); }
    Nearest reciprocal(const Vec3d& v) const { return find(reciprocal_, true, v); }
    Nearest of_kind(const Vec3d& v, bool reciprocal) const { return reciprocal ? this->reciprocal(v) : direct(v); }
    // The same for a real-valued axis of this cell.
    Nearest direct(const Axis& a) const { return direct(frame_.direction(a)); }
    Nearest reciprocal(const Axis& a) const { return reciprocal(frame_.direction(a)); }

private:
    struct Candidate {
        std::array<int, 3> index{};
        Vec3d unit{};
    };
    std::array<float, 6> cell_;
    int bound_;
    Frame frame_;
    std::vector<Candidate> direct_, reciprocal_;  // simplest first
    static Nearest find(const std::vector<Candidate>& list, bool reciprocal, const Vec3d& v);
};

// One question without keeping the candidates.
Nearest nearest_axis(const std::array<float, 6>& cell, const Vec3d& v, bool reciprocal, int bound = kNearestBound);

}  // namespace zen::plan
