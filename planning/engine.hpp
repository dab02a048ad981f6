// Which orbits of the sphere are accessible for a load axis.
#pragma once

#include <cstdint>
#include <vector>

#include "planning/axis.hpp"
#include "planning/sphere.hpp"

namespace zen::plan {

// Which orbits are accessible for one axis. The test of every member is CHECK_ACCESS,
// either directly or through a per-reflection bound that decides only where it is
// certain (see engine.cpp).
class Engine {
public:
    // With `cancel` set the set-up stops early and the engine must not be used.
    explicit Engine(const Sphere& sphere, const CancelFlag* cancel = nullptr);
    const Sphere& sphere() const { return sphere_; }

    // Per orbit 1 when accessible for the axis (flags sized unique()).
    void flags(const Axis& axis, std::vector<std::uint8_t>& out) const;
    // The number of accessible orbits; those with skip[i] != 0 are not counted.
    std::size_t count(const Axis& axis, const std::uint8_t* skip = nullptr) const;

    // The same, member by member through CHECK_ACCESS alone (for checking the bound).
    std::size_t count_exact(const Axis& axis) const;

private:
    const Sphere& sphere_;
    // Orbits grouped by their number of held members s; within a group member t of
    // orbit j sits at t * count + j, so that one pass over slot t serves all orbits.
    struct Group {
        std::size_t size = 0, count = 0;
        std::vector<float> h, k, l, d, lo, hi;  // s * count (lo, hi: bounds on |c|, one opening)
        // Two openings: certain when yes_lo < c < yes_hi, certainly not when c < no_lo or
        // c > no_hi (signed c); mate: -h belongs to the orbit too and is tested with -c.
        std::vector<float> yes_lo, yes_hi, no_lo, no_hi;
        std::vector<std::uint8_t> mate;
        std::vector<std::uint32_t> member;  // s * count: index into sphere.members()
        std::vector<std::uint32_t> orbit;   // count
    };
    std::vector<Group> groups_;
    std::size_t largest_ = 0;
    bool two_ = false;
    struct Prepared;
    Prepared prepare(const Axis& axis) const;
    bool exact(const Prepared& p, std::size_t m) const;
    template <class Sink>
    void each(const Axis& axis, Sink&& sink) const;
    template <class Fn>
    void resolve(const Group& g, const std::uint8_t* acc, const Prepared& p, Fn&& fn) const;
};

}  // namespace zen::plan
