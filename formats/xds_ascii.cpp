// The reader of XDS_ASCII and INTEGRATE.HKL (header keywords, the record columns they
// name or list), the writer of the kept records with the header as it was, and of the
// records with IOBS and SIGMA scaled in the file's own number form.
#include "formats/xds_ascii.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "editing/line_ends.hpp"

namespace zen {
namespace {

// Reads the text of a reflection file in one pass into column numbers, header values and a list of
// records, and writes it again by copying stretches of the original text around the records that
// are dropped or rescaled. The header comes first because its column numbers decide how each
// record line is cut into index, intensity and sigma. Records hold byte offsets into the text, so
// the writers need the same text that was read and the records in file order. Scaling works on the
// characters of a number, so its decimals, exponent style and place in the line are kept.
bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The words are views into `line`, so its text must outlive them. `words` is cleared first, which
// lets a caller reuse one vector for many lines.
void split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        // Blanks at the end of the line leave `start` at its end; without this test they would add
        // an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

// A whole word as an integer or a finite single-precision number, correctly rounded.
// A leading '+' is allowed; nothing may follow the number.
bool read_int(std::string_view w, int& v) {
    // std::from_chars takes a '-' but no '+', so the plus goes first. A lone "+" becomes empty and
    // is refused below.
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // The end pointer must reach the end of the word: "12.0" stops at the point and is refused as
    // an integer.
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size();
}
bool read_float(std::string_view w, float& v) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // std::from_chars also reads "inf" and "nan", hence the test for a finite value.
    return !w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(v);
}

using Keyword = XdsKeyword;
// Cuts a header line at its '=' signs: "!ISET= 1 X-RAY_WAVELENGTH= 0.9" gives ISET with the value
// 1, then X-RAY_WAVELENGTH with 0.9. A value may also be joined to the sign, as in "MERGE=TRUE".
// Words before the first '=' are dropped. The line must not be empty, since its first character is
// cut off unread, and the results are views into it.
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

// substr clips to the length of `s`, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

void xds_header_keywords(std::string_view line, std::vector<XdsKeyword>& out) { header_keywords(line, out); }
void xds_words(std::string_view line, std::vector<std::string_view>& words) { split_words(line, words); }

// `head` must begin at the start of the file and be long enough to hold a whole signature; a
// shorter one gives false.
bool is_xds_ascii(std::string_view head) {
    return starts_with(head, kXdsAsciiFormat) || starts_with(head, kIntegrateHklFormat);
}

namespace {

// What the header gives besides the file's own fields while it is read.
struct HeaderState {
    // From a line that starts with X-RAY_WAVELENGTH=. It takes precedence over the values in
    // `iset_waves`; if there are several such lines, the last one counts.
    std::optional<float> global_wave;
    // The wavelengths of lines that start with ISET=, used at the end of the read only if there is
    // no global one and they all agree.
    std::vector<float> iset_waves;
    bool listing = false;  // INTEGRATE.HKL's item list goes on on the next line
};

// INTEGRATE.HKL's item list, one line of it ("H,K,L,IOBS,SIGMA,XCAL,..." after the
// '!'): each name's column is its place in the list.
void take_item_list(std::string_view content, XdsAsciiFile& out, HeaderState& hs) {
    XdsColumns& c = out.columns;
    std::size_t i = 0;
    while (i < content.size()) {
        while (i < content.size() && (blank(content[i]) || content[i] == ',')) ++i;
        const std::size_t start = i;
        while (i < content.size() && !blank(content[i]) && content[i] != ',') ++i;
        if (i == start) break;
        const std::string_view name = content.substr(start, i - start);
        // The count lives in `out`, not in this call, so numbering goes on across continuation
        // lines. A name not matched below still takes its place, which keeps the columns after it
        // right.
        const int col = ++c.items;
        if (name == "H")
            c.h = col;
        else if (name == "K")
            c.k = col;
        else if (name == "L")
            c.l = col;
        else if (name == "IOBS")
            c.iobs = col;
        else if (name == "SIGMA")
            c.sigma = col;
        else if (name == "XCAL")
            c.x = col;
        else if (name == "YCAL")
            c.y = col;
        else if (name == "ZCAL")
            c.z = col;
    }
    // Blanks after the last comma must go first, or the comma that announces another line would be
    // missed.
    std::string_view t = content;
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    hs.listing = !t.empty() && t.back() == ',';
}

// A positive whole number after a keyword (a column, a count, a space group).
bool positive(const Keyword& kw, int& v) { return !kw.values.empty() && read_int(kw.values.front(), v) && v >= 1; }

// The keywords of one header line.
bool take_keywords(const std::vector<Keyword>& keys, std::int64_t line_no, XdsAsciiFile& out, HeaderState& hs,
                   XdsFault& fault) {
    // Returns false so that a caller can record the fault and leave in one statement.
    const auto fail = [&](std::string why) {
        fault = {line_no, std::move(why)};
        return false;
    };
    XdsColumns& c = out.columns;
    // Keywords whose value is one positive whole number, each with the field it fills. Pointing
    // into `out` lets one branch below serve them all; a new keyword of this kind needs only a row
    // here.
    const std::pair<std::string_view, int*> numbers[] = {
        {"SPACE_GROUP_NUMBER", &out.space_group_number},
        {"NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD", &c.items},
        {"ITEM_H", &c.h},
        {"ITEM_K", &c.k},
        {"ITEM_L", &c.l},
        {"ITEM_IOBS", &c.iobs},
        {"ITEM_SIGMA(IOBS)", &c.sigma},
        {"ITEM_XD", &c.x},
        {"ITEM_YD", &c.y},
        {"ITEM_ZD", &c.z},
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const Keyword& kw = keys[k];
        const auto number =
            std::find_if(std::begin(numbers), std::end(numbers), [&](const auto& n) { return n.first == kw.name; });
        if (number != std::end(numbers)) {
            if (!positive(kw, *number->second)) return fail(std::string(kw.name) + "= is not a positive whole number");
        } else if (kw.name == "MERGE") {
            // Only the exact word TRUE counts as merged; another value, or none, reads as false.
            out.merged = !kw.values.empty() && kw.values.front() == "TRUE";
        } else if (kw.name == "SEGMENT") {
            ++out.segments;
        } else if (kw.name == "UNIT_CELL_CONSTANTS") {
            // The file's own cell (a line that follows ISET= is one data set's).
            std::array<float, 6> cell{};
            // The count is tested before the value is read, so a short list is reported rather
            // than indexed past its end.
            for (std::size_t i = 0; i < 6; ++i)
                if (kw.values.size() < 6 || !read_float(kw.values[i], cell[i]))
                    return fail("UNIT_CELL_CONSTANTS= does not give six numbers");
            // k is the keyword's place in its line. In "ISET= 1 UNIT_CELL_CONSTANTS= ..." the cell
            // has k = 1: its six numbers are still checked, but not stored.
            if (k == 0) {
                out.cell = cell;
                out.has_cell = true;
            }
        } else if (kw.name == "X-RAY_WAVELENGTH") {
            float w = 0.0f;
            if (kw.values.empty() || !read_float(kw.values.front(), w))
                return fail("X-RAY_WAVELENGTH= is not a number");
            if (k == 0)
                hs.global_wave = w;
            else if (keys.front().name == "ISET")
                hs.iset_waves.push_back(w);
        }
    }
    // Keywords that match no branch are passed over without a fault.
    return true;
}

// One record's line, split into `words`: its indices, intensity and sigma.
bool take_record(const std::vector<std::string_view>& words, const XdsAsciiFile& file, int needed, XdsRecord& r,
                 XdsFault& fault) {
    const XdsColumns& c = file.columns;
    const auto fail = [&](std::string why) {
        fault = {r.line, std::move(why)};
        return false;
    };
    // Must come before the lookups below, which index `words` by column unchecked. A line with
    // more numbers than needed is accepted.
    if (static_cast<int>(words.size()) < needed)
        return fail("a record of " + std::to_string(words.size()) + " numbers where the header gives " +
                    std::to_string(needed));
    // Columns count from 1 and `words` from 0, hence the - 1 in each lookup.
    const int cols[3] = {c.h, c.k, c.l};
    for (int i = 0; i < 3; ++i)
        if (!read_int(words[static_cast<std::size_t>(cols[i] - 1)], r.IH[static_cast<std::size_t>(i)]))
            return fail(std::string("the index ") + "hkl"[i] + " is not a whole number");
    if (!read_float(words[static_cast<std::size_t>(c.iobs - 1)], r.iobs))
        return fail("the intensity IOBS is not a number");
    if (!read_float(words[static_cast<std::size_t>(c.sigma - 1)], r.sigma))
        return fail(file.kind == XdsKind::Integrate ? "SIGMA is not a number" : "SIGMA(IOBS) is not a number");
    return true;
}

// One header line (not !END_OF_HEADER).
bool take_header_line(std::string_view line, std::int64_t line_no, XdsAsciiFile& out, HeaderState& hs,
                      std::vector<Keyword>& keys, XdsFault& fault) {
    // An item list has no '=', so header_keywords would drop all its words; it has to be caught
    // before that call. While `listing` is set, the next header line is taken as more of the list
    // whatever it starts with.
    if (out.kind == XdsKind::Integrate) {
        std::string_view content = line.substr(1);
        while (!content.empty() && blank(content.front())) content.remove_prefix(1);
        if (hs.listing || (starts_with(content, "H,K,L") && content.find('=') == std::string_view::npos)) {
            take_item_list(content, out, hs);
            return true;
        }
    }
    header_keywords(line, keys);
    return take_keywords(keys, line_no, out, hs, fault);
}

}  // namespace

bool read_xds_ascii(std::string_view text, XdsAsciiFile& out, XdsFault& fault) {
    // Clears what an earlier read left. After a failure `out` can hold part of a file, so only a
    // true result makes it usable.
    out = XdsAsciiFile{};
    auto fail = [&](std::int64_t line, std::string why) {
        fault = {line, std::move(why)};
        return false;
    };
    if (!is_xds_ascii(text)) return fail(1, "the first line does not start with " + std::string(kXdsAsciiFormat));
    // Set before the header is read, because take_header_line chooses how to read a line by the
    // kind.
    if (starts_with(text, kIntegrateHklFormat)) out.kind = XdsKind::Integrate;

    HeaderState hs;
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
        // Moved on before the branches below, so that each `continue` goes to the next line;
        // `begin` keeps the start of this one.
        at = end;
        if (in_header) {
            // This also guarantees the leading '!' that take_header_line and header_keywords cut
            // off without looking.
            if (line.empty() || line.front() != '!')
                return fail(line_no, "a line that is not a header line ('!') before !END_OF_HEADER");
            if (starts_with(line, "!END_OF_HEADER")) {
                in_header = false;
                out.data_begin = end;
                const XdsColumns& c = out.columns;
                // The fewest numbers a record may have. Taking the largest of these columns as
                // well as the item count covers a header whose count is lower than a column it
                // names: a count of 4 with SIGMA in column 5 needs 5.
                needed = std::max({c.h, c.k, c.l, c.iobs, c.sigma, c.items});
            } else if (!take_header_line(line, line_no, out, hs, keys, fault)) {
                return false;
            }
            continue;
        }
        if (!line.empty() && line.front() == '!') {
            if (starts_with(line, "!END_OF_DATA")) {
                // Data ends where this line begins; what follows it is not read as records.
                out.data_end = begin;
                ended = true;
                break;
            }
            continue;  // a comment among the records, kept as it is
        }
        split_words(line, words);
        // A blank line belongs to no record, so the writers copy it along with the text around it.
        if (words.empty()) continue;
        XdsRecord r;
        // The range runs from the line's first byte to past its line end, so dropping a record
        // leaves no empty line behind.
        r.begin = begin;
        r.end = end;
        r.line = line_no;
        if (!take_record(words, out, needed, r, fault)) return false;
        out.records.push_back(r);
    }
    if (in_header) return fail(0, "no !END_OF_HEADER line: the header never ends");
    if (!ended) return fail(line_no, "the file ends after this line, before !END_OF_DATA: it is truncated");
    // Data sets that disagree leave the file without a wavelength: 0.9792 and 0.9792 give 0.9792,
    // while 0.9792 and 0.9794 give none. The comparison is exact.
    if (hs.global_wave) {
        out.has_wavelength = true;
        out.wavelength = *hs.global_wave;
    } else if (!hs.iset_waves.empty() && std::all_of(hs.iset_waves.begin(), hs.iset_waves.end(),
                                                     [&](float w) { return w == hs.iset_waves.front(); })) {
        out.has_wavelength = true;
        out.wavelength = hs.iset_waves.front();
    }
    return true;
}

