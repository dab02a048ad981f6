// Writing and reading single Iw and Fw.d fields.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "editing/digits.hpp"
#include "editing/fields.hpp"

namespace zen {
namespace {

// Checks the field writers and readers in three ways: against tables of expected results, against
// std::to_chars and std::from_chars, and against one another. The writers come as an overload that
// appends to a string and one that fills a caller's buffer, and both must give the same columns,
// asterisks included. The general readers return 0 or a positive status; the plain readers return
// false for a text they leave to the general ones, and what they take must read the same there.
// Random inputs come from fixed seeds, and the tests share no mutable state.
struct RealCase {
    const char* name;
    int w;
    int d;
    float value;
    const char* field;
};

class WriteReal : public testing::TestWithParam<RealCase> {};

// Runs one row through both overloads of write_real and through real_overflows. The three must
// agree on overflow, which shows in the text as asterisks; no other output contains one.
TEST_P(WriteReal, Field) {
    const RealCase& c = GetParam();
    std::string out;
    write_real(out, c.value, c.w, c.d);
    EXPECT_EQ(out, c.field);
    EXPECT_EQ(real_overflows(c.value, c.w, c.d), out.find('*') != std::string::npos);
    char field[64];
    EXPECT_EQ(write_real(field, c.value, c.w, c.d), out.find('*') != std::string::npos);
    // The in-place writer is held to exactly w columns, so the string is built from a length and
    // not from a terminator. A row wider than 64 columns would overrun the buffer.
    EXPECT_EQ(std::string(field, static_cast<std::size_t>(c.w)), c.field) << "written in place";
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, WriteReal,
    testing::Values(
        RealCase{"half", 10, 5, 0.5f, "   0.50000"}, RealCase{"minus_half", 10, 5, -0.5f, "  -0.50000"},
        RealCase{"wave", 6, 4, 0.7093f, "0.7093"}, RealCase{"no_room_for_zero", 6, 4, -0.5f, "-.5000"},
        RealCase{"zero_dropped", 5, 4, 0.5f, ".5000"}, RealCase{"tie_down", 5, 2, 0.125f, " 0.12"},
        RealCase{"tie_up", 5, 2, 0.375f, " 0.38"}, RealCase{"tie_even_2", 3, 0, 2.5f, " 2."},
        RealCase{"tie_even_4", 3, 0, 3.5f, " 4."}, RealCase{"zero_digit_required", 5, 0, 0.4f, "   0."},
        RealCase{"zero_does_not_fit", 1, 0, 0.4f, "*"},
        RealCase{"negative_rounds_to_zero", 10, 5, -0.000001f, "  -0.00000"},
        RealCase{"negative_zero", 10, 5, -0.0f, "   0.00000"}, RealCase{"too_wide", 10, 5, 12345.67891f, "**********"},
        RealCase{"exact_binary", 10, 5, 1234.56789f, "1234.56787"},
        RealCase{"carry_adds_digit", 7, 0, 99999.5f, "100000."},
        RealCase{"carry_before_point", 6, 4, 0.999999f, "1.0000"}, RealCase{"zero_f10_4", 10, 4, 0.0f, "    0.0000"},
        RealCase{"carry_overflows", 7, 2, 9999.997f, "*******"},
        RealCase{"large_general_path", 14, 1, 1.0e10f, " 10000000000.0"},
        RealCase{"many_decimals", 14, 12, 0.1f, "0.100000001490"}, RealCase{"infinity", 10, 2, kInf, "  Infinity"},
        RealCase{"neg_infinity", 9, 2, -kInf, "-Infinity"}, RealCase{"inf_short", 5, 2, kInf, "  Inf"},
        RealCase{"neg_inf_short", 4, 2, -kInf, "-Inf"}, RealCase{"inf_too_short", 2, 0, kInf, "**"},
        RealCase{"nan", 7, 2, std::numeric_limits<float>::quiet_NaN(), "    NaN"},
        RealCase{"nan_too_short", 2, 0, std::numeric_limits<float>::quiet_NaN(), "**"},
        RealCase{"subnormal", 8, 3, 1.0e-40f, "   0.000"}),
    [](const testing::TestParamInfo<RealCase>& p) { return p.param.name; });

TEST(WriteInt, Table) {
    // The rows sit on both sides of a full field: -9999 fills five columns and turns to asterisks
    // in four. The smallest int needs eleven columns and has no positive counterpart in int, so a
    // writer cannot simply negate it.
    struct {
        int w;
        int value;
        const char* field;
    } cases[] = {{5, 0, "    0"},     {3, -5, " -5"},     {5, 123456, "*****"},
                 {5, -9999, "-9999"}, {4, -9999, "****"}, {11, std::numeric_limits<int>::min(), "-2147483648"},
                 {3, 999, "999"},     {3, -99, "-99"},    {3, -100, "***"}};
    for (const auto& c : cases) {
        std::string out;
        write_int(out, c.value, c.w);
        EXPECT_EQ(out, c.field) << c.value << " as I" << c.w;
        char field[16];
        write_int(field, c.value, c.w);
        EXPECT_EQ(std::string(field, static_cast<std::size_t>(c.w)), c.field) << c.value << " as I" << c.w;
    }
}

// Fields written in place (the record writers' path) against the appending writers.
TEST(WriteInt, InPlaceSameAsAppended) {
    std::vector<int> values = {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1000000, 1000000};
    // The range covers every value of up to five digits with both signs. At width 8 even -1000000
    // just fits, while the two int limits overflow at all eight widths.
    for (int v = -100000; v <= 100000; ++v) values.push_back(v);
    for (int w = 1; w <= 8; ++w) {
        for (int v : values) {
            std::string out;
            write_int(out, v, w);
            char field[16];
            write_int(field, v, w);
            ASSERT_EQ(std::string(field, static_cast<std::size_t>(w)), out) << v << " as I" << w;
        }
    }
}

TEST(WriteReal, InPlaceSameAsAppended) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::uint32_t> bits;
    const float edges[] = {0.0f,
                           -0.0f,
                           0.5f,
                           9.9995f,
                           99999.5f,
                           999999.5f,
                           -9999.5f,
                           1e-40f,
                           8.6e9f,
                           8.59e9f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 400000; ++i) {
        // Raw bit patterns reach every kind of float, including subnormals, infinities and NaNs,
        // but few of them have a magnitude that fills a narrow field with digits.
        float v = std::bit_cast<float>(bits(rng));
        // Every third value is replaced by one between -10000.000 and 9999.999, where the digits
        // matter. The cast to int comes before the subtraction because the generator's result is
        // unsigned and would wrap instead of going negative.
        if (i % 3 == 0) v = static_cast<float>(static_cast<int>(rng() % 20000000) - 10000000) / 1000.0f;
        // This comes after the previous replacement, so an index divisible by both 3 and 7 ends up
        // with an edge value.
        if (i % 7 == 0) v = edges[rng() % std::size(edges)];
        for (int w : {5, 7, 9, 10, 12}) {
            // The decimals are drawn without regard to the width, so impossible pairs such as F5.9
            // occur too; there a finite value can only give asterisks, and both overloads must say
            // so.
            const int d = static_cast<int>(rng() % 10);
            std::string out;
            const bool stars = write_real(out, v, w, d);
            char field[64];
            ASSERT_EQ(write_real(field, v, w, d), stars) << v;
            ASSERT_EQ(std::string(field, static_cast<std::size_t>(w)), out)
                << "bits " << std::bit_cast<std::uint32_t>(v) << " F" << w << "." << d;
        }
    }
}

// F10.d is formed in place from eight digits with one column before them; a value
// whose rounded digits carry into a ninth digit goes to the general writer. Each
// side of that carry, for every count of decimals and both signs.
TEST(WriteReal, TenColumnsEachSideOfTheNinthDigit) {
    for (int d = 0; d <= 8; ++d) {
        for (double sign : {1.0, -1.0}) {
            // This is the value at which the digits, scaled by ten to the d, round up to
            // 100000000. For d = 2 it is 999999.995, which as a float becomes 1000000.0.
            float v = static_cast<float>(sign * (1e8 - 0.5) / std::pow(10.0, d));
            // Four steps back put the start below the carry. For d = 2 the floats here are 0.0625
            // apart, so the start is 999999.75, whose eight digits are 99999975.
            for (int i = 0; i < 4; ++i) v = std::nextafter(v, 0.0f);
            // Eight neighbours are tested moving away from zero, four below the starting float,
            // that float and three above. For d = 2 they end at 1000000.1875. The positive side
            // still fits after the carry, as 1000000.00 takes ten columns; the minus sign makes it
            // eleven and forces asterisks.
            for (int i = 0; i < 8; ++i, v = std::nextafter(v, static_cast<float>(sign) * HUGE_VALF)) {
                std::string out;
                const bool stars = write_real(out, v, 10, d);
                char field[16];
                ASSERT_EQ(write_real(field, v, 10, d), stars) << v << " F10." << d;
                ASSERT_EQ(std::string(field, 10), out) << v << " F10." << d;
            }
        }
    }
}

// The integer fast path must give exactly the digits of std::to_chars, which rounds
// the exact binary value correctly (ties to even), over the whole float range.
TEST(WriteReal, AgreesWithToCharsOnRandomValues) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> bits;
    char buf[128];
    for (int i = 0; i < 200000; ++i) {
        const float v = std::bit_cast<float>(bits(rng));
        // Infinities and NaNs are left out because to_chars spells them differently from the field
        // writer; the table above covers them.
        if (!std::isfinite(v)) continue;
        const int d = i % 10;
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
        std::string expect(buf, r.ptr);
        if (expect == "-0" || expect.rfind("-0.", 0) == 0) {
            // to_chars keeps the sign of -0 and tiny negatives; so do we, except -0.0.
            if (v == 0.0f) expect.erase(0, 1);
        }
        if (d == 0) expect += '.';  // the point is written also with no decimals
        std::string out;
        // Width 60 rules out asterisks: the longest case is a sign, 39 digits, the point and nine
        // decimals, 50 columns. It also leaves room for the zero before the point, which to_chars
        // writes as well.
        write_real(out, v, 60, d);
        const std::size_t first = out.find_first_not_of(' ');
        ASSERT_EQ(out.substr(first), expect) << "value bits " << std::bit_cast<std::uint32_t>(v) << " d=" << d;
    }
}

