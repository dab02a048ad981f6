// Reading and writing the F and F-squared records: the layouts, the column fast paths
// (SSE2 where there is), F <-> F^2 and the decimals chosen per record.
#include "restriction/records.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "editing/digits.hpp"
#include "editing/fields.hpp"
#include "editing/fixed_fields.hpp"
#include "editing/layout.hpp"

namespace zen {
namespace {

// F list, columns: h 1-3, k 4-6, l 7-9, F 10-19, sigma(F) 20-25, BETA 26-35,
// ILT 36-40, the rest from 41. Written as (3I3,1X,F9.*,1X,F5.*,F10.5,I5,A): a
// blank in column 10 and 20, so the same columns read it back (format_values).
const Layout kFListIn("(3I3,F10.0,F6.0,F10.5,I5,A)");
// F-squared list (SHELX), columns: h 1-4, k 5-8, l 9-12, F^2 13-20,
// sigma(F^2) 21-28, the rest from 29. Written as (3I4,1X,F7.*,1X,F7.*,A).
const Layout kFSquaredIn("(3I4,F8.0,F8.0,A)");

}  // namespace

int read_reflection(RecordFile& file, int type, ReflectionRecord& rec) {
    std::string_view line;
    const int status = file.next_record(line);
    if (status != kReadOk) return status;
    return parse_reflection(line, type, rec);
}

namespace {

// Why a record's columns can be read without the layout machinery: the numeric
// fields lie in fixed columns exactly when no comma ends one of them early and the
// line reaches past the last of them. Each field is then read by the same field
// routine the layout reader calls, so the values and statuses are the same.
bool plain_columns(std::string_view line, std::size_t numeric_end) {
    return line.size() >= numeric_end && std::memchr(line.data(), ',', numeric_end) == nullptr;
}

// The text field after the numbers: kRestLength characters, blank-filled.
void take_rest(std::string_view line, std::size_t from, std::string& rest) {
    const std::size_t avail = std::min(line.size() - from, static_cast<std::size_t>(kRestLength));
    rest.assign(line.data() + from, avail);
    rest.resize(kRestLength, ' ');
}

// A field of the common shape is read in one sweep by editing's fast paths
// (read_plain_int, read_plain_real); any other by the field routine itself.
inline bool column_int(std::string_view line, std::size_t at, int w, int& value) {
    return read_plain_int(line.data() + at, static_cast<std::size_t>(w), value) ||
           read_int_field(line.substr(at, static_cast<std::size_t>(w)), value) == kReadOk;
}

inline bool column_real(std::string_view line, std::size_t at, int w, int d, float& value) {
    return read_plain_real(line.data() + at, static_cast<std::size_t>(w), d, value) ||
           read_real_field(line.substr(at, static_cast<std::size_t>(w)), d, value) == kReadOk;
}

// (3I4,F8.0,F8.0,A) from fixed columns; false when a field does not read (the
// caller then takes the layout reader for the status).
bool read_fsquared_columns(std::string_view line, ReflectionRecord& rec) {
    int h = 0, k = 0, l = 0;
    float fsq = 0.0f, sig = 0.0f;
    if (!column_int(line, 0, 4, h) || !column_int(line, 4, 4, k) || !column_int(line, 8, 4, l) ||
        !column_real(line, 12, 8, 0, fsq) || !column_real(line, 20, 8, 0, sig))
        return false;
    rec.IH = {h, k, l};
    rec.FSQ = fsq;
    rec.SIGFSQ = sig;
    take_rest(line, 28, rec.RESTLINE);
    return true;
}

// The numbers of an F-list line, (3I3,F10.0,F6.0,F10.5,I5), from fixed columns.
struct FListFields {
    int h = 0, k = 0, l = 0, ilt = 0;
    float fo = 0.0f, fsig = 0.0f, beta = 0.0f;
};
constexpr std::size_t kFListNumericEnd = 40;

bool read_flist_fields(std::string_view line, FListFields& f) {
    return column_int(line, 0, 3, f.h) && column_int(line, 3, 3, f.k) && column_int(line, 6, 3, f.l) &&
           column_real(line, 9, 10, 0, f.fo) && column_real(line, 19, 6, 0, f.fsig) &&
           column_real(line, 25, 10, 5, f.beta) && column_int(line, 35, 5, f.ilt);
}

// (3I3,F10.0,F6.0,F10.5,I5,A) from fixed columns, as above.
bool read_flist_columns(std::string_view line, ReflectionRecord& rec) {
    FListFields f;
    if (!read_flist_fields(line, f)) return false;
    rec.IH = {f.h, f.k, f.l};
    rec.FO = f.fo;
    rec.FSIG = f.fsig;
    rec.BETA = f.beta;
    rec.ILT = f.ilt;
    take_rest(line, kFListNumericEnd, rec.RESTLINE);
    return true;
}

// F^2 and sigma(F^2) from F and sigma(F): sigma(F^2) = (F + F) sigma(F).
void square_f(ReflectionRecord& rec) {
    rec.SIGFSQ = (rec.FO + rec.FO) * rec.FSIG;
    rec.FSQ = rec.FO * rec.FO;
}

int parse_with_layout(std::string_view line, int type, ReflectionRecord& rec) {
    if (type == kTypeFList) {
        const Variable vars[] = {Variable::integer(rec.IH[0]), Variable::integer(rec.IH[1]),
                                 Variable::integer(rec.IH[2]), Variable::real(rec.FO),
                                 Variable::real(rec.FSIG),     Variable::real(rec.BETA),
                                 Variable::integer(rec.ILT),   Variable::text(rec.RESTLINE, kRestLength)};
        const int s = read_layout(line, kFListIn, vars);
        if (s != kReadOk) return s;
        square_f(rec);
        return kReadOk;
    }
    const Variable vars[] = {Variable::integer(rec.IH[0]), Variable::integer(rec.IH[1]),
                             Variable::integer(rec.IH[2]), Variable::real(rec.FSQ),
                             Variable::real(rec.SIGFSQ),   Variable::text(rec.RESTLINE, kRestLength)};
    const int s = read_layout(line, kFSquaredIn, vars);
    if (s != kReadOk) return s;
    rec.BETA = 0.0f;
    rec.ILT = 0;
    return kReadOk;
}

}  // namespace

int parse_reflection(std::string_view line, int type, ReflectionRecord& rec) {
    if (type == kTypeFList) {
        if (plain_columns(line, kFListNumericEnd) && read_flist_columns(line, rec)) {
            square_f(rec);
            return kReadOk;
        }
    } else if (plain_columns(line, 28) && read_fsquared_columns(line, rec)) {
        rec.BETA = 0.0f;
        rec.ILT = 0;
        return kReadOk;
    }
    return parse_with_layout(line, type, rec);
}

int parse_reflection_by_layout(std::string_view line, int type, ReflectionRecord& rec) {
    return parse_with_layout(line, type, rec);
}

namespace {

// The 28 numeric columns of an F-squared line, (3I4,F8.0,F8.0), classified at once:
// bit i of each mask tells what character i is, and the columns are also held as
// four words of eight characters with every non-digit made '0' (columns 0-7, 8-15,
// 12-19 and 20-27; the first character in the lowest byte).
struct ColumnClasses {
    std::uint32_t blank = 0, digit = 0, point = 0, minus = 0;
    std::uint64_t z0 = 0, z1 = 0, z2 = 0, z3 = 0;
};

void classify_columns(const char* p, ColumnClasses& c) {
#if defined(__SSE2__)
    const __m128i zero_char = _mm_set1_epi8('0');
    const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    // Columns 0-15 and 12-27 (the overlap holds the same characters).
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    // Digits: '0' <= c <= '9' as signed bytes (characters above 127 are negative).
    const auto is_digit = [](__m128i v) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    };
    const __m128i d0 = is_digit(v0);
    const __m128i d1 = is_digit(v1);
    c.blank = mask(_mm_cmpeq_epi8(v0, _mm_set1_epi8(' '))) | (mask(_mm_cmpeq_epi8(v1, _mm_set1_epi8(' '))) << 12);
    c.digit = mask(d0) | (mask(d1) << 12);
    c.point = mask(_mm_cmpeq_epi8(v0, _mm_set1_epi8('.'))) | (mask(_mm_cmpeq_epi8(v1, _mm_set1_epi8('.'))) << 12);
    c.minus = mask(_mm_cmpeq_epi8(v0, _mm_set1_epi8('-'))) | (mask(_mm_cmpeq_epi8(v1, _mm_set1_epi8('-'))) << 12);
    const __m128i z0 = _mm_or_si128(_mm_and_si128(d0, v0), _mm_andnot_si128(d0, zero_char));
    const __m128i z1 = _mm_or_si128(_mm_and_si128(d1, v1), _mm_andnot_si128(d1, zero_char));
    c.z0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(z0));
    c.z1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(z0, 8)));
    c.z2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(z1));
    c.z3 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(z1, 8)));
