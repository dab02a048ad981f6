#include "editing/layout.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editing/fields.hpp"

namespace zen {
namespace {

[[noreturn]] void bad_layout(std::string_view notation) {
    std::fprintf(stderr, "internal error: malformed layout %.*s\n", static_cast<int>(notation.size()),
                 notation.data());
    std::abort();
}

}  // namespace

Layout::Layout(std::string_view notation) {
    std::size_t i = 0;
    const std::size_t n = notation.size();
    auto number = [&](int& out) {
        bool any = false;
        out = 0;
        while (i < n && notation[i] >= '0' && notation[i] <= '9') {
            out = out * 10 + (notation[i] - '0');
            ++i;
            any = true;
        }
        return any;
    };
    if (i < n && notation[i] == '(') ++i;
    while (i < n && notation[i] != ')') {
        if (notation[i] == ',' || notation[i] == ' ') {
            ++i;
            continue;
        }
        int repeat = 1;
        const bool has_repeat = number(repeat);
        if (!has_repeat) repeat = 1;
        if (i >= n) bad_layout(notation);
        Descriptor desc;
        const char c = notation[i++];
        switch (c) {
        case 'I':
            desc.kind = Descriptor::Int;
            if (!number(desc.w)) bad_layout(notation);
            break;
        case 'F':
            desc.kind = Descriptor::Real;
            if (!number(desc.w) || i >= n || notation[i] != '.') bad_layout(notation);
            ++i;
            if (i < n && notation[i] == '*') {
                desc.d = -1;
                ++i;
            } else if (!number(desc.d)) {
                bad_layout(notation);
            }
            break;
        case 'X':
            desc.kind = Descriptor::Skip;
            desc.w = has_repeat ? repeat : 1;
            repeat = 1;
            break;
        case 'A':
            desc.kind = Descriptor::Text;
            break;
        case '/':
            desc.kind = Descriptor::Slash;
            break;
        case '\'': {
            desc.kind = Descriptor::Literal;
            const std::size_t end = notation.find('\'', i);
            if (end == std::string_view::npos) bad_layout(notation);
            desc.literal = std::string(notation.substr(i, end - i));
            i = end + 1;
            break;
        }
        default:
            bad_layout(notation);
        }
        for (int k = 0; k < repeat; ++k) items_.push_back(desc);
    }
}

void format_layout(std::string& out, const Layout& layout, std::span<const Value> values) {
    std::size_t next = 0;
    for (const Descriptor& desc : layout.items()) {
        const bool data = desc.kind == Descriptor::Int || desc.kind == Descriptor::Real || desc.kind == Descriptor::Text;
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
        case Descriptor::Text:
            out.append(values[next++].t);
            break;
        case Descriptor::Skip:
            out.append(static_cast<std::size_t>(desc.w), ' ');
            break;
        case Descriptor::Literal:
            out.append(desc.literal);
            break;
        case Descriptor::Slash:
            out.push_back('\n');
            break;
        }
    }
}

std::string format_text(const Layout& layout, std::span<const Value> values, int length) {
    std::string out;
    format_layout(out, layout, values);
    out.resize(static_cast<std::size_t>(length), ' ');
    return out;
}

int read_layout(std::string_view record, const Layout& layout, std::span<const Variable> vars) {
    std::size_t pos = 0;  // next column, 0-based
    std::size_t next = 0;
    const std::size_t len = record.size();
    // The next w columns of a numeric field; a comma ends the field early and the
    // next field begins right after it. Columns past the record's end are blanks.
    auto numeric_field = [&](int w) {
        const std::size_t begin = pos < len ? pos : len;
        const std::size_t want_end = pos + static_cast<std::size_t>(w);
        const std::size_t end = want_end < len ? want_end : len;
        for (std::size_t i = begin; i < end; ++i) {
            if (record[i] == ',') {
                pos = i + 1;
                return record.substr(begin, i - begin);
            }
        }
        pos = want_end;
        return record.substr(begin, end - begin);
    };
    for (const Descriptor& desc : layout.items()) {
        if (next >= vars.size()) break;
        switch (desc.kind) {
        case Descriptor::Int:
        case Descriptor::Real: {
            const std::string_view field = numeric_field(desc.w);
            const Variable& var = vars[next++];
            int status;
            if (var.kind == Variable::Int) {
                int v = 0;
                status = desc.kind == Descriptor::Int ? read_int_field(field, v) : kBadField;
                if (status == kReadOk) *var.i = v;
            } else if (var.kind == Variable::Real) {
                float v = 0.0f;
                status = desc.kind == Descriptor::Real ? read_real_field(field, desc.d < 0 ? 0 : desc.d, v)
                                                       : kBadField;
                if (status == kReadOk) *var.r = v;
            } else {
                status = kBadField;
            }
            if (status != kReadOk) return status;
            break;
        }
        case Descriptor::Text: {
            const Variable& var = vars[next++];
            if (var.kind != Variable::Text) return kBadField;
            const auto want = static_cast<std::size_t>(var.length);
            const std::size_t begin = pos < len ? pos : len;
            const std::size_t avail = len - begin < want ? len - begin : want;
            var.t->assign(record.data() + begin, avail);
            var.t->resize(want, ' ');
            pos += want;
            break;
        }
        case Descriptor::Skip:
            pos += static_cast<std::size_t>(desc.w);
            break;
        case Descriptor::Literal:
            pos += desc.literal.size();
            break;
        case Descriptor::Slash:
            break;  // never used on reading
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
