// Layout notation parsed into descriptors, records formatted from it and fixed columns
// read by it.
#include "editing/layout.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editing/fields.hpp"

namespace zen {
namespace {

[[noreturn]] void bad_layout(std::string_view notation) {
    std::fprintf(stderr, "internal error: malformed layout %.*s\n", static_cast<int>(notation.size()), notation.data());
    std::abort();
}

}  // namespace

namespace {

// Reads the notation from position i: a number (digits), or false when none stands there.
bool read_count(std::string_view notation, std::size_t& i, int& out) {
    bool any = false;
    out = 0;
    while (i < notation.size() && notation[i] >= '0' && notation[i] <= '9') {
        out = out * 10 + (notation[i] - '0');
        ++i;
        any = true;
    }
    return any;
}

// One descriptor from position i (after its repeat count), e.g. I4, F7.*, 1X, A,
// 'text' or /. `repeat` is the count before it; nX takes it as its width (and is
// then one descriptor).
Descriptor read_descriptor(std::string_view notation, std::size_t& i, int& repeat, bool has_repeat) {
    const std::size_t n = notation.size();
    if (i >= n) bad_layout(notation);
    Descriptor desc;
    const char c = notation[i++];
    switch (c) {
    case 'I':
        desc.kind = Descriptor::Int;
        if (!read_count(notation, i, desc.w)) bad_layout(notation);
        break;
    case 'F':
        desc.kind = Descriptor::Real;
        if (!read_count(notation, i, desc.w) || i >= n || notation[i] != '.') bad_layout(notation);
        ++i;
        if (i < n && notation[i] == '*') {
            desc.d = -1;
            ++i;
        } else if (!read_count(notation, i, desc.d)) {
            bad_layout(notation);
        }
        break;
    case 'X':
        desc.kind = Descriptor::Skip;
        desc.w = has_repeat ? repeat : 1;
        repeat = 1;
        break;
    case 'A': desc.kind = Descriptor::Text; break;
    case '/': desc.kind = Descriptor::Slash; break;
    case '\'': {
        desc.kind = Descriptor::Literal;
        const std::size_t end = notation.find('\'', i);
        if (end == std::string_view::npos) bad_layout(notation);
        desc.literal = std::string(notation.substr(i, end - i));
        i = end + 1;
        break;
    }
    default: bad_layout(notation);
    }
    return desc;
}

}  // namespace

Layout::Layout(std::string_view notation) {
    std::size_t i = 0;
    const std::size_t n = notation.size();
    if (i < n && notation[i] == '(') ++i;
    while (i < n && notation[i] != ')') {
        if (notation[i] == ',' || notation[i] == ' ') {
            ++i;
            continue;
        }
        int repeat = 1;
        const bool has_repeat = read_count(notation, i, repeat);
        if (!has_repeat) repeat = 1;
        const Descriptor desc = read_descriptor(notation, i, repeat, has_repeat);
        for (int k = 0; k < repeat; ++k) items_.push_back(desc);
    }
}

void format_layout(std::string& out, const Layout& layout, std::span<const Value> values) {
    std::size_t next = 0;
    for (const Descriptor& desc : layout.items()) {
        const bool data =
            desc.kind == Descriptor::Int || desc.kind == Descriptor::Real || desc.kind == Descriptor::Text;
        // After the last value, only the descriptors up to the next data descriptor
        // are carried out.
        if (data && next >= values.size()) break;
        switch (desc.kind) {
        case Descriptor::Int: {
            const Value& v = values[next++];
            if (v.kind == Value::Edited) {
                out.append(v.t);
                break;
            }
            write_int(out, v.kind == Value::Int ? v.i : static_cast<int>(v.r), desc.w);
            break;
        }
        case Descriptor::Real: {
            const Value& v = values[next++];
            if (v.kind == Value::Edited) {
                out.append(v.t);
                break;
            }
            const int d = desc.d >= 0 ? desc.d : (v.d >= 0 ? v.d : 0);
            write_real(out, v.kind == Value::Real ? v.r : static_cast<float>(v.i), desc.w, d);
            break;
        }
        case Descriptor::Text: out.append(values[next++].t); break;
        case Descriptor::Skip: out.append(static_cast<std::size_t>(desc.w), ' '); break;
        case Descriptor::Literal: out.append(desc.literal); break;
        case Descriptor::Slash: out.push_back('\n'); break;
        }
    }
}

std::string format_text(const Layout& layout, std::span<const Value> values, int length) {
    std::string out;
    format_layout(out, layout, values);
    out.resize(static_cast<std::size_t>(length), ' ');
    return out;
}

namespace {

// One numeric field into its variable: an Iw field into an integer, an Fw.d field
// into a real, anything else is a mismatch of layout and variable.
int read_number_field(const Descriptor& desc, const Variable& var, std::string_view field) {
    if (var.kind == Variable::Int) {
        int v = 0;
        const int status = desc.kind == Descriptor::Int ? read_int_field(field, v) : kBadField;
        if (status == kReadOk) *var.i = v;
        return status;
    }
    if (var.kind == Variable::Real) {
        float v = 0.0f;
        const int status =
            desc.kind == Descriptor::Real ? read_real_field(field, desc.d < 0 ? 0 : desc.d, v) : kBadField;
        if (status == kReadOk) *var.r = v;
        return status;
    }
    return kBadField;
}

// The columns of a record as the layout walks them: columns past the record's end
// read as blanks.
class Columns {
public:
    explicit Columns(std::string_view record) : record_(record) {}

