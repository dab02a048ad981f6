// Result documents of the planning commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/completeness.hpp"
#include "planning/map.hpp"
#include "planning/ranking.hpp"
#include "planning/sphere.hpp"

namespace zen::plan {

// Result documents. Scripts read the JSON: the keys are part of the interface.
enum class Format { Text, Tsv, Json };
std::string format_complete(const Sphere& sphere, const Axis& axis, const Completeness& c, Format f);
std::string format_ranking(const Sphere& sphere, const std::vector<Ranked>& faces,
                           const std::vector<Ranked>& directions, bool tilt, Format f);
std::string format_combine(const Sphere& sphere, const std::vector<Axis>& axes, std::int64_t accessible,
                           const Suggestion* suggestion, Format f);
// theta, phi, completeness, accessible; then max, min, mean and quartiles as # lines.
std::string format_map_tsv(const Map& map);

}  // namespace zen::plan
