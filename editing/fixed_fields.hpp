// The fields of the record columns written in place, inline for the record
// writers: Fw.d of a float for w <= 10 and Iw of a small integer, formed in registers
// and stored (a field written byte by byte and then copied would stall on the copy).
// They give exactly the characters of write_real and write_int (fields.hpp), which
// take over for every value outside their range.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "editing/fields.hpp"

namespace zen::field_detail {

// The general writers behind the in-place ones: Fw.d and Iw of any value and width,
// the same characters as write_real and write_int append.
bool write_real_general(char* dst, float value, int w, int d);
void write_int_general(char* dst, int value, int w);

inline constexpr std::uint64_t kPow10[] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL};

// "00" to "99": two decimal digits per table look-up.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

using Chars = unsigned __int128;  // up to 16 characters, the first in the lowest byte

inline Chars low_chars(int n) { return n <= 0 ? Chars{0} : (Chars{1} << (8 * n)) - 1; }

inline constexpr Chars kBlankChars = (Chars{0x2020202020202020ULL} << 64) | Chars{0x2020202020202020ULL};

// The W (<= 10) first characters of v to dst.
template <int W>
inline void store_chars(char* dst, Chars v) {
    static_assert(W >= 1 && W <= 10);
    const auto lo = static_cast<std::uint64_t>(v);
    if constexpr (W >= 8) {
        std::memcpy(dst, &lo, 8);
        const auto hi = static_cast<std::uint64_t>(v >> 64);
        if constexpr (W == 9) dst[8] = static_cast<char>(hi);
        if constexpr (W == 10) {
            const auto two = static_cast<std::uint16_t>(hi);
            std::memcpy(dst + 8, &two, 2);
        }
    } else {
        if constexpr (W >= 4) {
            const auto four = static_cast<std::uint32_t>(lo);
            std::memcpy(dst, &four, 4);
        }
        constexpr int kDone = W >= 4 ? 4 : 0;
        if constexpr (W - kDone >= 2) {
            const auto two = static_cast<std::uint16_t>(lo >> (8 * kDone));
            std::memcpy(dst + kDone, &two, 2);
        }
        if constexpr ((W - kDone) % 2 == 1) dst[W - 1] = static_cast<char>(lo >> (8 * (W - 1)));
    }
}

// p * 2^e rounded to an integer, ties to even, for p < 2^54 and e <= 9 (|value| *
// 10^d from the float's mantissa product p = m * 10^d and its exponent e). Without a
// branch on the bits shifted out: rem + (q & 1) exceeds half exactly when rem > half,
// or rem == half and q is odd. From e <= -63 on, the shift of 63 leaves q = 0 and
// rem = p < half, so the result is 0.
inline std::uint64_t round_scaled(std::uint64_t p, int e) {
    if (e >= 0) return p << e;
    const int sh = -e < 63 ? -e : 63;
    const std::uint64_t q = p >> sh;
    const std::uint64_t rem = p & ((std::uint64_t{1} << sh) - 1);
    return q + ((rem + (q & 1U)) > (std::uint64_t{1} << (sh - 1)) ? 1U : 0U);
}

// The eight decimal digits of n < 10^8, zero-filled, the first the most significant.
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

