// The free-form reader: tokens split at blanks, commas and record ends, null values,
// r*v repeats and the slash, each value read correctly rounded.
#include "editing/freeform.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "editing/fields.hpp"

namespace zen {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// An INTEGER value: an optional sign and decimal digits, nothing else. A value
// holds no blanks, so the Iw reading rules apply, except that a sign alone is no
// number here.
int parse_int_value(std::string_view token, int& value) {
    if (token.find_first_of("0123456789") == std::string_view::npos) return kBadField;
    return read_int_field(token, value);
}

int parse_value(std::string_view token, const FreeVar& var) {
    if (var.i) return parse_int_value(token, *var.i);
    if (token.empty()) return kBadField;
    float v = 0.0f;
    const int status = read_real_field(token, 0, v);
    if (status == kReadOk) *var.r = v;
    return status;
}

class TextSource : public RecordSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    int next_record(std::string_view& record) override {
        if (done_) return kReadEnd;
        done_ = true;
        record = text_;
        return kReadOk;
    }

private:
    std::string_view text_;
    bool done_ = false;
};

// r*v and r*: a whole number r followed by an asterisk repeats the value v (or a null
// value) r times. Leaves `token` at v (empty for r*) and r in `repeat`; a token
// without an asterisk is one value. kBadField when r is not a positive whole number.
int split_repeat(std::string_view& token, std::int64_t& repeat) {
    const std::size_t star = token.find('*');
    if (star == std::string_view::npos) return kReadOk;
    if (star == 0) return kBadField;
    std::int64_t r = 0;
    for (std::size_t k = 0; k < star; ++k) {
        const char d = token[k];
        if (d < '0' || d > '9') return kBadField;
        if (r < 1000000000) r = r * 10 + (d - '0');
    }
    if (r == 0) return kBadField;
    repeat = r;
    token = token.substr(star + 1);
    return kReadOk;
}

}  // namespace

int read_free(RecordSource& source, std::span<const FreeVar> vars) {
    std::size_t next = 0;
    if (vars.empty()) {
        std::string_view record;
        const int status = source.next_record(record);
        return status;
    }
    // A comma right after the start of the read or after another comma is a null
    // value. The end of a record counts as a blank.
    bool after_comma = true;
    for (;;) {
        std::string_view rec;
        const int status = source.next_record(rec);
        if (status != kReadOk) return status;
        std::size_t i = 0;
        const std::size_t n = rec.size();
        while (i < n) {
            const char c = rec[i];
            if (is_blank(c)) {
                ++i;
                continue;
            }
            if (c == ',') {
                ++i;
                if (after_comma) {
                    ++next;  // null value: the variable keeps its value
                    if (next == vars.size()) return kReadOk;
                }
                after_comma = true;
                continue;
            }
            if (c == '/') return kReadOk;
            // A value runs to the next blank, comma, slash or the end of the record.
            std::size_t end = i;
            while (end < n && !is_blank(rec[end]) && rec[end] != ',' && rec[end] != '/') ++end;
            std::string_view token = rec.substr(i, end - i);
            i = end;
            after_comma = false;
            std::int64_t repeat = 1;
            if (split_repeat(token, repeat) != kReadOk) return kBadField;
            if (token.empty()) {  // r*: the next r variables stay unchanged
                const auto left = static_cast<std::int64_t>(vars.size() - next);
                if (repeat >= left) return kReadOk;
                next += static_cast<std::size_t>(repeat);
                continue;
            }
            for (std::int64_t k = 0; k < repeat && next < vars.size(); ++k) {
                const int s = parse_value(token, vars[next++]);
                if (s != kReadOk) return s;
            }
            if (next == vars.size()) return kReadOk;  // the rest of the record is skipped
        }
    }
}

int read_free_text(std::string_view text, std::span<const FreeVar> vars) {
    TextSource source(text);
    return read_free(source, vars);
}

bool read_number(std::string_view text, float& value) {
    // A null value leaves the variable as it was, so it shows as two different
    // results from two different starting values.
    float a = 0.0f;
    float b = 1.0f;
    if (read_free_text(text, std::array{FreeVar::real(a)}) != 0) return false;
    if (read_free_text(text, std::array{FreeVar::real(b)}) != 0) return false;
    if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b)) return false;
    value = a;
    return true;
}

bool read_one_number(std::string_view text, float& value) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string_view token = text.substr(first, last - first + 1);
    if (token.find_first_of(" \t,/*") != std::string_view::npos) return false;
    if (token.find_first_of("0123456789") == std::string_view::npos) return false;
    return read_number(token, value);
}

}  // namespace zen