// Copies the text in stretches that end where a dropped record begins and resume where it ends, so
// everything else stays byte for byte. `kept` needs one flag per record, in the order of
// `file.records`.
std::string xds_ascii_kept(std::string_view text, const XdsAsciiFile& file, const std::vector<std::uint8_t>& kept) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        if (kept[i] != 0) continue;
        out.append(text.substr(from, file.records[i].begin - from));
        from = file.records[i].end;
    }
    // The rest after the last dropped record, with the !END_OF_DATA line; if nothing was dropped,
    // this is the whole text.
    out.append(text.substr(from));
    return out;
}

}  // namespace zen

namespace zen {

namespace {

// The parts of a number as written: sign, integer digits, point, decimals, exponent.
struct NumberForm {
    bool negative = false;
    // Views into the word given to number_form. Empty decimals occur both in "12." and in "12";
    // `point` tells them apart.
    std::string_view integer, decimals;
    bool point = false;
    char e = 0;              // 'E', 'e', or 0 without an exponent
    char exponent_sign = 0;  // '+', '-' or 0
    std::size_t exponent_digits = 0;
};

// True for an empty string, which number_form relies on for ".5" and "5.".
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Splits "-1.234E+03" into integer "1", decimals "234", and an exponent with 'E', '+' and two
// digits. False when a part holds something other than digits or the mantissa has none.
bool number_form(std::string_view w, NumberForm& f) {
    if (!w.empty() && (w.front() == '-' || w.front() == '+')) {
        f.negative = w.front() == '-';
        w.remove_prefix(1);
    }
    const std::size_t e = w.find_first_of("eE");
    std::string_view mantissa = w.substr(0, e);
    if (e != std::string_view::npos) {
        f.e = w[e];
        std::string_view x = w.substr(e + 1);
        if (!x.empty() && (x.front() == '+' || x.front() == '-')) {
            f.exponent_sign = x.front();
            x.remove_prefix(1);
        }
        if (x.empty() || !all_digits(x)) return false;
        f.exponent_digits = x.size();
    }
    const std::size_t point = mantissa.find('.');
    f.point = point != std::string_view::npos;
    f.integer = mantissa.substr(0, point);
    if (f.point) f.decimals = mantissa.substr(point + 1);
    return all_digits(f.integer) && all_digits(f.decimals) && f.integer.size() + f.decimals.size() > 0;
}

// The exponent part: the letter, the sign as the old one was written, the digits
// padded to at least the old count.
void put_exponent(std::string& out, const NumberForm& f, int x) {
    // With an old "E+03", x = 4 gives "E+04" and x = -2 gives "E-02"; with an old "E3", x = 12
    // gives "E12". A minus is written even where the old exponent had no sign, so the result can
    // be longer.
    out += f.e;
    if (x < 0)
        out += '-';
    else if (f.exponent_sign != 0)
        out += '+';
    std::string digits = std::to_string(x < 0 ? -x : x);
    if (digits.size() < f.exponent_digits) digits.insert(0, f.exponent_digits - digits.size(), '0');
    out += digits;
}

}  // namespace

// Parses the word twice: std::from_chars for its value, number_form for its layout. The product is
// then printed in that layout, without a leading '+' even if the old word had one. The result may
// be longer than the word; fitting it into the line is left to rescale_word.
bool xds_rescaled_number(std::string_view word, double factor, std::string& out) {
    NumberForm f;
    double v = 0.0;
    std::string_view w = word;
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v) || !number_form(word, f))
        return false;
    const double x = v * factor;
    if (!std::isfinite(x)) return false;
    char buf[64];
    out.clear();
    // Without an exponent the number of decimals is kept: "12.30" times 2 gives "24.60". A result
    // too long for `buf` makes to_chars report an error, and the word is refused.
    if (f.e == 0) {
        const auto [end, ec] =
            std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(f.decimals.size()));
        if (ec != std::errc()) return false;
        out.assign(buf, end);
        // With no decimals to_chars writes no point, so "12." times 2 needs it put back to give
        // "24.".
        if (f.point && f.decimals.empty()) out += '.';
        return true;
    }
    // With an exponent: "0.dddd" (the leading zero form) keeps its digits after the
    // point as the significant ones; otherwise all digits of the mantissa count.
    const bool zero_form = f.integer == "0" || (f.integer.empty() && f.point);
    const std::size_t significant = zero_form ? f.decimals.size() : f.integer.size() + f.decimals.size();
    // "0E+00" has no digits after a point to count, and the precision below would become -1.
    if (significant == 0) return false;
    // Scientific form puts one digit before the point, so a precision of `significant` - 1 yields
    // exactly the wanted number of digits, already rounded.
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, static_cast<int>(significant - 1));
    if (ec != std::errc()) return false;
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = s.find('e');
    const bool minus = s.front() == '-';
    std::string digits;
    for (const char ch : s.substr(0, e))
        if (ch >= '0' && ch <= '9') digits += ch;
    int exponent = 0;
    std::string_view xs = s.substr(e + 1);
    // to_chars writes "e+03", but from_chars does not accept the plus.
    if (xs.front() == '+') xs.remove_prefix(1);
    std::from_chars(xs.data(), xs.data() + xs.size(), exponent);
    if (minus) out += '-';
    if (zero_form) {
        // 0.d1d2...dn x 10^(exponent + 1); a zero keeps the exponent 0.
        out += f.integer.empty() ? "." : "0.";
        out += digits;
        // "0.1234E+03" times 2 is 246.8, printed as 2.468e+02; moving the point one place left
        // makes it "0.2468E+03".
        put_exponent(out, f, x == 0.0 ? 0 : exponent + 1);
    } else {
        // As many integer digits as the old mantissa had.
        const std::size_t ints = std::max<std::size_t>(1, f.integer.size());
        out += digits.substr(0, ints);
        if (f.point) out += '.';
        out += digits.substr(std::min(ints, digits.size()));
        // Each integer digit beyond the first lowers the exponent by one: "12.34E+01" times 2 is
        // 2.468e+02 and becomes "24.68E+01".
        put_exponent(out, f, x == 0.0 ? 0 : exponent - static_cast<int>(ints - 1));
    }
    return true;
}