// Values exactly halfway between two decimals go to the even one.
TEST(WriteReal, ExactTiesGoToEven) {
    // Each value is an odd multiple of 1/16, so its fourth and last decimal is a 5 and three
    // decimals always meet a true tie: 0.0625, 0.1875, 0.3125 and so on up to 7.9375.
    for (int k = 0; k < 64; ++k) {
        const float v = (static_cast<float>(k) + 0.5f) / 8.0f;  // ...0625 etc: exact in binary
        std::string out;
        write_real(out, v, 12, 3);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
        EXPECT_EQ(out.substr(out.find_first_not_of(' ')), std::string(buf, r.ptr)) << v;
    }
    // Two results written out by hand, one tie going down and one going up, so that the rule does
    // not rest on to_chars alone.
    std::string a, b;
    write_real(a, 0.0625f, 6, 3);  // 0.0625 -> 0.062 (2 is even)
    write_real(b, 0.1875f, 6, 3);  // 0.1875 -> 0.188
    EXPECT_EQ(a, " 0.062");
    EXPECT_EQ(b, " 0.188");
}

// A status of 1 stands for any positive code. The value is not looked at in such rows.
struct ReadRealCase {
    const char* name;
    const char* field;
    int d;
    int status;
    float value;
};

class ReadReal : public testing::TestWithParam<ReadRealCase> {};

