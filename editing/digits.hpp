// Decimal digits in registers: the powers of ten, two and eight digit characters at
// a time, and the exact fast path from a short decimal text to a float. The field
// readers and writers of editing/ and the record columns of restriction/ use these
// and no copies of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zen {

// 10^0 .. 10^19, every power of ten a 64-bit unsigned integer holds.
inline constexpr std::uint64_t kPow10[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};
inline constexpr int kPow10Count = static_cast<int>(sizeof kPow10 / sizeof kPow10[0]);

// 10^0 .. 10^10 as floats, converted from kPow10 at compile time. Each is exact:
// 10^k = 2^k * 5^k and 5^10 = 9765625 < 2^24, so the odd part fits the 24-bit
// significand.
struct FloatPowersOfTen {
    static constexpr int kCount = 11;
    float p[kCount]{};
    constexpr FloatPowersOfTen() {
        for (int k = 0; k < kCount; ++k) p[k] = static_cast<float>(kPow10[k]);
    }
};
inline constexpr FloatPowersOfTen kPow10f{};
static_assert(static_cast<std::uint64_t>(kPow10f.p[10]) == kPow10[10], "10^10 is exact in single precision");

// "00" to "99": two decimal digits per table look-up, so a number is cut into
// pairs with one division by 100 per pair (the technique of A. Alexandrescu, "Three
// Optimization Tips for C++", 2012, which fmt's integer writer also follows).
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digit characters of n < 10^8, zero-filled, the most significant
// in the lowest byte (the order in which they stand in a line on a little-endian
// machine).
inline std::uint64_t eight_digit_chars(std::uint32_t n) {
    auto pair = [](std::uint32_t r) {
        std::uint16_t v;
        std::memcpy(&v, kDigitPairs + 2 * r, 2);
        return static_cast<std::uint64_t>(v);
    };
    const std::uint32_t hi = n / 10000;
    const std::uint32_t lo = n % 10000;
    return pair(hi / 100) | (pair(hi % 100) << 16) | (pair(lo / 100) << 32) | (pair(lo % 100) << 48);
}

// The number that eight digit characters spell (the most significant in the lowest
// byte): the inverse of eight_digit_chars. Every byte must be a digit.
//
// SWAR ("SIMD within a register") in three steps of the word: subtract '0' from
// every byte; fold neighbouring bytes into two-digit values (x * 10 + x >> 8 leaves
// 10 * a + b in the byte of a); then one multiply per pair of two-digit groups
// weights them by 1, 100, 10^4, 10^6 and leaves the sum in the upper half. No
// product overflows its lane: a two-digit group is at most 99 and the weighted sum
// at most 99999999 < 2^32. The constants are those of D. Lemire, "Number Parsing at
// a Gigabyte per Second", Software: Practice and Experience 51(8), 2021
// (arXiv:2101.11408), in the two-multiplier form credited there to aqrit, as in
// fast_float's parse_eight_digits_unrolled.
inline std::uint32_t eight_digits_value(std::uint64_t chars) {
    constexpr std::uint64_t kMask = 0x000000FF000000FFULL;
    constexpr std::uint64_t kMul1 = 100 + (1000000ULL << 32);
    constexpr std::uint64_t kMul2 = 1 + (10000ULL << 32);
    chars -= 0x3030303030303030ULL;
    chars = (chars * 10) + (chars >> 8);
    return static_cast<std::uint32_t>((((chars & kMask) * kMul1) + (((chars >> 16) & kMask) * kMul2)) >> 32);
}

// The exact fast path from decimal text to a float (W. D. Clinger, "How to Read
// Floating Point Numbers Accurately", PLDI 1990): a value M / 10^k with the integer
// M <= 2^24 and k <= 10. Both M and 10^k are exact floats (kPow10f), so the one
// single-precision division is the correctly rounded quotient, which is what the
// general reader (std::from_chars) gives for the same text.
inline constexpr std::uint32_t kExactMantissa = 1U << 24;
inline constexpr int kExactScale = FloatPowersOfTen::kCount - 1;
inline float exact_quotient(std::uint32_t m, int k, bool negative) {
    const float v = static_cast<float>(m) / kPow10f.p[k];
    return negative ? -v : v;
}

// A field of w characters of the common shape read in one sweep: blanks, an
// optional sign, digits with at most one point, blanks ignored wherever they stand
// after the sign, a digit at least; d implied decimals when there is no point.
// False for every other text and for a value outside exact_quotient's range (the
// general reader takes those); when true, value is that of read_real_field.
inline bool read_plain_real(const char* p, std::size_t w, int d, float& value) {
    std::size_t i = 0;
    while (i < w && p[i] == ' ') ++i;
    bool negative = false;
    if (i < w && (p[i] == '-' || p[i] == '+')) {
        negative = p[i] == '-';
        ++i;
    }
    std::uint32_t m = 0;
    int digits = 0;
    int k = -1;
    for (; i < w; ++i) {
        const char c = p[i];
        const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        if (digit <= 9) {
            m = m * 10 + digit;
            if (m > kExactMantissa) return false;
            ++digits;
            if (k >= 0) ++k;
        } else if (c == '.' && k < 0) {
            k = 0;
        } else if (c != ' ') {
            return false;
        }
    }
    if (digits == 0) return false;
    if (k < 0) k = d;  // no point: the last d digits are decimals
    if (k > kExactScale || k < 0) return false;
    value = exact_quotient(m, k, negative);
    return true;
}

// An Iw field of the common shape: leading blanks, an optional '-', then one to
// nine digits up to the field's end (so the value fits an int). False for every
// other text (read_int_field reads those); when true, value is read_int_field's.
inline bool read_plain_int(const char* p, std::size_t w, int& value) {
    std::size_t i = 0;
    while (i < w && p[i] == ' ') ++i;
    const bool negative = i < w && p[i] == '-';
    if (negative) ++i;
    if (i == w || w - i > 9) return false;
    int v = 0;
    for (; i < w; ++i) {
        const unsigned digit = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
        if (digit > 9) return false;
        v = v * 10 + static_cast<int>(digit);
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace zen