#else
    unsigned char z[28];
    for (int i = 0; i < 28; ++i) {
        const char ch = p[i];
        const bool d = ch >= '0' && ch <= '9';
        c.blank |= static_cast<std::uint32_t>(ch == ' ') << i;
        c.digit |= static_cast<std::uint32_t>(d) << i;
        c.point |= static_cast<std::uint32_t>(ch == '.') << i;
        c.minus |= static_cast<std::uint32_t>(ch == '-') << i;
        z[i] = static_cast<unsigned char>(d ? ch : '0');
    }
    auto word = [&z](int at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | z[at + i];
        return v;
    };
    c.z0 = word(0);
    c.z1 = word(8);
    c.z2 = word(12);
    c.z3 = word(20);
#endif
}

// Bytes 0 .. n-1 of a 64-bit word.
inline std::uint64_t low_bytes(int n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; }

// The field masks of (3I4,F8.0,F8.0) and the bit of each field's first column.
constexpr std::uint32_t kColumns = 0x0FFFFFFFU;
constexpr std::uint32_t kFieldStarts = 1U | 1U << 4 | 1U << 8 | 1U << 12 | 1U << 20;
constexpr std::uint32_t kIntColumns = 0xFFFU;
constexpr std::uint32_t kReal1 = 0xFFU << 12;
constexpr std::uint32_t kReal2 = 0xFFU << 20;

