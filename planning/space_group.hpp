// Space groups as the planner needs them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "planning/error.hpp"
#include "state/run_state.hpp"

namespace zen::plan {

// The space group as the planner needs it (looked up in gemmi's tables).
class SpaceGroup {
public:
    // Hermann-Mauguin symbol ("P21/c", "P 1 21/c 1", "R-3c:H"), Hall symbol or number.
    // Throws PlanError for a symbol that names no space group.
    explicit SpaceGroup(const std::string& symbol);
    ~SpaceGroup();
    SpaceGroup(SpaceGroup&&) noexcept;
    SpaceGroup& operator=(SpaceGroup&&) noexcept;

    std::string name() const;  // "P 1 21/c 1"
    // Why the cell's metric does not have the group's symmetry (an edge further than
    // edge_tolerance, relative, or an angle further than angle_tolerance degrees from
    // the nearest cell that has it), or "" when it has.
    std::string metric_problem(const std::array<float, 6>& cell, double edge_tolerance, double angle_tolerance) const;
    std::string laue() const;  // "2/m"
    // The lattice's centring vectors, the identity included (1 for P, 2 for C, 4 for F):
    // only one reciprocal lattice point in so many is allowed.
    int centrings() const;
    std::string crystal_system() const;  // "monoclinic"
    bool absent(const Miller& h) const;
    bool absent_by_centring(const Miller& h) const;
    // Rotations acting on indices: the Laue group (merge) or the point group (Friedel
    // mates kept apart). Each as the 3x3 integer matrix R with h' = R h, row order.
    std::vector<std::array<int, 9>> hkl_rotations(bool friedel_merge) const;
    // The Laue group acting on direct-lattice vectors: [uvw]' = R [uvw], row order.
    std::vector<std::array<int, 9>> direct_rotations() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zen::plan
