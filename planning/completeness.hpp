// Completeness per resolution shell and per reflection class for one load axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/axis.hpp"
#include "planning/engine.hpp"

namespace zen::plan {

// Per shell and total: sphere, accessible and (with a reflection file, else -1)
// observed counts. The observed unique reflections split into those the axis makes
// accessible and those outside the accessible set: the latter cannot have been measured
// through the cell's opening along this axis (they were measured through the cell body,
// or with another axis), so observed / accessible alone can exceed 100 %.
struct ShellRow {
    double d_max = 0.0, d_min = 0.0;
    std::int64_t sphere = 0, accessible = 0, observed = -1;
    std::int64_t observed_accessible = -1, observed_outside = -1;
};
struct ClassRow {
    std::string name;
    std::int64_t sphere = 0, accessible = 0;
};
struct Completeness {
    std::vector<ShellRow> shells;
    ShellRow total;
    std::vector<ClassRow> classes;
};
// observed: per orbit 1 when the file holds it (empty: no file).
Completeness completeness(const Engine& engine, const Axis& axis, const std::vector<std::uint8_t>& observed);

inline double percent(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace zen::plan