// The shape read_plain_int and read_plain_real accept, in every field at once: leading blanks,
// an optional '-', then digits (and one point at most in a real), one digit at
// least.
inline bool plain_shape(const ColumnClasses& c) {
    const std::uint32_t blank = c.blank & kColumns;
    // Blanks only as a prefix of each field: adding the field's first bit then
    // carries out of the prefix without touching it. The first non-blank column of
    // each field is where the carry stops (a field of blanks only has no digit).
    const std::uint32_t carried = blank + kFieldStarts;
    const std::uint32_t first = carried & kColumns;
    const std::uint32_t body = ~blank & kColumns;
    const std::uint32_t p1 = c.point & kReal1;
    const std::uint32_t p2 = c.point & kReal2;
    const bool shape = (carried & blank) == 0 && (c.minus & ~first & kColumns) == 0 &&
                       (body & ~c.minus & ~c.digit & ~c.point) == 0 && (c.point & kIntColumns) == 0 &&
                       (p1 & (p1 - 1)) == 0 && (p2 & (p2 - 1)) == 0;
    const std::uint32_t d = c.digit;
    return shape & ((d & 0xFU) != 0) & ((d & 0xF0U) != 0) & ((d & 0xF00U) != 0) & ((d & kReal1) != 0) &
           ((d & kReal2) != 0);
}

// F8.0 of that shape from its word of digits: the same value read_plain_real
// gives (exact_quotient of M / 10^k, k <= 7); false for M beyond its exact range.
inline bool plain_real8(std::uint64_t x, std::uint32_t point_bits, bool negative, float& value) {
    int k = 0;
    if (point_bits != 0) {
        // The point (read as a '0') taken out: the characters before it move one
        // place to the right, behind a '0'.
        const int q = std::countr_zero(point_bits);  // the point's place in the field
        k = 7 - q;
        x = ((x & low_bytes(q)) << 8) | (x & ~low_bytes(q + 1)) | 0x30U;
    }
    const std::uint32_t m = eight_digits_value(x);
    if (m > kExactMantissa) return false;
    value = exact_quotient(m, k, negative);
    return true;
}

}  // namespace