TEST_P(ReadReal, Field) {
    const ReadRealCase& c = GetParam();
    // No row expects -777, so finding it afterwards proves that a failed read stored nothing.
    float v = -777.0f;
    const int s = read_real_field(c.field, c.d, v);
    if (c.status == 0) {
        ASSERT_EQ(s, 0);
        // NaN needs its own check because its bit pattern is not unique. Everything else is
        // compared by bits, since == would accept 0.0 where -0.0 is expected.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(c.value)) << v;
    } else {
        EXPECT_GT(s, 0);
        EXPECT_EQ(v, -777.0f) << "a failed read leaves the variable unchanged";
    }
}

// Without a point the last d digits are decimals, and an exponent applies on top: 1E2 with d = 2
// is 1 times 10 to the 2 - 2, so 1.0. A written point cancels d. Blanks are skipped wherever they
// stand, and a field with no digits but only blanks, a sign or a point reads as plain zero,
// whereas -0 keeps its sign. Too small a number becomes zero with status 0, but one beyond the
// float range is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadReal,
    testing::Values(ReadRealCase{"implied_decimals", "     12345", 5, 0, 0.12345f},
                    ReadRealCase{"implied_more_digits", "   1234567", 5, 0, 12.34567f},
                    ReadRealCase{"implied_fewer_digits", "        12", 5, 0, 0.00012f},
                    ReadRealCase{"point_overrides", "   1.5    ", 5, 0, 1.5f},
                    ReadRealCase{"blanks_inside", "1 2 3 4   ", 0, 0, 1234.0f},
                    ReadRealCase{"exp_e", "1.5E2", 0, 0, 150.0f}, ReadRealCase{"exp_d", "1.5D2", 0, 0, 150.0f},
                    ReadRealCase{"exp_q_lower", "1.5q2", 0, 0, 150.0f},
                    ReadRealCase{"exp_sign_only", "1.5+2", 0, 0, 150.0f},
                    ReadRealCase{"exp_negative_sign_only", "15-1", 0, 0, 1.5f},
                    ReadRealCase{"exp_after_implied", "1E2", 2, 0, 1.0f},
                    ReadRealCase{"exp_letter_alone", "2.5E", 0, 0, 2.5f}, ReadRealCase{"blank", "        ", 0, 0, 0.0f},
                    ReadRealCase{"empty", "", 3, 0, 0.0f}, ReadRealCase{"sign_alone", "  -  ", 0, 0, 0.0f},
                    ReadRealCase{"point_alone", " . ", 0, 0, 0.0f}, ReadRealCase{"negative_zero", "  -0", 0, 0, -0.0f},
                    ReadRealCase{"inf", " inf", 0, 0, kInf}, ReadRealCase{"neg_infinity", "-Infinity", 0, 0, -kInf},
                    ReadRealCase{"nan", "NaN", 0, 0, std::numeric_limits<float>::quiet_NaN()},
                    ReadRealCase{"correct_rounding", "1234.56789", 0, 0, 1234.56787f},
                    ReadRealCase{"underflow_to_zero", "1e-60", 0, 0, 0.0f},
                    ReadRealCase{"subnormal", "1e-40", 0, 0, 1e-40f}, ReadRealCase{"letter", "12a", 0, 1, 0},
                    ReadRealCase{"two_points", "1.2.3", 0, 1, 0}, ReadRealCase{"exp_with_point", "1E2.5", 0, 1, 0},
                    ReadRealCase{"overflow", "1E39", 0, 1, 0},
                    ReadRealCase{"overflow_digits", "999999999999999999999999999999999999999999", 0, 1, 0},
                    ReadRealCase{"second_sign", "+-1", 0, 1, 0}, ReadRealCase{"sign_after_digit_no_exp", "1-", 0, 1, 0},
                    ReadRealCase{"word", "infinit", 0, 1, 0}, ReadRealCase{"exp_without_mantissa", "E5", 0, 1, 0}),
    [](const testing::TestParamInfo<ReadRealCase>& p) { return p.param.name; });