// put_real for a finite value with 0 <= d <= 8 and |value| < 2^33 (fixed_digits'
// exact product) in a field of W <= 10 columns, straight into dst: the digits of
// n = |value| * 10^d rounded to an integer, ties to even, with the point before the
// last d. False when the value is outside that range and the general routine must
// write it; for W = 10 also when n has nine digits (the text is formed from eight,
// with one column before them).
template <int W>
inline bool put_real_direct(char* dst, float value, int d, bool& overflow) {
    static_assert(W >= 1 && W <= 10);
    constexpr int kLead = W == 10 ? 1 : 0;
    if constexpr (std::endian::native != std::endian::little) return false;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int bexp = static_cast<int>((bits >> 23) & 0xffU);
    const int e = bexp == 0 ? -149 : bexp - 150;
    if (bexp == 0xff || d < 0 || d > 8 || e > 9) return false;
    const std::uint64_t mant = bits & 0x7fffffU;
    const std::uint64_t m = bexp == 0 ? mant : (mant | 0x800000U);
    const std::uint64_t n = round_scaled(m * kPow10[d], e);
    if constexpr (kLead != 0) {
        if (n >= kPow10[8]) return false;
    }
    // W digits or more do not fit beside the point.
    if (n >= kPow10[W - 1]) {
        overflow = true;
        std::memset(dst, '*', W);
        return true;
    }
    const bool negative = (bits >> 31) != 0 && value != 0.0f;
    int digits = n != 0 ? 1 : 0;
    for (int k = 1; k < W - 1; ++k) digits += n >= kPow10[k] ? 1 : 0;
    const int ip_len = digits > d ? digits - d : 0;
    int len = (negative ? 1 : 0) + ip_len + 1 + d;
    const bool zero = ip_len == 0 && (d == 0 || len + 1 <= W);
    if (zero) ++len;
    overflow = len > W;
    if (overflow) {
        std::memset(dst, '*', W);
        return true;
    }
    // Nine characters: the eight digits of n with the point before the last d.
    const Chars digits8 = eight_digit_chars(static_cast<std::uint32_t>(n));
    const int before = 8 - d;
    const Chars left = low_chars(before);
    Chars text = (digits8 & left) | (Chars{'.'} << (8 * before)) | ((digits8 & ~left) << 8);
    // The tenth column is a leading zero too: blanked below, unless it is the zero
    // before the point of F10.8.
    if constexpr (kLead != 0) text = (text << 8) | Chars{'0'};
    // Zeros before the integer digits become blanks (one stays before the point when
    // it is written), then the sign.
    const int blanks = kLead + before - ip_len - (zero ? 1 : 0);
    const Chars blank = low_chars(blanks);
    text = (text & ~blank) | (kBlankChars & blank);
    if (negative) text = (text & ~(Chars{0xff} << (8 * (blanks - 1)))) | (Chars{'-'} << (8 * (blanks - 1)));
    store_chars<W>(dst, text >> (8 * (9 + kLead - W)));
    return true;
}

// I4 of a value that fits (-999..9999), without a loop: the four digit characters
// of |value| formed at once, the leading zeros made blanks and the sign put before
// the first digit; the first character in the lowest byte. I3 is its last three.
constexpr std::uint32_t small_int_chars(int value) {
    const auto u = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const std::uint32_t digits = 1U + (u >= 10U) + (u >= 100U) + (u >= 1000U);
    std::uint32_t word = ('0' + u / 1000U) | (('0' + u / 100U % 10U) << 8) | (('0' + u / 10U % 10U) << 16) |
                         (('0' + u % 10U) << 24);
    const std::uint32_t lead = 4U - digits;  // blanks before the digits, at most 3
    const std::uint32_t blank_mask = (1U << (8U * lead)) - 1U;
    word = (word & ~blank_mask) | (0x20202020U & blank_mask);
    if (value < 0) {
        const std::uint32_t at = 8U * (lead - 1U);  // a value that fits leaves room for it
        word = (word & ~(0xffU << at)) | (static_cast<std::uint32_t>('-') << at);
    }
    return word;
}

// The texts of every value an I3 or I4 field shows (-99..999, -999..9999), made
// once at compile time: the Miller indices of a record are three look-ups, and
// the few values real files use stay in the cache.
template <int W>
struct SmallIntTexts {
    static_assert(W == 3 || W == 4);
    static constexpr int kTop = W == 3 ? 1000 : 10000;
    static constexpr int kLow = -(kTop / 10 - 1);
    std::uint32_t text[kTop - kLow]{};
    constexpr SmallIntTexts() {
        for (int v = kLow; v < kTop; ++v) text[v - kLow] = small_int_chars(v) >> (8 * (4 - W));
    }
};
template <int W>
inline constexpr SmallIntTexts<W> kSmallIntTexts{};

// Fw.d in a field of W <= 10 columns: true when the field is asterisks.
template <int W>
inline bool write_real_in_place(char* dst, float value, int d) {
    bool overflow = false;
    if (put_real_direct<W>(dst, value, d, overflow)) return overflow;
    return write_real_general(dst, value, W, d);
}

// Iw in a field of W = 3, 4 or 5 columns (I5 of -999..9999 is a blank and I4).
template <int W>
inline void write_int_in_place(char* dst, int value) {
    static_assert(W >= 3 && W <= 5);
    constexpr int kTable = W == 3 ? 3 : 4;
    using Texts = SmallIntTexts<kTable>;
    if (value < Texts::kTop && value >= Texts::kLow) {
        const std::uint32_t text = kSmallIntTexts<kTable>.text[value - Texts::kLow];
        if constexpr (W == 5) {
            store_chars<5>(dst, Chars{0x20U | (std::uint64_t{text} << 8)});
        } else {
            store_chars<W>(dst, Chars{text});
        }
        return;
    }
    write_int_general(dst, value, W);
}

}  // namespace zen::field_detail
