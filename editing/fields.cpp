// Iw and Fw.d fields, written and read, by the classic fixed-column editing rules.
#include "editing/fields.hpp"

#include "editing/digits.hpp"
#include "editing/fixed_fields.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace zen {
namespace {

using namespace field_detail;

void pad_left(std::string& out, std::size_t width, std::size_t len) {
    if (width > len) out.append(width - len, ' ');
}

void stars(std::string& out, int w) {
    if (w > 0) out.append(static_cast<std::size_t>(w), '*');
}

// The digits of |v| rounded to d decimals, without sign or point: integer part in
// `ip` (empty when it is 0) and exactly d decimals in `fp`. Rounding is correct
// rounding of the exact binary value with ties to even.
//
// Fast path: |v| = m * 2^e with m < 2^24, so |v| * 10^d = m * 10^d * 2^e is an exact
// integer product shifted by e, rounded on the bits shifted out. Everything else goes
// through std::to_chars, which gives the same correctly rounded digits.
struct FixedDigits {
    char ip[48];
    int ip_len = 0;
    char fp_small[16];
    std::string fp_big;
    const char* fp = fp_small;
};

// The integer part and the D decimals of n / 10^D; with D a constant the divisions
// become multiplications.
template <int D>
void split_decimal(std::uint64_t n, FixedDigits& out) {
    constexpr std::uint64_t p = kPow10[D];
    const std::uint64_t ipart = n / p;
    std::uint64_t fpart = n - ipart * p;
    int i = D;
    for (; i >= 2; i -= 2) {
        const std::uint64_t q = fpart / 100;
        const auto r = static_cast<std::size_t>(fpart - q * 100);
        out.fp_small[i - 2] = kDigitPairs[2 * r];
        out.fp_small[i - 1] = kDigitPairs[2 * r + 1];
        fpart = q;
    }
    if (i == 1) out.fp_small[0] = static_cast<char>('0' + fpart);
    out.fp = out.fp_small;
    out.ip_len = 0;
    if (ipart != 0) {
        auto r = std::to_chars(out.ip, out.ip + sizeof out.ip, ipart);
        out.ip_len = static_cast<int>(r.ptr - out.ip);
    }
}

void split_decimal(std::uint64_t n, int d, FixedDigits& out) {
    switch (d) {
    case 0: return split_decimal<0>(n, out);
    case 1: return split_decimal<1>(n, out);
    case 2: return split_decimal<2>(n, out);
    case 3: return split_decimal<3>(n, out);
    case 4: return split_decimal<4>(n, out);
    case 5: return split_decimal<5>(n, out);
    case 6: return split_decimal<6>(n, out);
    case 7: return split_decimal<7>(n, out);
    case 8: return split_decimal<8>(n, out);
    default: return split_decimal<9>(n, out);
    }
}

void fixed_digits(float v, int d, FixedDigits& out) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) & 0x7fffffffU;
    const int bexp = static_cast<int>(bits >> 23);
    const std::uint64_t mant = bits & 0x7fffffU;
    const std::uint64_t m = bexp == 0 ? mant : (mant | 0x800000U);
    const int e = bexp == 0 ? -149 : bexp - 150;
    if (d >= 0 && d <= 9 && e <= 9) {
        const std::uint64_t n = round_scaled(m * kPow10[d], e);  // p < 2^54, n < 2^63
        split_decimal(n, d, out);
        return;
    }
    // General case: a float has at most 39 integer digits; the decimals are d.
    std::string buf(static_cast<std::size_t>(64 + d), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed, d);
    const char* s = buf.data();
    const char* end = r.ptr;
    const char* point = static_cast<const char*>(std::memchr(s, '.', static_cast<std::size_t>(end - s)));
    const char* int_end = point ? point : end;
    out.ip_len = 0;
    if (!(int_end - s == 1 && s[0] == '0')) {
        out.ip_len = static_cast<int>(int_end - s);
        std::memcpy(out.ip, s, static_cast<std::size_t>(out.ip_len));
    }
    out.fp_big.assign(point ? point + 1 : end, end);
    out.fp = out.fp_big.data();
}

}  // namespace

void write_int(std::string& out, int value, int w) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<std::size_t>(r.ptr - buf);
    if (len > static_cast<std::size_t>(w)) {
        stars(out, w);
        return;
    }
    pad_left(out, static_cast<std::size_t>(w), len);
    out.append(buf, len);
}