bool read_plain_fsquared(std::string_view line, RecordValues& v) {
    constexpr std::size_t kNumericEnd = 28;
    if (line.size() < kNumericEnd) return false;
    ColumnClasses c;
    classify_columns(line.data(), c);
    // Anything else in the numeric columns (commas, exponents, blanks inside a
    // number, '+', words) is left to parse_reflection.
    if (!plain_shape(c)) return false;
    // Indices: columns 0-7 read as one eight-digit number h * 10^4 + k; l from the
    // low half of columns 8-15, behind four '0's.
    const auto hk = static_cast<int>(eight_digits_value(c.z0));
    const auto l = static_cast<int>(eight_digits_value((c.z1 << 32) | 0x30303030U));
    const std::uint32_t minus = c.minus;
    v.IH[0] = (minus & 0xFU) != 0 ? -(hk / 10000) : hk / 10000;
    v.IH[1] = (minus & 0xF0U) != 0 ? -(hk % 10000) : hk % 10000;
    v.IH[2] = (minus & 0xF00U) != 0 ? -l : l;
    if (!plain_real8(c.z2, (c.point & kReal1) >> 12, (minus & kReal1) != 0, v.FSQ) ||
        !plain_real8(c.z3, (c.point & kReal2) >> 20, (minus & kReal2) != 0, v.SIGFSQ))
        return false;
    v.BETA = 0.0f;
    v.ILT = 0;
    v.rest = trim_right(
        line.substr(kNumericEnd, std::min(line.size() - kNumericEnd, static_cast<std::size_t>(kRestLength))));
    return true;
}

bool read_plain_flist(std::string_view line, RecordValues& v) {
    FListFields f;
    if (!plain_columns(line, kFListNumericEnd) || !read_flist_fields(line, f)) return false;
    v.IH = {f.h, f.k, f.l};
    // As square_f: sigma(F^2) = (F + F) sigma(F).
    v.SIGFSQ = (f.fo + f.fo) * f.fsig;
    v.FSQ = f.fo * f.fo;
    v.BETA = f.beta;
    v.ILT = f.ilt;
    const std::size_t rest = std::min(line.size() - kFListNumericEnd, static_cast<std::size_t>(kRestLength));
    v.rest = trim_right(line.substr(kFListNumericEnd, rest));
    return true;
}

void set_generated(ReflectionRecord& rec, const Miller& IH) {
    rec.IH = IH;
    rec.FO = rec.FSIG = rec.FSQ = rec.SIGFSQ = rec.BETA = 0.0f;
    rec.ILT = 0;
    rec.RESTLINE.assign(kRestLength, ' ');
}

namespace {

// The division loop of DYNAMIC_FT: one column for the point plus one for each
// division by ten (in single precision) until y is 1 or less. It decides how many
// digits stand before the point.
int count_by_division(float y) {
    int count = 1;
    do {
        y = y / 10.0f;
        ++count;
    } while (y > 1.0f);
    return count;
}

// The same count from thresholds. Each rounded division is monotone in y, so the
// loop makes more than k divisions exactly when y >= T[k], the least float for
// which k divisions still leave more than 1. T is found once by bisection over
// the ordered bit patterns of the positive floats, running the loop itself.
struct DivisionThresholds {
    static constexpr int kMax = 10;  // y <= 10^8 - 1 needs at most 8 divisions
    float T[kMax + 1]{};
    DivisionThresholds() {
        for (int k = 1; k <= kMax; ++k) {
            auto above_one = [k](float y) {
                for (int i = 0; i < k; ++i) y = y / 10.0f;
                return y > 1.0f;
            };
            std::uint32_t lo = 0, hi = 0x7f800000U;  // above_one(+inf) holds, above_one(0) does not
            while (hi - lo > 1) {
                const std::uint32_t mid = lo + (hi - lo) / 2;
                (above_one(std::bit_cast<float>(mid)) ? hi : lo) = mid;
            }
            T[k] = std::bit_cast<float>(hi);
        }
    }
    // T grows with k, so the loop's count is the number of thresholds at or below y.
    // Below 10^K only T[1..K] can be at or below y, so the first K are enough there.
    template <int K = kMax>
    int count(float y) const {
        static_assert(K >= 1 && K <= kMax);
        int count = 2;
        for (int k = 1; k <= K; ++k) count += y >= T[k] ? 1 : 0;
        return count;
    }
};

const DivisionThresholds kDivisionThresholds;

// DYNAMIC_FT's limit for a field of `width` columns: 10^(width-1) - 1 for y > 0,
// 10^(width-2) - 1 on |y| otherwise. The power of ten is an exact integer converted
// to single precision, then 1 is subtracted in single precision (10^8 - 1 is 10^8
// there). A width beyond the powers a 64-bit integer holds has no limit.
// 10^n - 1 so formed, for every n of kPow10: a look-up at run time.
struct PowerLimits {
    float p[kPow10Count]{};
    constexpr PowerLimits() {
        for (int n = 0; n < kPow10Count; ++n) p[n] = static_cast<float>(kPow10[n]) - 1.0f;
    }
};
constexpr PowerLimits kPowerLimits{};
constexpr float dynamic_ft_limit(int width, bool negative) {
    const int n = width - (negative ? 2 : 1);
    if (n >= kPow10Count) return std::numeric_limits<float>::infinity();
    return n < 0 ? 1.0f - 1.0f : kPowerLimits.p[n];
}

// The limits of a width known at compile time, as constants.
template <int W>
struct ConstantLimit {
    static constexpr float kPositive = dynamic_ft_limit(W, false);
    static constexpr float kNegative = dynamic_ft_limit(W, true);
    constexpr float operator()(int, bool negative) const { return negative ? kNegative : kPositive; }
};
// The limit of a width known at run time, formed only for the sign at hand.
struct RuntimeLimit {
    float operator()(int width, bool negative) const { return dynamic_ft_limit(width, negative); }
};

// The steps of DYNAMIC_FT for a field of `width` columns, counting only the first
// K thresholds (enough when the limit is below 10^K): 0 with the decimals; 1 when
// the value is above the limit (decimals untouched); 2 when the decimals are
// negative (set so).
template <int K, class Limit>
inline int dynamic_ft_steps(int width, Limit limit, float value, int& decimals) {
    float y = value + 0.001f;
    // y <= 0, or y not a number: counted as negative.
    const bool negative = !(y > 0.0f);
    if (negative) y = std::fabs(y);
    if (y > limit(width, negative)) return 1;
    // One column for the point, one per digit before it (at least one), one for a sign.
    decimals = width - (kDivisionThresholds.count<K>(y) + (negative ? 1 : 0));
    return decimals < 0 ? 2 : 0;
}

}  // namespace

