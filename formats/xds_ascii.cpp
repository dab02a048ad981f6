// The XDS_ASCII reader (header keywords, the record columns they name) and the
// writer of the kept records with the header as it was.
#include "formats/xds_ascii.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "editing/line_ends.hpp"

namespace zen {
namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The whitespace-separated words of a line (its line end excluded).
void split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

// A whole word as an integer or a finite single-precision number, correctly rounded.
// A leading '+' is allowed; nothing may follow the number.
bool read_int(std::string_view w, int& v) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
}
bool read_float(std::string_view w, float& v) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(v);
}

// One keyword of a header line and the words after it up to the next keyword:
// "!UNIT_CELL_CONSTANTS=  78.3 78.3 37.1 90 90 90" gives UNIT_CELL_CONSTANTS and six
// words; "MERGE=FALSE" gives MERGE and FALSE.
struct Keyword {
    std::string_view name;
    std::vector<std::string_view> values;
};
void header_keywords(std::string_view line, std::vector<Keyword>& out) {
    out.clear();
    std::vector<std::string_view> words;
    split_words(line.substr(1), words);
    for (const std::string_view w : words) {
        const std::size_t eq = w.find('=');
        if (eq != std::string_view::npos) {
            out.push_back({w.substr(0, eq), {}});
            if (eq + 1 < w.size()) out.back().values.push_back(w.substr(eq + 1));
        } else if (!out.empty()) {
            out.back().values.push_back(w);
        }
    }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

bool is_xds_ascii(std::string_view head) { return starts_with(head, kXdsAsciiFormat); }

bool read_xds_ascii(std::string_view text, XdsAsciiFile& out, XdsFault& fault) {
    out = XdsAsciiFile{};
    auto fail = [&](std::int64_t line, std::string why) {
        fault = {line, std::move(why)};
        return false;
    };
    if (!is_xds_ascii(text)) return fail(1, "the first line does not start with " + std::string(kXdsAsciiFormat));

    // The record's columns (from 1): H, K, L, IOBS and SIGMA(IOBS), by default the
    // first five, and how many numbers a record holds.
    int col_h = 1, col_k = 2, col_l = 3, col_i = 4, col_s = 5;
    int items = 0;
    std::optional<float> global_wave;
    std::vector<float> iset_waves;
    std::vector<Keyword> keys;
    std::vector<std::string_view> words;

    std::size_t at = 0;
    std::int64_t line_no = 0;
    bool in_header = true;
    bool ended = false;
    int needed = 0;
    while (at < text.size()) {
        // A line ends as a record of the reflection files does: at LF, or at a run of
        // CRs optionally followed by LF (CR LF, and the CR alone of older systems).
        const std::size_t stop = line_end(text.data(), at, text.size());
        const std::size_t end = past_line_end(text.data(), stop, text.size());
        const std::string_view line = text.substr(at, stop - at);
        ++line_no;
        const std::size_t begin = at;
        at = end;
        if (in_header) {
            if (line.empty() || line.front() != '!')
                return fail(line_no, "a line that is not a header line ('!') before !END_OF_HEADER");
            if (starts_with(line, "!END_OF_HEADER")) {
                in_header = false;
                out.data_begin = end;
                needed = std::max({col_h, col_k, col_l, col_i, col_s, items});
                continue;
            }
            header_keywords(line, keys);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const Keyword& kw = keys[k];
                const auto number = [&](int& v) {
                    if (kw.values.empty() || !read_int(kw.values.front(), v) || v < 1)
                        return fail(line_no, std::string(kw.name) + "= is not a positive whole number");
                    return true;
                };
                if (kw.name == "FORMAT") {
                    continue;
                } else if (kw.name == "MERGE") {
                    out.merged = !kw.values.empty() && kw.values.front() == "TRUE";
                } else if (kw.name == "SPACE_GROUP_NUMBER") {
                    if (!number(out.space_group_number)) return false;
                } else if (kw.name == "UNIT_CELL_CONSTANTS") {
                    // The file's own cell (a line that follows ISET= is one data set's).
                    if (kw.values.size() < 6) return fail(line_no, "UNIT_CELL_CONSTANTS= does not give six numbers");
                    std::array<float, 6> c{};
                    for (std::size_t i = 0; i < 6; ++i)
                        if (!read_float(kw.values[i], c[i]))
                            return fail(line_no, "UNIT_CELL_CONSTANTS= does not give six numbers");
                    if (k == 0) {
                        out.cell = c;
                        out.has_cell = true;
                    }
                } else if (kw.name == "X-RAY_WAVELENGTH") {
                    float w = 0.0f;
                    if (kw.values.empty() || !read_float(kw.values.front(), w))
                        return fail(line_no, "X-RAY_WAVELENGTH= is not a number");
                    if (k == 0)
                        global_wave = w;
                    else if (keys.front().name == "ISET")
                        iset_waves.push_back(w);
                } else if (kw.name == "NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD") {
                    if (!number(items)) return false;
                } else if (kw.name == "ITEM_H") {
                    if (!number(col_h)) return false;
                } else if (kw.name == "ITEM_K") {
                    if (!number(col_k)) return false;
                } else if (kw.name == "ITEM_L") {
                    if (!number(col_l)) return false;
                } else if (kw.name == "ITEM_IOBS") {
                    if (!number(col_i)) return false;
                } else if (kw.name == "ITEM_SIGMA(IOBS)") {
                    if (!number(col_s)) return false;
                }
            }
            continue;
        }
        if (!line.empty() && line.front() == '!') {
            if (starts_with(line, "!END_OF_DATA")) {
                out.data_end = begin;
                ended = true;
                break;
            }
            continue;  // a comment among the records, kept as it is
        }
        split_words(line, words);
        if (words.empty()) continue;
        if (static_cast<int>(words.size()) < needed)
            return fail(line_no, "a record of " + std::to_string(words.size()) + " numbers where the header gives " +
                                     std::to_string(needed));
        XdsRecord r;
        r.begin = begin;
        r.end = end;
        r.line = line_no;
        const int cols[3] = {col_h, col_k, col_l};
        for (int i = 0; i < 3; ++i)
            if (!read_int(words[static_cast<std::size_t>(cols[i] - 1)], r.IH[static_cast<std::size_t>(i)]))
                return fail(line_no, std::string("the index ") + "hkl"[i] + " is not a whole number");
        if (!read_float(words[static_cast<std::size_t>(col_i - 1)], r.iobs))
            return fail(line_no, "the intensity IOBS is not a number");
        if (!read_float(words[static_cast<std::size_t>(col_s - 1)], r.sigma))
            return fail(line_no, "SIGMA(IOBS) is not a number");
        out.records.push_back(r);
    }
    if (in_header) return fail(0, "no !END_OF_HEADER line: the header never ends");
    if (!ended) return fail(line_no, "the file ends after this line, before !END_OF_DATA: it is truncated");
    if (global_wave) {
        out.has_wavelength = true;
        out.wavelength = *global_wave;
    } else if (!iset_waves.empty() &&
               std::all_of(iset_waves.begin(), iset_waves.end(), [&](float w) { return w == iset_waves.front(); })) {
        out.has_wavelength = true;
        out.wavelength = iset_waves.front();
    }
    return true;
}

std::string xds_ascii_kept(std::string_view text, const XdsAsciiFile& file, const std::vector<std::uint8_t>& kept) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        if (kept[i] != 0) continue;
        out.append(text.substr(from, file.records[i].begin - from));
        from = file.records[i].end;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace zen
