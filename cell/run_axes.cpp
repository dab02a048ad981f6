// The per-run axes file read and written, and the table that finds a record's run by
// its batch number or its place in the file.
#include "cell/run_axes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

namespace zen {

namespace {

// The whole file is read into one string, so this bounds the memory taken; a file of exactly
// 1048576 bytes still passes.
constexpr std::uintmax_t kMaxAxesFile = std::uintmax_t{1} << 20;

// The result is a view into the caller's text, empty when there are only blanks. CR and LF are not
// stripped: read_run_axes cuts them off first.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t from = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Blanks at the end of the line leave i == from, which would otherwise add an empty word
        // and upset the count of six.
        if (i > from) out.push_back(s.substr(from, i - from));
    }
    return out;
}

// Appends: GCC 12 warns (-Wrestrict) on "..." + std::string.
std::string words_of(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

// The test on ptr refuses trailing characters ("12x"). Empty text, a leading plus and a number
// beyond 64 bits fail through ec.
bool whole(std::string_view s, std::int64_t& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "1-3,5,-2--1": numbers and ranges; the second number of a range may carry its own sign.
bool read_list(std::string_view s, std::vector<RunRange>& out, std::string& why) {
    while (!s.empty()) {
        const std::size_t comma = s.find(',');
        const std::string_view item = s.substr(0, comma);
        s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
        // Without this test "1,2," would pass, since the empty remainder just ends the loop. An
        // empty item elsewhere (",5" or "1,,2") fails as a number below.
        if (comma != std::string_view::npos && s.empty()) {
            why = "a list that ends in a comma";
            return false;
        }
        // The search starts at the second character, so a leading minus stays a sign: in "-2--1"
        // the dash found is at index 2, giving first = -2 and last = -1.
        const std::size_t dash = item.find('-', 1);
        RunRange r;
        // For a single number the comma expression copies first into last and yields false, so the
        // item is accepted as a range of one.
        if (!whole(item.substr(0, dash), r.first) ||
            (dash != std::string_view::npos ? !whole(item.substr(dash + 1), r.last) : (r.last = r.first, false))) {
            why = words_of({"\"", item, "\" is not a number or a range A-B"});
            return false;
        }
        // The overlap test and the lookup in run_of both rely on first <= last.
        if (r.last < r.first) {
            why = words_of({"the range ", item, " runs backwards"});
            return false;
        }
        out.push_back(r);
    }
    return true;
}

// from_chars also takes "inf" and "nan", hence the test for a finite value.
bool finite_float(std::string_view s, float& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

std::string range_text(const RunRange& r) {
    return r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Handles one line already freed of its comment and outer blanks; an empty one succeeds and adds
// nothing. `why` gets no file or line number, which the caller puts in front. A run is appended
// only once its whole line has passed.
bool read_line(std::string_view line, RunAxes& out, bool& keyed, std::string& why) {
    const std::vector<std::string_view> w = words(line);
    if (w.empty()) return true;
    if (w.size() != 6) {
        why = words_of({"expected KEY LIST uvw|hkl X Y Z (", std::to_string(w.size()), " words)"});
        return false;
    }
    RunKey key{};
    if (w[0] == "batch")
        key = RunKey::Batch;
    else if (w[0] == "records")
        key = RunKey::Record;
    else {
        why = words_of({"\"", w[0], "\": the first word is batch or records"});
        return false;
    }
    // `keyed` tells whether out.key came from an earlier line or is still just its initial value,
    // so the first line sets the kind and later ones must match it.
    if (keyed && key != out.key) {
        why = "batch and records lines in one file";
        return false;
    }
    keyed = true;
    out.key = key;
    RunAxis run;
    if (!read_list(w[1], run.ranges, why)) return false;
    if (w[2] != "uvw" && w[2] != "hkl") {
        why = words_of({"\"", w[2], "\": the axis is uvw U V W or hkl H K L"});
        return false;
    }
    run.reciprocal = w[2] == "hkl";
    for (std::size_t i = 0; i < 3; ++i)
        if (!finite_float(w[3 + i], run.v[i])) {
            why = words_of({"\"", w[3 + i], "\" is not a finite number"});
            return false;
        }
    if (run.v[0] == 0.0f && run.v[1] == 0.0f && run.v[2] == 0.0f) {
        why = "the axis 0 0 0 has no direction";
        return false;
    }
    out.runs.push_back(std::move(run));
    return true;
}

}  // namespace

bool read_run_axes(const std::string& path, RunAxes& out, std::string& why) {
    out = RunAxes{};
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        why = "cannot open the axes file " + path;
        return false;
    }
    // The order matters: the size is asked only of a regular file, and ec is looked at after
    // file_size has set it.
    if (!std::filesystem::is_regular_file(status) || std::filesystem::file_size(path, ec) > kMaxAxesFile || ec) {
        why = path + ": the axes file is read only as a regular file of at most 1 MiB";
        return false;
    }
    // Binary mode keeps the CRs, so the loop below splits lines the same way on every platform.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        why = "cannot read the axes file " + path;
        return false;
    }
    bool keyed = false;
    std::int64_t line = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // A line ends at a run of CRs, optionally followed by LF, or at an LF.
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        // The view is taken before `end` moves past the line ending, so it holds no CR or LF.
        // "\r\r\n" counts as one ending, "\n\n" as two.
        std::string_view l(text.data() + pos, end - pos);
        while (end < text.size() && text[end] == '\r') ++end;
        if (end < text.size() && text[end] == '\n') ++end;
        pos = end;
        ++line;
        // The comment is cut before the NUL test, so only a NUL ahead of the '#' is refused.
        if (const std::size_t hash = l.find('#'); hash != std::string_view::npos) l = l.substr(0, hash);
        if (l.find('\0') != std::string_view::npos) {
            why = path + ":" + std::to_string(line) + ": a NUL byte";
            return false;
        }
        if (!read_line(trim(l), out, keyed, why)) {
            why = path + ":" + std::to_string(line) + ": " + why;
            return false;
        }
    }
    if (out.runs.empty()) {
        why = path + ": no run (lines KEY LIST uvw|hkl X Y Z)";
        return false;
    }
    // Every number in one line at most.
    std::vector<std::pair<RunRange, std::size_t>> all;
    for (std::size_t i = 0; i < out.runs.size(); ++i)
        for (const RunRange& r : out.runs[i].ranges) all.emplace_back(r, i);
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first.first < y.first.first; });
    // Comparing neighbours is enough: while each range starts after the previous one ends, the
    // ends increase too, so the first overlap shows between neighbours. With 1-10, 3-4 and 20, the
    // 3 is not above 10 and is reported. Two ranges of the same line are held to this as well.
    for (std::size_t i = 1; i < all.size(); ++i)
        if (all[i].first.first <= all[i - 1].first.last) {
            why = path + ": " + (out.key == RunKey::Batch ? "batch " : "record ") + std::to_string(all[i].first.first) +
                  " is given twice (" + range_text(all[i - 1].first) + " and " + range_text(all[i].first) + ")";
            return false;
        }
    return true;
}

