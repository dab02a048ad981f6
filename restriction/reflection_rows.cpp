// Rows of other programs' files tested for access, counted and written as SHELX records.
#include "restriction/reflection_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editing/layout.hpp"
#include "restriction/access.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

namespace {
// Tests reflection rows for access, tallies the result and writes rows as SHELX text. The flags
// from accessible_rows run parallel to the indices and feed row_counts, whose counts
// completed_message turns into text. Writing uses no flags: rows_as_shelx skips only 0 0 0 and NaN
// rows.
bool is_zero(const Miller& h) { return h[0] == 0 && h[1] == 0 && h[2] == 0; }
}  // namespace

std::vector<std::uint8_t> accessible_rows(const RunState& st, const std::vector<Miller>& indices) {
    const AccessTest test(st);
    std::vector<std::uint8_t> kept(indices.size(), 0);
    for (std::size_t i = 0; i < indices.size(); ++i)
        kept[i] = !is_zero(indices[i]) && test.accessible(indices[i]) ? 1 : 0;
    return kept;
}

PassCounts row_counts(const std::vector<std::uint8_t>& kept) {
    PassCounts c;
    c.IREFIN = static_cast<std::int64_t>(kept.size());
    // Counts entries equal to exactly 1, so flags 1, 0, 1 give IREFIN 3 and IREFOUT 2.
    c.IREFOUT = std::count(kept.begin(), kept.end(), std::uint8_t{1});
    return c;
}

std::string completed_message(const PassCounts& counts) {
    pass_detail::Message m;
    return std::string(trim_right(pass_detail::completed(m, counts)));
}

// The value vectors, and rests when given, must be at least as long as indices, since they are
// read by row number unchecked.
std::string rows_as_shelx(const std::vector<Miller>& indices, const std::vector<float>& fsq,
                          const std::vector<float>& sigma, std::size_t& left_out,
                          const std::vector<std::string>* rests) {
    std::string out;
    left_out = 0;
    char buf[kMaxRecordText];
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Miller& h = indices[i];
        if (is_zero(h) || std::isnan(fsq[i]) || std::isnan(sigma[i])) {
            ++left_out;
            continue;
        }
        RecordValues v;
        v.IH = h;
        v.FSQ = fsq[i];
        v.SIGFSQ = sigma[i];
        std::size_t n = format_values(buf, kTypeFSquared, v);
        if (n == 0) {
            char wide[96];
            // Widths here are minimums: 123456789 takes nine columns and shifts what follows.
            n = static_cast<std::size_t>(std::snprintf(wide, sizeof wide, "%4d%4d%4d%8.0f%8.0f", h[0], h[1], h[2],
                                                       static_cast<double>(fsq[i]), static_cast<double>(sigma[i])));
            // snprintf returns the untruncated length, which extreme values can push past the
            // buffer, hence the cap.
            out.append(wide, std::min(n, sizeof wide - 1));
        } else {
            out.append(buf, n);
        }
        // Appended outside buf, so this text is neither trimmed nor bounded by kMaxRecordText.
        if (rests != nullptr) out += (*rests)[i];
        out += "\n";
    }
    return out;
}

}  // namespace zen
