// What the two cell readers share: the names of the cell's values, numbers as a
// person writes them, the plausibility check, and the line ends and byte-order mark
// of text files. Kept free of C++20 library headers: the CIF reader that includes it
// is built as C++17 by clang (see CMakeLists.txt).
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "formats/cell_file.hpp"

namespace zen::cell_text {

inline constexpr const char* kCellNames[6] = {"a", "b", "c", "alpha", "beta", "gamma"};

// A whole token as the nearest REAL (std::from_chars rounds correctly); a leading
// "+" is allowed, as in any number a person writes.
inline bool to_real(std::string_view token, float& value) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// What no crystal has: said before anything reaches the dialog or a run.
inline bool plausible(const CellFromFile& c, std::string& why) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!(c.cell[i] > 0.0f)) {
            why = std::string("cell edge ") + kCellNames[i] + " is not above 0";
            return false;
        }
    for (std::size_t i = 3; i < 6; ++i)
        if (!(c.cell[i] > 0.0f && c.cell[i] < 180.0f)) {
            why = std::string("cell angle ") + kCellNames[i] + " is not between 0 and 180 degrees";
            return false;
        }
    if (c.has_wavelength && !(c.wavelength > 0.0f)) {
        why = "the wavelength is not above 0";
        return false;
    }
    return true;
}

// The text without the UTF-8 byte-order mark (EF BB BF) that some editors put first.
inline std::string_view without_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The next line of `rest` (consumed with its line end). A line ends as a record of
// the reflection files does: at an LF, or at a run of CRs optionally followed by one LF.
inline std::string_view next_line(std::string_view& rest) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
        rest = {};
        return line;
    }
    std::size_t after = end;
    while (after < rest.size() && rest[after] == '\r') ++after;
    if (after < rest.size() && rest[after] == '\n') ++after;
    rest.remove_prefix(after);
    return line;
}

}  // namespace zen::cell_text