// Every decimal field reads as the nearest single-precision value: the same bits as
// std::from_chars, whichever path the reader takes (short fields, long ones, implied
// decimals).
TEST(ReadFields, RealsAreCorrectlyRounded) {
    std::mt19937 rng(99);
    for (int i = 0; i < 200000; ++i) {
        const int ndigits = 1 + static_cast<int>(rng() % 12);
        std::string digits;
        for (int k = 0; k < ndigits; ++k) digits += static_cast<char>('0' + rng() % 10);
        // The result runs from -1 to ndigits, so the point can also stand before the first digit
        // or after the last.
        const int point = static_cast<int>(rng() % static_cast<unsigned>(ndigits + 2)) - 1;  // -1: no point
        // Drawn even when the field has a point, in which case the reader must ignore it.
        const int d = static_cast<int>(rng() % 6);
        std::string field = digits;
        std::string canon;
        if (point >= 0) {
            const auto at = static_cast<std::size_t>(point);
            field = digits.substr(0, at);
            field += '.';
            field += digits.substr(at);
            canon = field;
        } else {
            // Digits 12345 with d = 3 give 12345e-3, so from_chars sees 12.345 while the field
            // holds only the digits.
            canon = digits + "e-" + std::to_string(d);  // no point: d implied decimals
        }
        if (rng() % 2) {
            field.insert(0, 1, '-');
            canon.insert(0, 1, '-');
        }
        float expect = 0;
        // The result needs no error check: with at most twelve digits and twelve decimals the
        // number stays well inside the float range.
        std::from_chars(canon.data(), canon.data() + canon.size(), expect);
        float got = 1;
        // Only the field gets the blank, after the reference text is complete, because from_chars
        // does not skip leading blanks.
        field.insert(0, 1, ' ');
        ASSERT_EQ(read_real_field(field, d, got), 0) << field;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expect)) << field << " d=" << d;
    }
}