// Writes the form read_run_axes takes, its heading being a '#' line that the reader skips. A run's
// comment is written but not read back, and must hold no line break, or its remainder would be
// read as a line of its own.
std::string run_axes_text(const RunAxes& axes) {
    std::string out = "# load axis of each run: " +
                      std::string(axes.key == RunKey::Batch ? "batch numbers" : "record numbers (1 = the first)") +
                      ", then uvw U V W or hkl H K L\r\n";
    for (const RunAxis& r : axes.runs) {
        out += axes.key == RunKey::Batch ? "batch " : "records ";
        for (std::size_t i = 0; i < r.ranges.size(); ++i) {
            if (i > 0) out += ',';
            out += range_text(r.ranges[i]);
        }
        out += r.reciprocal ? " hkl" : " uvw";
        for (const float x : r.v) {
            char buf[32];
            // Without a format or precision to_chars writes the shortest text that reads back as
            // the same float.
            const auto res = std::to_chars(buf, buf + sizeof buf, x);
            out += ' ';
            out.append(buf, res.ptr);
        }
        if (!r.comment.empty()) out += "  # " + r.comment;
        out += "\r\n";
    }
    return out;
}

// `rest` is the record after its F-squared and sigma columns, so the batch is its first four
// characters. A blank or non-integer field gives none.
std::optional<std::int64_t> record_batch(std::string_view rest) {
    const std::string_view field = trim(rest.substr(0, std::min<std::size_t>(4, rest.size())));
    std::int64_t v = 0;
    if (field.empty() || !whole(field, v)) return std::nullopt;
    return v;
}

// Needs runs whose ranges do not overlap, as read_run_axes ensures; run_of relies on it. After a
// failure the table is only partly filled.
bool RunAxisTable::build(const RunAxes& axes, const BeamFrame& frame, std::string& why) {
    key_ = axes.key;
    axes_.clear();
    spans_.clear();
    for (std::size_t i = 0; i < axes.runs.size(); ++i) {
        const RunAxis& r = axes.runs[i];
        // The axis exactly as --uvw or --hkl would give it.
        RunState st;
        st.PARAMS.UVW = r.v;
        st.FLAGS.IHKL = r.reciprocal ? 1 : 0;
        const Vec3r n = frame.axis(st);
        // BeamFrame::axis divides by the vector's length, so a zero length or a degenerate cell
        // shows up here as a NaN or an infinity.
        if (!(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]))) {
            why = "the axis of run " + std::to_string(i + 1) + " has no direction in the cell's metric";
            return false;
        }
        // One axis is stored for each run in order, so a span's run number is also the index into
        // axes_.
        axes_.push_back(n);
        for (const RunRange& g : r.ranges) spans_.push_back({g.first, g.last, static_cast<int>(i)});
    }
    std::sort(spans_.begin(), spans_.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
    return true;
}

// Finds the first span that starts beyond the number; the one before it is the only candidate.
// With spans 1-3, 5 and 7-9, the number 6 steps back to 5, lies past its end and gives -1.
int RunAxisTable::run_of(std::int64_t number) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), number,
                               [](std::int64_t v, const Span& s) { return v < s.first; });
    if (it == spans_.begin()) return -1;
    --it;
    return number <= it->last ? it->run : -1;
}

// -1 stands both for a record without a readable batch number and for a number that no run lists.
int RunAxisTable::run_of_record(std::int64_t record, std::string_view rest) const {
    if (key_ == RunKey::Record) return run_of(record);
    const std::optional<std::int64_t> b = record_batch(rest);
    return b ? run_of(*b) : -1;
}

std::string no_run_axis_text(const Miller& h, RunKey key, std::optional<std::int64_t> number) {
    std::string out = "reflection " + std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
    if (key == RunKey::Record)
        return out + " is record " + std::to_string(number.value_or(0)) + ", in no run of the axes file";
    // The columns follow from the record's format: 3I4 and 2F8.2 fill 12 + 16 = 28, so the I4
    // batch stands in 29-32.
    if (!number) return out + " has no batch number (columns 29-32) to find its run in the axes file";
    return out + " has batch " + std::to_string(*number) + ", in no run of the axes file";
}

}  // namespace zen
