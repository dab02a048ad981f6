// Faces and directions ranked together.
#include "planning/ranking.hpp"

#include <algorithm>
#include <cstddef>

namespace zen::plan {

std::vector<Ranked> merge_ranked(const std::vector<Ranked>& faces, const std::vector<Ranked>& directions,
                                 std::size_t top) {
    std::vector<Ranked> out;
    out.reserve(std::min(top, faces.size() + directions.size()));
    std::size_t i = 0, j = 0;
    while (out.size() < top && (i < faces.size() || j < directions.size())) {
        // A direction goes first only when strictly better: on a tie the face leads.
        const bool take_direction =
            i == faces.size() || (j < directions.size() && directions[j].accessible > faces[i].accessible);
        out.push_back(take_direction ? directions[j++] : faces[i++]);
    }
    return out;
}

}  // namespace zen::plan