// A NUL inside a field is not a digit.
TEST(ReadFields, NulByteIsAnError) {
    float v = 0;
    int i = 0;
    // The explicit length keeps the NUL in the view; built from a plain C string it would end
    // after the 1 and read correctly. The literal is split because \02 in one piece would be a
    // single octal escape.
    EXPECT_GT(read_real_field(std::string_view("1\0"
                                               "2",
                                               3),
                              0, v),
              0);
    EXPECT_GT(read_int_field(std::string_view(" 1\0", 3), i), 0);
}

TEST(ReadFields, Integers) {
    // Both int limits are read and the numbers one past them are refused. Blanks are skipped even
    // between digits, so " 1 2" is 12, but a tab is not a blank.
    struct {
        const char* field;
        int status;  // 0 or positive
        int value;
    } cases[] = {{"  -", 0, 0},
                 {"   ", 0, 0},
                 {"", 0, 0},
                 {" 1 2", 0, 12},
                 {"+7", 0, 7},
                 {"-2147483648", 0, std::numeric_limits<int>::min()},
                 {"2147483647", 0, 2147483647},
                 {"2147483648", 1, 0},
                 {"-2147483649", 1, 0},
                 {"99999999999999999999", 1, 0},
                 {"1.5", 1, 0},
                 {"12a", 1, 0},
                 {"--1", 1, 0},
                 {"1-", 1, 0},
                 {"\t1", 1, 0}};
    for (const auto& c : cases) {
        // No row expects -5, so it shows whether a failed read touched the variable.
        int v = -5;
        const int s = read_int_field(c.field, v);
        if (c.status == 0) {
            EXPECT_EQ(s, 0) << c.field;
            EXPECT_EQ(v, c.value) << c.field;
        } else {
            EXPECT_GT(s, 0) << c.field;
            EXPECT_EQ(v, -5) << c.field;
        }
    }
}

// ---------------------------------------------------------- the one-sweep readers

