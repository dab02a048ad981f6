// The places of items in a CIF's text, by its lines (see cif_reflections.hpp).
#include <cctype>

#include "formats/cif_reflections.hpp"

namespace zen {
namespace {

struct Line {
    std::size_t begin = 0;  // first character
    std::size_t end = 0;    // end of its characters (before the line end)
    std::size_t next = 0;   // start of the next line
};

// The line starting at `at`: it ends at LF, CR LF or a lone CR.
Line line_at(std::string_view text, std::size_t at) {
    Line l;
    l.begin = at;
    std::size_t i = at;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    l.end = i;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    l.next = i;
    return l;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view first_word(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    return s.substr(i, j - i);
}

// Walks the lines outside text fields, with the data block each lies in; `visit`
// returns true to stop. Returns false when it never stopped.
template <class Visit>
bool walk(std::string_view text, Visit visit) {
    std::string_view block;
    bool in_field = false;
    for (std::size_t at = 0; at < text.size();) {
        const Line l = line_at(text, at);
        const std::string_view s = text.substr(l.begin, l.end - l.begin);
        if (!s.empty() && s[0] == ';') {
            in_field = !in_field;
        } else if (!in_field) {
            const std::string_view w = first_word(s);
            if (w.size() >= 5 && same_word(w.substr(0, 5), "data_")) block = w.substr(5);
            if (visit(l, s, block)) return true;
        }
        at = l.next;
    }
    return false;
}

}  // namespace

bool find_text_field(std::string_view text, const std::string& block, const std::string& tag, TextFieldSpan& span) {
    std::size_t after_tag = std::string_view::npos;
    const bool found = walk(text, [&](const Line& l, std::string_view s, std::string_view b) {
        if (!same_word(b, block)) return false;
        const std::string_view w = first_word(s);
        if (!same_word(w, tag)) return false;
        after_tag = l.next;
        return true;
    });
    if (!found) return false;
    // Blank lines may stand between the tag and the field's opening ';'.
    for (std::size_t at = after_tag; at < text.size();) {
        const Line l = line_at(text, at);
        const std::string_view s = text.substr(l.begin, l.end - l.begin);
        if (first_word(s).empty()) {
            at = l.next;
            continue;
        }
        if (s[0] != ';') return false;
        // The field's value starts right after the ';': what stands on that line is its
        // first line (a record, when a program wrote one there). A rest of blanks only
        // is no line of it, as every reader of these fields takes it.
        span.on_open_line = !first_word(s.substr(1)).empty();
        span.begin = span.on_open_line ? l.begin + 1 : l.next;
        for (std::size_t c = l.next; c < text.size();) {
            const Line m = line_at(text, c);
            if (m.end > m.begin && text[m.begin] == ';') {
                span.end = m.begin;
                return true;
            }
            c = m.next;
        }
        return false;  // a field left open
    }
    return false;
}

namespace {

bool at_line_start(std::string_view text, std::size_t at) {
    return at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// The end of the value that follows `at` (just past a tag): blanks, line ends and
// comments are passed over; a text field (';' at a line's start) ends past its
// closing ';', a quoted value past the quote that a blank or the line's end follows,
// any other value at the next blank. npos when no whole value follows.
std::size_t value_end(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
        } else if (c == '#') {
            at = line_at(text, at).end;
        } else {
            break;
        }
    }
    if (at == text.size()) return std::string_view::npos;
    const Line l = line_at(text, at);
    if (text[at] == ';' && at_line_start(text, at)) {
        for (std::size_t c = l.next; c < text.size();) {
            const Line m = line_at(text, c);
            if (m.end > m.begin && text[m.begin] == ';') return m.begin + 1;
            c = m.next;
        }
        return std::string_view::npos;
    }
    const char q = text[at];
    if (q == '\'' || q == '"') {
        for (std::size_t j = at + 1; j < l.end; ++j)
            if (text[j] == q && (j + 1 == l.end || text[j + 1] == ' ' || text[j + 1] == '\t')) return j + 1;
        return std::string_view::npos;
    }
    std::size_t j = at;
    while (j < l.end && text[j] != ' ' && text[j] != '\t') ++j;
    return j;
}

}  // namespace

bool find_item_span(std::string_view text, const std::string& block, const std::string& tag, std::size_t& begin,
                    std::size_t& end) {
    return walk(text, [&](const Line& l, std::string_view s, std::string_view b) {
        const std::string_view w = first_word(s);
        if (!same_word(b, block) || !same_word(w, tag)) return false;
        const std::size_t after_tag = static_cast<std::size_t>(w.data() - text.data()) + w.size();
        std::size_t e = value_end(text, after_tag);
        if (e == std::string_view::npos) {
            e = l.next;  // a tag without its value: its line alone
        } else {
            // The rest of the value's line goes with it when it holds nothing more (or
            // a comment); otherwise the next item keeps its place on that line.
            const Line v = line_at(text, e - 1);
            std::size_t k = e;
            while (k < v.end && (text[k] == ' ' || text[k] == '\t')) ++k;
            e = (k == v.end || text[k] == '#') ? v.next : k;
        }
        begin = l.begin;
        end = e;
        return true;
    });
}

}  // namespace zen

namespace zen {
namespace {

// The values of a line: words separated by blanks, a quoted value one word.
// False for a line that opens a text field or leaves a quote open.
bool count_values(std::string_view s, std::size_t& n) {
    n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size() || s[i] == '#') break;
        ++n;
        const char q = s[i];
        if (q == '\'' || q == '"') {
            // A quote ends where it is followed by a blank or the line's end.
            std::size_t j = i + 1;
            while (j < s.size() && !(s[j] == q && (j + 1 == s.size() || s[j + 1] == ' ' || s[j + 1] == '\t'))) ++j;
            if (j == s.size()) return false;
            i = j + 1;
        } else {
            while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        }
    }
    return true;
}

bool starts_word(std::string_view w, std::string_view prefix) {
    return w.size() >= prefix.size() && same_word(w.substr(0, prefix.size()), prefix);
}

}  // namespace

bool find_loop_rows(std::string_view text, const std::string& block, const std::string& first_tag, std::size_t width,
                    std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    rows.clear();
    std::size_t after_tag = std::string_view::npos;
    const bool found = walk(text, [&](const Line& l, std::string_view s, std::string_view b) {
        if (!same_word(b, block) || !same_word(first_word(s), first_tag)) return false;
        after_tag = l.next;
        return true;
    });
    if (!found) return false;
    bool in_tags = true;
    for (std::size_t at = after_tag; at < text.size();) {
        const Line l = line_at(text, at);
        const std::string_view s = text.substr(l.begin, l.end - l.begin);
        const std::string_view w = first_word(s);
        at = l.next;
        if (in_tags && !w.empty() && w[0] == '_') continue;
        in_tags = false;
        if (w.empty() || w[0] == '#') continue;
        if (s[0] == ';') return false;  // a text field among the values
        if (w[0] == '_' || starts_word(w, "loop_") || starts_word(w, "data_") || starts_word(w, "save_") ||
            starts_word(w, "global_"))
            break;
        std::size_t n = 0;
        if (!count_values(s, n) || n != width) return false;
        rows.emplace_back(l.begin, l.next);
    }
    return true;
}

}  // namespace zen