int dynamic_ft_count_by_division(float y) { return count_by_division(y); }
int dynamic_ft_count_by_threshold(float y) { return kDivisionThresholds.count(y); }

void DYNAMIC_FT(int width, float value, int& decimals, int& ierr) {
    ierr = dynamic_ft_steps<DivisionThresholds::kMax>(width, RuntimeLimit{}, value, decimals) == 0 ? 0 : 1;
}

bool format_reflection(std::string& out, int type, const ReflectionRecord& rec) {
    RecordValues v;
    v.IH = rec.IH;
    v.FSQ = rec.FSQ;
    v.SIGFSQ = rec.SIGFSQ;
    v.BETA = rec.BETA;
    v.ILT = rec.ILT;
    v.rest = trim_right(rec.RESTLINE);
    return format_values(out, type, v);
}

namespace {

// Fw.d of value into dst with the decimals DYNAMIC_FT chose, lowered while the
// rounded text would carry into one more digit than the field holds. False when the
// value does not fit even without decimals.
template <int W>
bool put_fitted(char* dst, float value) {
    int decimals = 0;
    int ierr = 0;
    DYNAMIC_FT(W, value, decimals, ierr);
    if (ierr != 0) return false;
    for (;;) {
        if (!write_real_in_place<W>(dst, value, decimals)) return true;
        if (decimals == 0) return false;
        --decimals;
    }
}

// The value and uncertainty columns, each after a blank: 1 + VW + 1 + SW
// characters. An uncertainty that does not fit is written as `sigma_replacement`
// with no decimals. False when the value itself does not fit.
template <int VW, int SW>
bool put_value_and_sigma(char* dst, float value, float sigma, float sigma_replacement, bool* replaced) {
    dst[0] = ' ';
    if (!put_fitted<VW>(dst + 1, value)) return false;
    char* s = dst + 1 + VW;
    s[0] = ' ';
    if (!put_fitted<SW>(s + 1, sigma)) {
        write_real_in_place<SW>(s + 1, sigma_replacement, 0);
        if (replaced != nullptr) *replaced = true;
    }
    return true;
}

// Fw.d of a value as DYNAMIC_FT chooses d, when that d needs no lowering: the W
// characters in the low bytes of `text`, formed without a branch on the digits
// (real_field_text). False for everything else (not finite, too large, or rounding
// that carries into one more digit than the field holds); put_fitted<W> decides
// those. In range, y = value + 0.001 is at most the field's limit (below
// 10^(W-1)), so only the thresholds T[1..W-1] can lie at or below it.
template <int W>
inline bool fitted(float value, FieldText<W>& text) {
    static_assert(W == 5 || W == 7 || W == 9);
    int d = 0;
    return dynamic_ft_steps<W - 1>(W, ConstantLimit<W>{}, value, d) == 0 &&
           real_field_text<W>(value, d, text) == FieldFit::Text;
}

// The value and uncertainty columns, " Fvw.d Fsw.d": sixteen characters for both
// layouts (7 and 7, or 9 and 5), stored at once. The uncertainty that does not fit
// and every value outside the fast range go to put_value_and_sigma.
template <int VW, int SW>
bool put_pair(char* dst, float value, float sigma, float sigma_replacement, bool* replaced) {
    static_assert(VW + SW == 14);
    if constexpr (std::endian::native == std::endian::little) {
        FieldText<VW> vt{};
        FieldText<SW> st{};
        if (fitted<VW>(value, vt) && fitted<SW>(sigma, st)) {
            using Both = FieldText<16>;
            const Both both =
                Both{0x20U} | (Both{vt} << 8) | (Both{0x20U} << (8 * (VW + 1))) | (Both{st} << (8 * (VW + 2)));
            store_field_text<16>(dst, both);
            return true;
        }
    }
    return put_value_and_sigma<VW, SW>(dst, value, sigma, sigma_replacement, replaced);
}

}  // namespace

