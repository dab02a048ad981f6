// What the dialog's input file holds of a planning sphere, read as `complete INPUT`
// reads it: an MTZ, XDS_ASCII or CIF file by its content, any other by its name's
// fixed layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planning/sphere.hpp"

namespace zen {

// Per orbit of `sphere` 1 when the file at `path` holds it. `twin` is set when the
// file is a twin file (HKLF 5), of which only domain 1's records count. False with the
// reason (naming the file) when the file cannot be read.
bool observed_in_file(const plan::Sphere& sphere, const std::string& path, std::vector<std::uint8_t>& observed,
                      bool& twin, std::string& why);

}  // namespace zen