namespace {

// Appends Fw.d (or reports only whether it overflows when out is null).
bool put_real(std::string* out, float value, int w, int d) {
    const auto width = static_cast<std::size_t>(w < 0 ? 0 : w);
    if (std::isnan(value)) {
        if (w < 3) {
            if (out) stars(*out, w);
            return true;
        }
        if (out) {
            pad_left(*out, width, 3);
            out->append("NaN");
        }
        return false;
    }
    const bool negative = std::signbit(value) && value != 0.0f;
    const std::size_t sign = negative ? 1 : 0;
    if (std::isinf(value)) {
        const char* word = width >= 8 + sign ? "Infinity" : (width >= 3 + sign ? "Inf" : nullptr);
        if (!word) {
            if (out) stars(*out, w);
            return true;
        }
        if (out) {
            const std::size_t len = std::strlen(word) + sign;
            pad_left(*out, width, len);
            if (negative) out->push_back('-');
            out->append(word);
        }
        return false;
    }
    FixedDigits digits;
    fixed_digits(value, d, digits);
    const auto ip_len = static_cast<std::size_t>(digits.ip_len);
    const auto dec = static_cast<std::size_t>(d);
    std::size_t len = sign + ip_len + 1 + dec;
    bool zero = false;  // a 0 before the point
    if (ip_len == 0) {
        if (d == 0 || len + 1 <= width) {
            zero = true;
            ++len;
        }
    }
    if (len > width) {
        if (out) stars(*out, w);
        return true;
    }
    if (out) {
        pad_left(*out, width, len);
        if (negative) out->push_back('-');
        if (zero) out->push_back('0');
        out->append(digits.ip, ip_len);
        out->push_back('.');
        out->append(digits.fp, dec);
    }
    return false;
}

}  // namespace

bool write_real(std::string& out, float value, int w, int d) { return put_real(&out, value, w, d); }

bool write_real(char* dst, float value, int w, int d) {
    switch (w) {
    case 5: return write_real_in_place<5>(dst, value, d);
    case 7: return write_real_in_place<7>(dst, value, d);
    case 9: return write_real_in_place<9>(dst, value, d);
    case 10: return write_real_in_place<10>(dst, value, d);
    default: return write_real_general(dst, value, w, d);
    }
}

bool field_detail::write_real_general(char* dst, float value, int w, int d) {
    std::string field;
    const bool overflow = put_real(&field, value, w, d);
    std::memcpy(dst, field.data(), field.size());
    return overflow;
}

void write_int(char* dst, int value, int w) {
    switch (w) {
    case 3: return write_int_in_place<3>(dst, value);
    case 4: return write_int_in_place<4>(dst, value);
    case 5: return write_int_in_place<5>(dst, value);
    default: return write_int_general(dst, value, w);
    }
}

void field_detail::write_int_general(char* dst, int value, int w) {
    std::string field;
    write_int(field, value, w);
    std::memcpy(dst, field.data(), field.size());
}

bool real_overflows(float value, int w, int d) { return put_real(nullptr, value, w, d); }