namespace {

// The word at `column` (from 1) of a line rewritten in place: false when it does
// not fit.
bool rescale_word(std::string& line, int column, double factor, std::string& number) {
    std::size_t i = 0, start = 0, stop = 0;
    for (int n = 0; n < column; ++n) {
        while (i < line.size() && blank(line[i])) ++i;
        start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        stop = i;
        // The line has fewer words than `column`.
        if (start == stop) return false;
    }
    if (!xds_rescaled_number(std::string_view(line).substr(start, stop - start), factor, number)) return false;
    // A longer number may grow to the left over the blanks before the word, but one blank must
    // stay or it would run into its neighbour. In "   9.50" the word has 4 characters and room for
    // 6, so "19.00" fits. A word at the very start of the line has only its own width.
    std::size_t room = stop - start;
    std::size_t first_blank = start;
    while (first_blank > 0 && blank(line[first_blank - 1])) --first_blank;
    if (first_blank < start) room = stop - first_blank - 1;
    if (number.size() > room) return false;
    const std::size_t word = stop - start;
    // Both branches keep the word's right edge and the line's length, so the columns stay aligned
    // and the other words keep their numbers.
    if (number.size() <= word)
        line.replace(start, word, std::string(word - number.size(), ' ') + number);
    else
        line.replace(stop - number.size(), number.size(), number);
    return true;
}

}  // namespace