    // The next w columns of a numeric field; a comma ends the field early and the
    // next field begins right after it.
    std::string_view numeric_field(int w) {
        const std::size_t len = record_.size();
        const std::size_t begin = pos_ < len ? pos_ : len;
        const std::size_t want_end = pos_ + static_cast<std::size_t>(w);
        const std::size_t end = want_end < len ? want_end : len;
        for (std::size_t i = begin; i < end; ++i) {
            if (record_[i] == ',') {
                pos_ = i + 1;
                return record_.substr(begin, i - begin);
            }
        }
        pos_ = want_end;
        return record_.substr(begin, end - begin);
    }

    // The next `length` columns as text, blank-filled where the record ends first.
    void text(std::string& out, std::size_t length) {
        const std::size_t len = record_.size();
        const std::size_t begin = pos_ < len ? pos_ : len;
        const std::size_t avail = len - begin < length ? len - begin : length;
        out.assign(record_.data() + begin, avail);
        out.resize(length, ' ');
        pos_ += length;
    }

    void skip(std::size_t n) { pos_ += n; }

private:
    std::string_view record_;
    std::size_t pos_ = 0;  // next column, 0-based
};

}  // namespace

int read_layout(std::string_view record, const Layout& layout, std::span<const Variable> vars) {
    Columns columns(record);
    std::size_t next = 0;
    for (const Descriptor& desc : layout.items()) {
        if (next >= vars.size()) break;
        switch (desc.kind) {
        case Descriptor::Int:
        case Descriptor::Real: {
            const std::string_view field = columns.numeric_field(desc.w);
            const int status = read_number_field(desc, vars[next++], field);
            if (status != kReadOk) return status;
            break;
        }
        case Descriptor::Text: {
            const Variable& var = vars[next++];
            if (var.kind != Variable::Text) return kBadField;
            columns.text(*var.t, static_cast<std::size_t>(var.length));
            break;
        }
        case Descriptor::Skip: columns.skip(static_cast<std::size_t>(desc.w)); break;
        case Descriptor::Literal: columns.skip(desc.literal.size()); break;
        case Descriptor::Slash: break;  // never used on reading
        }
    }
    return kReadOk;
}

std::string_view trim_right(std::string_view text) {
    std::size_t end = text.size();
    static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (end >= 8 && std::memcmp(text.data() + end - 8, kBlanks, 8) == 0) end -= 8;
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

}  // namespace zen
