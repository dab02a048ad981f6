// Input for the desktop benchmarks: the F-squared reflections of the bench's source
// file (bench/data/sucrose_1200.hkl, or the file named by ZEN_BENCH_SOURCE), up to
// its 0 0 0 line, repeated to exactly `records` lines, each ended by CR LF, with no
// terminator: a pass over it runs to the end of the file.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "restriction/records.hpp"

// The text into `text`; empty on success, else why the source could not be used.
inline std::string repeated_reflections(int records, std::string& text) {
    const char* chosen = std::getenv("ZEN_BENCH_SOURCE");
    const std::string source = chosen != nullptr && *chosen != '\0' ? chosen : ZEN_BENCH_SOURCE;
    std::ifstream src(source, std::ios::binary);
    if (!src) return "cannot read " + source;
    std::vector<std::string> lines;
    zen::ReflectionRecord rec;
    for (std::string line; std::getline(src, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (zen::parse_reflection(line, zen::kTypeFSquared, rec) != 0)
            return source + " holds a line that is not a reflection: \"" + line + "\"";
        if (rec.IH == zen::Miller{0, 0, 0}) break;
        lines.push_back(line);
    }
    if (lines.empty()) return source + " holds no reflection";
    text.clear();
    text.reserve(static_cast<std::size_t>(records) * 30);
    for (int n = 0; n < records; ++n) {
        text += lines[static_cast<std::size_t>(n) % lines.size()];
        text += "\r\n";
    }
    return {};
}