// Scales IOBS and SIGMA of each record by its factor and leaves out records whose factor is 0. A
// record whose new numbers do not fit is left out too: its entry in `factors` is set to 0 and
// `unwritten` goes up by one, so the caller can tell which rows the text holds. `factors` needs
// one entry per record.
std::string xds_ascii_scaled(std::string_view text, const XdsAsciiFile& file, std::vector<double>& factors,
                             std::int64_t& unwritten) {
    std::string out;
    out.reserve(text.size());
    std::string line, number;
    std::size_t from = 0;
    unwritten = 0;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const XdsRecord& r = file.records[i];
        out.append(text.substr(from, r.begin - from));
        // Moved past the record before the tests below, so leaving the loop body early drops the
        // whole line with its line end.
        from = r.end;
        if (factors[i] == 0.0) continue;
        // The line without its line end, which follows as it was.
        const std::size_t stop = line_end(text.data(), r.begin, r.end);
        line.assign(text.substr(r.begin, stop - r.begin));
        // Both rewrites act on a copy of the line, so if SIGMA fails after IOBS was changed,
        // nothing of the record reaches the output.
        if (!rescale_word(line, file.columns.iobs, factors[i], number) ||
            !rescale_word(line, file.columns.sigma, factors[i], number)) {
            factors[i] = 0.0;
            ++unwritten;
            continue;
        }
        out += line;
        out.append(text.substr(stop, r.end - stop));
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace zen
