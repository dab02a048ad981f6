// Single fields of the record columns formed in registers and stored whole: Fw.d
// of a float for w <= 10 and Iw of a small integer (a field written byte by byte
// and then copied would stall on the copy). They give exactly the characters of
// write_real and write_int (fields.hpp), which take over for every value outside
// their range. The record writers of restriction/ build on real_field_text and
// store_field_text to set two fields with one store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "editing/digits.hpp"
#include "editing/fields.hpp"

namespace zen {

namespace field_detail {

// The general writers behind the in-place ones: Fw.d and Iw of any value and width,
// the same characters as write_real and write_int append.
bool write_real_general(char* dst, float value, int w, int d);
void write_int_general(char* dst, int value, int w);

}  // namespace field_detail

// The characters of a field of W <= 16 columns in one register, the first in the
// lowest byte (the order they stand in on a little-endian machine).
template <int W>
using FieldText = std::conditional_t<(W <= 8), std::uint64_t, unsigned __int128>;

// The n (0 <= n <= 16) lowest bytes of a field text set.
template <int W>
constexpr FieldText<W> low_bytes_of(int n) {
    using Text = FieldText<W>;
    constexpr int kBytes = static_cast<int>(sizeof(Text));
    return n <= 0 ? Text{0} : n >= kBytes ? ~Text{0} : (Text{1} << (8 * n)) - 1;
}

// The W first characters of text to dst.
template <int W>
inline void store_field_text(char* dst, FieldText<W> text) {
    static_assert(W >= 1 && W <= 16);
    const auto lo = static_cast<std::uint64_t>(text);
    if constexpr (W >= 8) {
        std::memcpy(dst, &lo, 8);
        if constexpr (W > 8) {
            const auto hi = static_cast<std::uint64_t>(text >> 64);
            if constexpr (W == 16) {
                std::memcpy(dst + 8, &hi, 8);
            } else {
                if constexpr (W - 8 >= 4) {
                    const auto four = static_cast<std::uint32_t>(hi);
                    std::memcpy(dst + 8, &four, 4);
                }
                constexpr int kDone = W - 8 >= 4 ? 4 : 0;
                if constexpr (W - 8 - kDone >= 2) {
                    const auto two = static_cast<std::uint16_t>(hi >> (8 * kDone));
                    std::memcpy(dst + 8 + kDone, &two, 2);
                }
                if constexpr ((W - 8 - kDone) % 2 == 1) dst[W - 1] = static_cast<char>(hi >> (8 * (W - 9)));
            }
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

// What real_field_text made of a value.
enum class FieldFit {
    Text,       // the field's characters
    Asterisks,  // Fw.d of the value is a field of asterisks
    General,    // outside the fast range: write_real decides
};

// Fw.d of a finite value with 0 <= d <= 8 and |value| < 2^33 in a field of
// 2 <= W <= 10 columns, formed in a register: the characters write_real gives.
//
// Exactness: |value| = m * 2^e with m < 2^24 and e <= 9, so m * 10^d < 2^24 * 10^8
// < 2^54 is exact and round_scaled rounds |value| * 10^d to the integer n correctly
// (ties to even), which is the rounding write_real's digits follow. The text is the
// digits of n with the point before the last d. Formed from the eight digit
// characters of n, so n must stay below 10^8: for W <= 9 that follows from n <
// 10^(W-1) (W digits do not fit beside the point), for W = 10 a ninth digit goes to
// General.
template <int W>
inline FieldFit real_field_text(float value, int d, FieldText<W>& text) {
    static_assert(W >= 2 && W <= 10);
    using Text = FieldText<W>;
    constexpr int kLead = W == 10 ? 1 : 0;  // a column before the eight digits
    if constexpr (std::endian::native != std::endian::little) return FieldFit::General;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int bexp = static_cast<int>((bits >> 23) & 0xffU);
    const int e = bexp == 0 ? -149 : bexp - 150;
    if (bexp == 0xff || d < 0 || d > 8 || e > 9) return FieldFit::General;
    const std::uint64_t mant = bits & 0x7fffffU;
    const std::uint64_t m = bexp == 0 ? mant : (mant | 0x800000U);
    const std::uint64_t n = round_scaled(m * kPow10[d], e);
    if constexpr (kLead != 0) {
        if (n >= kPow10[8]) return FieldFit::General;
    }
    // W digits or more do not fit beside the point.
    if (n >= kPow10[W - 1]) return FieldFit::Asterisks;
    const bool negative = (bits >> 31) != 0 && value != 0.0f;
    int digits = n != 0 ? 1 : 0;
    for (int k = 1; k < W - 1; ++k) digits += n >= kPow10[k] ? 1 : 0;
    const int ip_len = digits > d ? digits - d : 0;
    int len = (negative ? 1 : 0) + ip_len + 1 + d;
    // A 0 before the point when the integer part is empty and there is room.
    const bool zero = ip_len == 0 && (d == 0 || len + 1 <= W);
    if (zero) ++len;
    if (len > W) return FieldFit::Asterisks;
    // The W - 1 digit columns of n (zeros before its digits; for W = 10 a '0' before
    // the eight), then the point put before the last d. len <= W gives d <= W - 1.
    Text all;
    if constexpr (kLead != 0) {
        all = (Text{eight_digit_chars(static_cast<std::uint32_t>(n))} << 8) | Text{'0'};
    } else {
        all = Text{eight_digit_chars(static_cast<std::uint32_t>(n))} >> (8 * (9 - W));
    }
    const int before = W - 1 - d;
    const Text left = low_bytes_of<W>(before);
    Text t = (all & left) | (Text{'.'} << (8 * before)) | ((all & ~left) << 8);
    // Zeros before the integer digits become blanks (one stays before the point when
    // it is written), then the sign before the first character shown.
    const int blanks = before - ip_len - (zero ? 1 : 0);
    const Text blank = low_bytes_of<W>(blanks);
    constexpr Text kAllBlank = static_cast<Text>(~Text{0} / 0xff * 0x20);
    t = (t & ~blank) | (kAllBlank & blank);
    if (negative) t = (t & ~(Text{0xff} << (8 * (blanks - 1)))) | (Text{'-'} << (8 * (blanks - 1)));
    text = t;
    return FieldFit::Text;
}

// Fw.d in a field of W <= 10 columns: true when the field is asterisks.
template <int W>
inline bool write_real_in_place(char* dst, float value, int d) {
    FieldText<W> text;
    switch (real_field_text<W>(value, d, text)) {
    case FieldFit::Text: store_field_text<W>(dst, text); return false;
    case FieldFit::Asterisks: std::memset(dst, '*', W); return true;
    case FieldFit::General: break;
    }
    return field_detail::write_real_general(dst, value, W, d);
}

// Whether Iw (1 <= w <= 10) can show v: w digits, or a minus sign and w - 1 digits.
constexpr bool int_fits(int v, int w) {
    const auto top = static_cast<std::int64_t>(kPow10[w]);
    return v < top && v > -(top / 10);
}

// I4 of a value that fits (-999..9999), without a loop: the four digit characters
// of |value| formed at once, the leading zeros made blanks and the sign put before
// the first digit; the first character in the lowest byte. I3 is its last three.
constexpr std::uint32_t small_int_chars(int value) {
    const auto u = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const std::uint32_t digits = 1U + (u >= 10U) + (u >= 100U) + (u >= 1000U);
    std::uint32_t word =
        ('0' + u / 1000U) | (('0' + u / 100U % 10U) << 8) | (('0' + u / 10U % 10U) << 16) | (('0' + u % 10U) << 24);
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

// Iw in a field of W = 3, 4 or 5 columns (I5 of -999..9999 is a blank and I4).
template <int W>
inline void write_int_in_place(char* dst, int value) {
    static_assert(W >= 3 && W <= 5);
    constexpr int kTable = W == 3 ? 3 : 4;
    using Texts = SmallIntTexts<kTable>;
    if (value < Texts::kTop && value >= Texts::kLow) {
        const std::uint32_t text = kSmallIntTexts<kTable>.text[value - Texts::kLow];
        if constexpr (W == 5) {
            store_field_text<5>(dst, 0x20U | (std::uint64_t{text} << 8));
        } else {
            store_field_text<W>(dst, std::uint64_t{text});
        }
        return;
    }
    field_detail::write_int_general(dst, value, W);
}

}  // namespace zen
