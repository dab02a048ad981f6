// Number reading and writing against a simple model.
//
// Reading: a text that is one plain decimal number ([sign] digits [. digits]
// [E [sign] digits]) reads as std::from_chars reads it, correctly rounded to single
// precision; a text holding more than one value is never taken as one number.
// Writing: Fw.d of a finite value is printf's "%#.*f" of its exact binary value
// (correctly rounded), right-justified, with the leading 0 dropped when only that
// makes it fit, and w asterisks when nothing does.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "editing/fields.hpp"
#include "editing/freeform.hpp"
#include "fuzz_support.hpp"

namespace {

bool plain_decimal(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == t.size();
}

std::string model_field(float v, int w, int d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%#.*f", d, static_cast<double>(v));  // the point is always written
    std::string s(buf);
    if (static_cast<int>(s.size()) > w) {
        // The optional leading zero of a value below 1 goes first, as long as a digit
        // stays ("0." of F1.0 is no field without it).
        const std::size_t zero = s[0] == '-' ? 1 : 0;
        if (d > 0 && s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
    }
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zen;
    // Writing: four bytes of a float, then w and d.
    if (size >= 6) {
        float v = 0.0f;
        std::memcpy(&v, data, 4);
        const int w = 1 + data[4] % 40;
        const int d = data[5] % (w < 16 ? w : 16);
        std::string got;
        write_real(got, v, w, d);
        if (static_cast<int>(got.size()) != w) fuzz::fail("a field of the wrong width", got);
        if (std::isfinite(v)) {
            const std::string want = model_field(v, w, d);
            // A value that rounds to zero may show its sign either way; the digits must agree.
            const bool signed_zero = std::signbit(v) && want.find_first_of("123456789") == std::string::npos;
            if (!signed_zero && got != want) fuzz::fail("Fw.d differs from the exact rounding", got + " | " + want);
        }
        if (real_overflows(v, w, d) !=
            (got.find('*') != std::string::npos && got.find_first_not_of('*') == std::string::npos))
            fuzz::fail("real_overflows disagrees with the written field", got);
    }
    // Reading: the bytes as one parameter text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    float one = 0.0f;
    const bool taken = read_one_number(text, one);
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string_view token =
        first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
    if (taken && token.find_first_of(" \t,/") != std::string_view::npos) fuzz::fail("two values taken as one", text);
    if (plain_decimal(token) && token.size() <= 20) {
        std::string_view digits = token;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        float want = 0.0f;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), want);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
            if (!taken) fuzz::fail("a plain number refused", text);
            if (std::memcmp(&want, &one, sizeof want) != 0) fuzz::fail("a number read with the wrong rounding", text);
        }
    }
    return 0;
}