bool format_values(std::string& out, int type, const RecordValues& v) {
    char buf[kMaxRecordText];
    const std::size_t n = format_values(buf, type, v);
    if (n == 0) return false;
    out.append(buf, n);
    return true;
}

std::size_t format_values(char* dst, int type, const RecordValues& v, bool* sigma_replaced) {
    // The text field is at most kRestLength characters (it is cut there on reading).
    const std::size_t rest = std::min(v.rest.size(), static_cast<std::size_t>(kRestLength));
    if (type == kTypeFList) {
        // (3I3,1X,F9.*,1X,F5.*,F10.5,I5,A). F is always formed anew from F^2:
        // sigma(F) = sigma(F^2) / (2F).
        for (int h : v.IH)
            if (!int_fits(h, 3)) return 0;
        // BETA is written first: a record whose BETA does not fit is not written.
        if (write_real_in_place<10>(dst + 25, v.BETA, 5)) return 0;
        float fo = 0.0f;
        float fsig = 1.0f;
        if (v.FSQ > 0.0f || std::isnan(v.FSQ)) {
            fo = std::sqrt(v.FSQ);
            fsig = (v.SIGFSQ * 0.5f) / fo;
        }
        for (int i = 0; i < 3; ++i) write_int_in_place<3>(dst + 3 * i, v.IH[static_cast<std::size_t>(i)]);
        if (!put_pair<9, 5>(dst + 9, fo, fsig, 9999.0f, sigma_replaced)) return 0;
        write_int_in_place<5>(dst + 35, v.ILT);
        if (rest != 0) std::memcpy(dst + 40, v.rest.data(), rest);  // an empty rest may have no data
        return 40 + rest;
    }
    // (3I4,1X,F7.*,1X,F7.*,A)
    for (int h : v.IH)
        if (!int_fits(h, 4)) return 0;
    for (int i = 0; i < 3; ++i) write_int_in_place<4>(dst + 4 * i, v.IH[static_cast<std::size_t>(i)]);
    if (!put_pair<7, 7>(dst + 12, v.FSQ, v.SIGFSQ, 999999.0f, sigma_replaced)) return 0;
    if (rest != 0) std::memcpy(dst + 28, v.rest.data(), rest);
    return 28 + rest;
}

RecordValues scaled_values(const RecordValues& v, int k) {
    // The powers as literals: each the double nearest 10^k.
    static constexpr double kPowers[kMaxFitScale + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                                         1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29,
                                                         1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
    const double power = kPowers[std::clamp(k, 0, kMaxFitScale)];
    RecordValues r = v;
    r.FSQ = static_cast<float>(static_cast<double>(v.FSQ) / power);
    r.SIGFSQ = static_cast<float>(static_cast<double>(v.SIGFSQ) / power);
    return r;
}

int scale_to_fit(int type, const RecordValues& v) {
    char buf[kMaxRecordText];
    for (int k = 0; k <= kMaxFitScale; ++k)
        if (format_values(buf, type, scaled_values(v, k)) != 0) return k;
    return -1;
}

WriteResult write_reflection(RecordFile& file, int type, const ReflectionRecord& rec, std::string& buffer,
                             std::int64_t tag) {
    buffer.clear();
    if (!format_reflection(buffer, type, rec)) return WriteResult::TooLarge;
    return file.write_record(buffer, tag) == kReadOk ? WriteResult::Written : WriteResult::Failed;
}

}  // namespace zen
