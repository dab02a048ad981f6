// What a reflection file holds of the sphere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/error.hpp"
#include "planning/sphere.hpp"

namespace zen::plan {

// The unique reflections of the sphere that a reflection file holds (per orbit 1),
// read record by record with the layout `type` (kTypeFList or kTypeFSquared); the
// records after a 0 0 0 record are not read. Reflections outside the sphere (beyond
// d_min, systematically absent) are not counted. Throws PlanError: status 2 when the
// file cannot be opened, 1 when a record cannot be read (as the restriction pass).
// An F-squared file with a twin file's structure (HKLF 5, read_shelx_structure) holds
// the reflections of several domains: only domain 1's records (batch 1 or -1) count,
// the others' indices belong to other orientations; `twin` (when given) says so.
std::vector<std::uint8_t> read_observed(const Sphere& sphere, const std::string& path, int type, bool* twin = nullptr);

// The same for reflections already read from a file of another format (an MTZ,
// XDS_ASCII or CIF file): per orbit 1 when one of `indices` lies in it.
std::vector<std::uint8_t> observed_indices(const Sphere& sphere, const std::vector<Miller>& indices);

// What a data set lacks for this axis, as a table (tab-separated, a header line,
// lines ending in LF): h k l (the orbit's first member as the sphere lists it), d in
// angstrom (shortest round-trip decimal of the single-precision value) and the class:
// "unobserved" for an orbit the axis makes accessible that `observed` does not hold,
// "inaccessible" for every orbit of the sphere the axis does not make accessible (one
// the file holds as well included: measured without the cell, or through another
// orientation, it is still out of this axis's reach). `accessible` and `observed` are
// per orbit (observed empty: none).
std::string format_missing_tsv(const Sphere& sphere, const std::vector<std::uint8_t>& accessible,
                               const std::vector<std::uint8_t>& observed);

}  // namespace zen::plan