// What the fast paths take and what they leave to the field routines: a text they
// take reads as read_real_field reads it, bit for bit; the bounds of the exact
// quotient (M <= 2^24, at most ten decimals) are where they stop.
TEST(PlainReal, TakesExactlyTheExactQuotients) {
    // An integer up to 2^24 is exact in a float, and so is 10^10, because its odd part 5^10 =
    // 9765625 is below 2^24; 5^11 is not. One division of two exact numbers rounds once, so 12.375
    // as 12375 / 1000 is correctly rounded. Raising either bound would lose that.
    struct {
        const char* name;
        const char* field;
        int d;
        bool taken;
    } cases[] = {
        {"integer", "    1234", 0, true},
        {"point", "  12.375", 0, true},
        {"implied_decimals", "   12345", 3, true},
        {"plus_sign", "    +7.5", 0, true},
        {"blank_between_sign_and_digits", "  -  5.5", 0, true},
        {"blanks_inside_and_after", " 1 2.5  ", 0, true},
        {"mantissa_at_two_to_the_24", "16777216", 0, true},
        {"mantissa_above_two_to_the_24", "16777217", 0, false},
        {"ten_decimals", ".0000000001", 0, true},
        {"eleven_decimals", ".00000000001", 0, false},
        {"eleven_implied_decimals", "1", 11, false},
        {"second_point", "  1.2.3", 0, false},
        {"sign_after_digit", "   5 -", 0, false},
        {"exponent", "  1.5E2", 0, false},
        {"word", "     NaN", 0, false},
        {"blank", "        ", 0, false},
        {"sign_alone", "   -", 0, false},
    };
    for (const auto& c : cases) {
        const std::string_view field(c.field);
        float fast = -777.0f;
        // False does not mean a bad field: the blank field, the lone sign and 1.5E2 are all valid
        // for read_real_field and are merely left to it.
        const bool taken = read_plain_real(field.data(), field.size(), c.d, fast);
        EXPECT_EQ(taken, c.taken) << c.name;
        if (taken) {
            float general = 0.0f;
            ASSERT_EQ(read_real_field(field, c.d, general), 0) << c.name;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(general)) << c.name;
        } else {
            EXPECT_EQ(fast, -777.0f) << c.name << ": a text left to the field routine sets nothing";
        }
    }
}

TEST(PlainInt, TakesOnlyLeadingBlanksSignAndNineDigits) {
    // Nine digits cannot exceed the int range, so no overflow check is needed up to there; ten
    // digits can, and even 1000000000, which would fit, is left to the general reader. So are the
    // plus sign and the trailing blank, which that reader accepts.
    struct {
        const char* name;
        const char* field;
        bool taken;
        int value;
    } cases[] = {
        {"right_justified", "  12", true, 12},
        {"negative", "  -7", true, -7},
        {"nine_digits", "999999999", true, 999999999},
        {"ten_digits", "1000000000", false, 0},
        {"trailing_blank", " 12 ", false, 0},
        {"plus_sign", "  +1", false, 0},
        {"blank", "    ", false, 0},
        {"minus_alone", "   -", false, 0},
        {"letter", "  1a", false, 0},
    };
    for (const auto& c : cases) {
        const std::string_view field(c.field);
        int v = -5;
        EXPECT_EQ(read_plain_int(field.data(), field.size(), v), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(v, c.value) << c.name;
            int general = 0;
            ASSERT_EQ(read_int_field(field, general), 0) << c.name;
            EXPECT_EQ(general, v) << c.name;
        }
    }
}

// Eight digit characters to their number and back, at the digit boundaries (where a
// carry between the SWAR lanes would show) and on random values.
TEST(EightDigits, ValueOfCharsIsTheNumber) {
    // The neighbours 99 and 100 or 9999 and 10000 differ in how the number splits into groups of
    // two and four digits.
    std::vector<std::uint32_t> values = {0,     1,       9,       10,       99,       100,      9999,    10000,
                                         10001, 1000000, 9999999, 10000000, 12345678, 87654321, 99999999};
    std::mt19937 rng(8);
    for (int i = 0; i < 100000; ++i) values.push_back(static_cast<std::uint32_t>(rng() % 100000000U));
    for (const std::uint32_t n : values) {
        const std::uint64_t chars = eight_digit_chars(n);
        char text[9] = {};
        // The copy takes the bytes in memory order, so the first byte must be the leading digit.
        // The ninth byte of text stays zero and ends the string.
        std::memcpy(text, &chars, 8);
        char expect[9];
        // Leading zeros belong to the result: 100 must come out as 00000100.
        std::snprintf(expect, sizeof expect, "%08u", n);
        ASSERT_STREQ(text, expect) << n;
        // The characters just checked go back in, so this tests the reverse direction on input
        // known to be right.
        ASSERT_EQ(eight_digits_value(chars), n) << expect;
    }
}

}  // namespace
}  // namespace zen
