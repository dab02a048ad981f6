// What a reflection file holds of the sphere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/sphere.hpp"
#include "planning/error.hpp"

namespace zen::plan {

// The unique reflections of the sphere that a reflection file holds (per orbit 1),
// read record by record with the layout `type` (kTypeFList or kTypeFSquared); the
// records after a 0 0 0 record are not read. Reflections outside the sphere (beyond
// d_min, systematically absent) are not counted. Throws PlanError: status 2 when the
// file cannot be opened, 1 when a record cannot be read (as the restriction pass).
std::vector<std::uint8_t> read_observed(const Sphere& sphere, const std::string& path, int type);

}  // namespace zen::plan
