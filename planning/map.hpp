// The completeness of every load-axis direction on a grid.
#pragma once

#include <cstdint>
#include <vector>

#include "planning/completeness.hpp"
#include "planning/engine.hpp"
#include "planning/error.hpp"
#include "planning/sphere.hpp"

namespace zen::plan {

// Grid points at whole multiples of the step (one point at each pole).
struct GridPoint {
    double theta = 0.0, phi = 0.0;
    double weight = 0.0;  // solid angle of the point's cell, steradians
};
enum class Region { Unique, Sphere, Hemisphere };
// Unique: the directions distinct under the Laue class (the Dirichlet cell around a
// general direction; points on its border kept). Hemisphere: theta <= 90 (pictures).
std::vector<GridPoint> grid(const Sphere& sphere, double step, Region region);
// Throws PlanError unless 0.25 <= step <= 45.
void check_step(double step);

struct MapStats {
    double max = 0.0, min = 0.0, mean = 0.0, q1 = 0.0, median = 0.0, q3 = 0.0;  // percent
    std::size_t best = 0, worst = 0;                                            // point indices
};
struct Map {
    double step = 0.0;
    std::size_t sphere = 0;
    std::vector<GridPoint> points;
    std::vector<std::uint32_t> accessible;
    double completeness(std::size_t i) const { return percent(accessible[i], static_cast<std::int64_t>(sphere)); }
    MapStats stats() const;
};
// With threads > 1 the points are shared among that many threads (each point is
// computed alone, so the result is the same).
// With `cancel` set the remaining points are left at 0 (the map is to be thrown away).
Map compute_map(const Engine& engine, double step, Region region, unsigned threads = 1,
                const CancelFlag* cancel = nullptr);

}  // namespace zen::plan