int read_int_field(std::string_view field, int& value) {
    std::size_t i = 0;
    const std::size_t n = field.size();
    auto skip = [&] {
        while (i < n && field[i] == ' ') ++i;
    };
    skip();
    bool negative = false;
    if (i < n && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    std::int64_t acc = 0;
    for (;;) {
        skip();
        if (i >= n) break;
        const char c = field[i];
        if (c < '0' || c > '9') return kBadField;
        acc = acc * 10 + (c - '0');
        if (acc > std::int64_t{1} << 31) return kOutOfRange;
        ++i;
    }
    if (negative) acc = -acc;
    if (acc > std::numeric_limits<int>::max() || acc < std::numeric_limits<int>::min()) return kOutOfRange;
    value = static_cast<int>(acc);
    return kReadOk;
}

namespace {

bool ieq(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// A field's characters without its blanks (blanks are ignored wherever they stand),
// in a small buffer or, for a long field, on the heap.
class Compacted {
public:
    explicit Compacted(std::string_view field) {
        if (field.size() > sizeof small_) {
            big_.resize(field.size());
            s_ = big_.data();
        }
        for (char c : field)
            if (c != ' ') s_[n_++] = c;
    }
    char* data() { return s_; }
    std::size_t size() const { return n_; }

private:
    char small_[80];
    std::string big_;
    char* s_ = small_;
    std::size_t n_ = 0;
};

// The parts of a decimal number text: its digits (without the point, moved to the
// front of the text in place), how many stood after the point, and the exponent.
struct DecimalParts {
    bool negative = false;
    std::size_t digits_begin = 0;
    std::size_t ndigits = 0;
    std::int64_t frac_digits = -1;  // -1: no point seen
    std::size_t first_nonzero = std::string::npos;
    std::int64_t exponent = 0;
    bool has_exponent = false;
};

// "Inf", "Infinity" or "NaN" in any case, after the sign: kReadOk with the value,
// kBadField for another word.
int read_word(std::string_view word, bool negative, float& value) {
    if (ieq(word, "inf") || ieq(word, "infinity")) {
        value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        return kReadOk;
    }
    if (ieq(word, "nan")) {
        value = std::numeric_limits<float>::quiet_NaN();
        return kReadOk;
    }
    return kBadField;
}

// Mantissa: digits with at most one point, from s[i]. The digits are gathered in
// place, without the point, for the canonical text "digits e exponent".
bool scan_mantissa(char* s, std::size_t n, std::size_t& i, DecimalParts& parts) {
    parts.digits_begin = i;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (c != '0' && parts.first_nonzero == std::string::npos) parts.first_nonzero = parts.ndigits;
            s[parts.digits_begin + parts.ndigits++] = c;
            if (parts.frac_digits >= 0) ++parts.frac_digits;
        } else if (c == '.') {
            if (parts.frac_digits >= 0) return false;
            parts.frac_digits = 0;
        } else {
            break;
        }
    }
    return true;
}

// Exponent: a letter E, D or Q with an optionally signed whole number (nothing
// after the letter is exponent 0), or a sign directly followed by a whole number.
// It must end the field.
bool scan_exponent(const char* s, std::size_t n, std::size_t i, DecimalParts& parts) {
    if (i >= n) return true;
    const char c = s[i];
    const char lc = static_cast<char>(c | 0x20);
    bool need_digits = false;
    if (lc == 'e' || lc == 'd' || lc == 'q') {
        ++i;
    } else if (c == '+' || c == '-') {
        need_digits = true;
    } else {
        return false;
    }
    parts.has_exponent = true;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        exp_negative = s[i] == '-';
        ++i;
    }
    std::size_t exp_digits = 0;
    std::int64_t exponent = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i, ++exp_digits)
        if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
    if (i < n) return false;
    if (need_digits && exp_digits == 0) return false;
    parts.exponent = exp_negative ? -exponent : exponent;
    return true;
}

// The value of the parts, correctly rounded: the canonical text [-]digits e scale
// through from_chars. Without a point the last d digits are decimals. A value
// beyond the range is kOutOfRange; one below it is a signed zero.
int convert(const char* s, const DecimalParts& parts, int d, float& value) {
    const std::int64_t scale = parts.exponent - (parts.frac_digits >= 0 ? parts.frac_digits : d);
    std::string canon_big;
    char canon_small[128];
    char* c = canon_small;
    const std::size_t need = parts.ndigits + 32;
    if (need > sizeof canon_small) {
        canon_big.resize(need);
        c = canon_big.data();
    }
    std::size_t k = 0;
    if (parts.negative) c[k++] = '-';
    std::memcpy(c + k, s + parts.digits_begin, parts.ndigits);
    k += parts.ndigits;
    c[k++] = 'e';
    auto r = std::to_chars(c + k, c + need, scale);
    k = static_cast<std::size_t>(r.ptr - c);
    float v = 0.0f;
    auto res = std::from_chars(c, c + k, v, std::chars_format::scientific);
    if (res.ec == std::errc::result_out_of_range) {
        if (parts.first_nonzero != std::string::npos) {
            // Decimal order of the leading digit: below zero the value underflowed
            // (it rounds to a signed zero); otherwise it is beyond the range.
            const std::int64_t order = static_cast<std::int64_t>(parts.ndigits - 1 - parts.first_nonzero) + scale;
            if (order >= 0) return kOutOfRange;
        }
        v = parts.negative ? -0.0f : 0.0f;
    } else if (res.ec != std::errc() || res.ptr != c + k) {
        return kBadField;
    }
    value = v;
    return kReadOk;
}

}  // namespace

int read_real_field(std::string_view field, int d, float& value) {
    // The common field in one sweep; the text of any other goes through from_chars.
    if (read_plain_real(field.data(), field.size(), d, value)) return kReadOk;
    Compacted text(field);
    char* s = text.data();
    const std::size_t n = text.size();

    std::size_t i = 0;
    DecimalParts parts;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        parts.negative = s[i] == '-';
        ++i;
    }
    if (i < n && ((s[i] | 0x20) == 'i' || (s[i] | 0x20) == 'n'))
        return read_word(std::string_view(s + i, n - i), parts.negative, value);
    if (!scan_mantissa(s, n, i, parts) || !scan_exponent(s, n, i, parts)) return kBadField;
    if (parts.ndigits == 0) {
        if (parts.has_exponent) return kBadField;
        value = 0.0f;  // a sign alone, a point alone or a blank field
        return kReadOk;
    }
    return convert(s, parts, d, value);
}

}  // namespace zen
