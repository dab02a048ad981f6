// Low-index axes ranked, and unions of several loadings.
#pragma once

#include <cstdint>
#include <vector>

#include "planning/axis.hpp"
#include "planning/engine.hpp"
#include "planning/error.hpp"
#include "planning/nearest.hpp"
#include "planning/sphere.hpp"

namespace zen::plan {

// Low-index faces (hkl) and directions [uvw], |index| <= max_index, one of each set
// equivalent under the Laue class (and of +-), reduced to coprime indices.
std::vector<Axis> low_index_axes(const Sphere& sphere, int max_index, bool reciprocal);

struct Ranked {
    Axis axis;
    std::int64_t accessible = 0;
    // With a tilt cone: the worst and the solid-angle mean over the cone's samples.
    double tilt_worst = -1.0, tilt_mean = -1.0;
};
// Best first; ties in the order of the candidates.
// With `cancel` set the ranking stops early (the list is to be thrown away).
std::vector<Ranked> rank_axes(const Engine& engine, const std::vector<Axis>& axes, double tilt_deg,
                              const CancelFlag* cancel = nullptr);

// Faces and directions in one list, best first (most accessible first), at most `top`
// entries. Both inputs are ranked as rank_axes ranks them. Ties keep a fixed order:
// faces before directions (a face is what one sees on the crystal when mounting it),
// and within each kind the order of its own list. Axis::reciprocal says which kind.
std::vector<Ranked> merge_ranked(const std::vector<Ranked>& faces, const std::vector<Ranked>& directions,
                                 std::size_t top);

// Union of several loadings, and the axis that best complements them.
struct Suggestion {
    Axis axis;  // as searched: a low-index axis or a real-valued grid direction
    std::int64_t union_accessible = 0;
    // The axes a person can mount: the small-index [uvw] and (hkl) nearest the
    // suggested direction (indices up to kNearestBound), each with the union it gives
    // together with the given axes.
    Nearest uvw_nearest, hkl_nearest;
    std::int64_t union_uvw_nearest = 0, union_hkl_nearest = 0;
};
std::int64_t union_count(const Engine& engine, const std::vector<Axis>& axes,
                         std::vector<std::uint8_t>* flags = nullptr);
Suggestion suggest(const Engine& engine, const std::vector<Axis>& axes, double step);

}  // namespace zen::plan
