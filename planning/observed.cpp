// Which unique reflections of the sphere a reflection file holds.
#include <string>

#include "editing/record_file.hpp"
#include "planning/observed.hpp"
#include "planning/error.hpp"
#include "restriction/records.hpp"

namespace zen::plan {

std::vector<std::uint8_t> read_observed(const Sphere& sphere, const std::string& path, int type) {
    RecordFile f;
    if (f.open(path, OpenMode::Existing) != 0) throw PlanError("cannot open input file " + path);
    std::vector<std::uint8_t> seen(sphere.unique(), 0);
    ReflectionRecord rec;
    for (long long line = 1;; ++line) {
        const int s = read_reflection(f, type, rec);
        if (s < 0) break;
        if (s > 0) throw PlanError("error reading " + path + " at line " + std::to_string(line), 1);
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;
        const std::int64_t orbit = sphere.find(rec.IH);
        if (orbit >= 0) seen[static_cast<std::size_t>(orbit)] = 1;
    }
    return seen;
}

}  // namespace zen::plan
