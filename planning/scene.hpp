// What a picture of the map shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "planning/engine.hpp"
#include "planning/map.hpp"

namespace zen::plan {

// What a picture of the map shows, independent of how it is drawn: the values on the
// upper hemisphere (an axis and its opposite are one load axis), the labelled
// low-index directions and face normals, the best and worst grid directions of the
// map's region, and the parameters for the title.
struct MapLabel {
    // "[0 1 0]" or "(1 1 0)": the indices of the direction plotted at (theta, phi) on
    // the upper hemisphere, so an axis below it is named by its opposite.
    std::string text;
    double theta = 0.0, phi = 0.0;
    bool face = false;
};
struct MapScene {
    std::string title;
    bool equal_area = false;  // Lambert equal-area instead of stereographic
    Map hemisphere;
    std::vector<MapLabel> labels;
    double best_theta = 0.0, best_phi = 0.0, best = 0.0;
    double worst_theta = 0.0, worst_phi = 0.0, worst = 0.0;
    // The load axis the dialog holds, folded onto the upper hemisphere (a window sets
    // it; the batch pictures carry none).
    bool has_axis = false;
    double axis_theta = 0.0, axis_phi = 0.0;
    std::string axis_text;
    // Best and worst are those of the grid's points, which lie beside the low-index
    // axes a table lists exactly: a window that shows such a table heads them "on the
    // grid:", so that the two values are not read as one.
    bool grid_legend = false;
    // The value of the hemisphere grid nearest to a direction (theta <= 90). Inline:
    // the picture module draws with it and carries no core library.
    double value_at(double theta, double phi) const {
        const double step = hemisphere.step;
        const auto ring = static_cast<long>(std::lround(theta / step));
        if (ring <= 0) return hemisphere.completeness(0);
        const auto per_ring = static_cast<long>(std::ceil(360.0 / step - 1e-9));
        long j = static_cast<long>(std::lround(phi / step)) % per_ring;
        if (j < 0) j += per_ring;
        const long rings = static_cast<long>((hemisphere.points.size() - 1) / static_cast<std::size_t>(per_ring));
        const long r = std::min(ring, rings);
        return hemisphere.completeness(static_cast<std::size_t>(1 + (r - 1) * per_ring + j));
    }
};
MapScene map_scene(const Engine& engine, const Map& region_map, bool equal_area, unsigned threads = 1,
                   const CancelFlag* cancel = nullptr);
// The same from a map of the upper hemisphere alone, which is also the region whose
// best and worst are marked (a first, quick picture before the map of the region).
MapScene hemisphere_scene(const Engine& engine, Map hemisphere, bool equal_area);
// The same direction folded onto the upper hemisphere.
void upper(double& theta, double& phi);

}  // namespace zen::plan
