// Reflection records: both layouts, F <-> F^2, decimals chosen per record.
#include <gtest/gtest.h>

#include <string>

#include "editing/fields.hpp"
#include "restriction/records.hpp"

namespace zen {
namespace {

// Reads `line` in layout `in` and returns the record written in layout `out`, or
// "<too large>" when it is kept from being written.
std::string convert(const std::string& line, int in, int out) {
    ReflectionRecord rec;
    const int s = parse_reflection(line, in, rec);
    if (s != 0) return "<read error>";
    std::string text;
    if (!format_reflection(text, out, rec)) return "<too large>";
    return text;
}

std::string fsq_line(int h, int k, int l, const char* fsq, const char* sig, const char* rest = "") {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%4d%4d%4d%8s%8s%s", h, k, l, fsq, sig, rest);
    return buf;
}

std::string f_line(int h, int k, int l, const char* f, const char* sig, const char* beta = "", const char* ilt = "",
                   const char* rest = "") {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%3d%3d%3d%10s%6s%10s%5s%s", h, k, l, f, sig, beta, ilt, rest);
    return buf;
}

struct ConvertCase {
    const char* name;
    std::string input;
    int in;
    int out;
    std::string expect;
};

class Convert : public testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, Record) {
    const ConvertCase& c = GetParam();
    EXPECT_EQ(convert(c.input, c.in, c.out), c.expect) << c.input;
}

constexpr int F = kTypeFList;
constexpr int F2 = kTypeFSquared;

INSTANTIATE_TEST_SUITE_P(
    Table, Convert,
    testing::Values(
        // F = 0 gives F^2 = 0: F with 7 decimals and sigma(F) = 1 with 3, whatever sigma was.
        ConvertCase{"f_zero", f_line(1, 2, 3, "0.0", "5.0"), F, F, "  1  2  3 0.0000000 1.000   0.00000    0"},
        // A negative F: F^2 = 156.25, sigma(F^2) = (F+F)*sigma(F) = -37.5.
        ConvertCase{"negative_f_to_fsq", f_line(1, 0, 0, "-12.5", "1.5"), F, F2, "   1   0   0 156.250 -37.500"},
        ConvertCase{"negative_f_to_f", f_line(1, 0, 0, "-12.5", "1.5"), F, F,
                    "  1  0  0 12.500000 -1.50   0.00000    0"},
        ConvertCase{"fsq_not_positive_to_f", fsq_line(1, 1, 1, "-3.0", "2.0"), F2, F,
                    "  1  1  1 0.0000000 1.000   0.00000    0"},
        // Decimals in the F-squared layout: 1234.56 gets 2, 12.3 gets 4, -5 gets 4, 0 gets 5.
        ConvertCase{"fsq_decimals", fsq_line(-1, 2, -3, "1234.56", "12.3"), F2, F2, "  -1   2  -3 1234.56 12.3000"},
        ConvertCase{"fsq_decimals_neg_zero", fsq_line(0, 0, 1, "-5", "0"), F2, F2, "   0   0   1 -5.0000 0.00000"},
        // F >= 1000 gives F^2 >= 10^6, which the F-squared layout cannot hold.
        ConvertCase{"f_1000_too_large_for_fsq", f_line(1, 0, 0, "1000.0", "1.0"), F, F2, "<too large>"},
        ConvertCase{"sigf_9999", fsq_line(1, 0, 0, "100.0", "199980.0"), F2, F,
                    "  1  0  0 10.000000 9999.   0.00000    0"},
        ConvertCase{"sigf_minus_1000", fsq_line(1, 0, 0, "100.0", "-20000"), F2, F,
                    "  1  0  0 10.000000 9999.   0.00000    0"},
        ConvertCase{"sigfsq_above_limit", fsq_line(1, 0, 0, "1.0", "1000000"), F2, F2, "   1   0   0 1.00000 999999."},
        ConvertCase{"sigfsq_at_limit", fsq_line(1, 0, 0, "1.0", "999999"), F2, F2, "   1   0   0 1.00000 999999."},
        // Rounding that carries into one more digit takes one decimal fewer.
        ConvertCase{"carry_9999_997", fsq_line(1, 0, 0, "9999.997", "1.0"), F2, F2, "   1   0   0 10000.0 1.00000"},
        ConvertCase{"bias_lost_100000", fsq_line(1, 0, 0, "100000", "2.5"), F2, F2, "   1   0   0 100000. 2.50000"},
        ConvertCase{"f_1e6", fsq_line(1, 0, 0, "1.0E12", "0"), F2, F, "  1  0  0 1000000.0 0.000   0.00000    0"},
        ConvertCase{"sigma_carry", fsq_line(1, 0, 0, "1.0", "9999.997"), F2, F2, "   1   0   0 1.00000 10000.0"},
        // Indices and BETA that do not fit their columns keep the record from being written.
        ConvertCase{"index_too_wide_for_f", fsq_line(1000, 0, 0, "1.0", "1.0"), F2, F, "<too large>"},
        ConvertCase{"negative_index_too_wide_for_f", fsq_line(-100, 0, 0, "1.0", "1.0"), F2, F, "<too large>"},
        ConvertCase{"beta_too_wide", f_line(1, 0, 0, "2.0", "0.1", "1.0E6", "3"), F, F, "<too large>"},
        // BETA of seven digits has five implied decimals and is written with its point.
        ConvertCase{"beta_implied", f_line(1, 0, 0, "2.0", "0.1", "1234567", "42"), F, F,
                    "  1  0  0 2.0000000 0.100  12.34567   42"},
        // The rest of the line moves between column 29 and column 41.
        ConvertCase{"rest_fsq_to_f", fsq_line(1, 0, 0, "4.0", "1.0", "   7  x   "), F2, F,
                    "  1  0  0 2.0000000 0.250   0.00000    0   7  x"},
        ConvertCase{"rest_f_to_fsq", f_line(1, 0, 0, "2.0", "0.1", "0.5", "1", "  batch 3  "), F, F2,
                    "   1   0   0 4.00000 0.40000  batch 3"},
        ConvertCase{"line_ends_at_28", fsq_line(3, 4, 5, "10.0", "1.0"), F2, F2, "   3   4   5 10.0000 1.00000"},
        ConvertCase{"nan_fsq", fsq_line(1, 0, 0, "NaN", "1"), F2, F2, "   1   0   0     NaN 1.00000"},
        ConvertCase{"inf_fsq", fsq_line(1, 0, 0, "Inf", "1"), F2, F2, "<too large>"},
        ConvertCase{"read_error", fsq_line(1, 0, 0, "1.0.0", "1"), F2, F2, "<read error>"}),
    [](const testing::TestParamInfo<ConvertCase>& p) { return p.param.name; });

TEST(Records, IndexColumnsOfTheFSquaredLayout) {
    ReflectionRecord rec;
    set_generated(rec, {10000, 0, 0});
    std::string text;
    EXPECT_FALSE(format_reflection(text, F2, rec));
    set_generated(rec, {9999, -999, 0});
    EXPECT_TRUE(format_reflection(text, F2, rec));
    EXPECT_EQ(text, "9999-999   0 0.00000 0.00000");
}

TEST(Records, GeneratedReflectionAsFList) {
    ReflectionRecord rec;
    rec.RESTLINE = "left over" + std::string(71, ' ');
    rec.BETA = 3.0f;
    set_generated(rec, {-9, -1, 0});
    std::string text;
    ASSERT_TRUE(format_reflection(text, F, rec));
    EXPECT_EQ(text, " -9 -1  0 0.0000000 1.000   0.00000    0");
}

TEST(Records, DynamicFtTable) {
    struct {
        int w;
        float x;
        int decimals;
        int ierr;
    } cases[] = {{7, 1234.56f, 2, 0},  {7, 12.3f, 4, 0},   {7, -5.0f, 4, 0},     {7, 0.0f, 5, 0},
                 {7, 999999.0f, 0, 0}, {7, 1.0e6f, -9, 1}, {7, -99999.0f, 0, 0}, {7, -100000.0f, -9, 1},
                 {9, 1.0e8f, 0, 0},    {9, 1.1e8f, -9, 1}, {5, 9999.0f, -9, 1},  {5, 0.5f, 3, 0},
                 {7, -0.0005f, 5, 0},  {7, 9.9995f, 4, 0}, {7, 99.9995f, 3, 0}};
    for (const auto& c : cases) {
        int d = -9;
        int ierr = -1;
        DYNAMIC_FT(c.w, c.x, d, ierr);
        EXPECT_EQ(ierr, c.ierr) << c.x << " in " << c.w;
        EXPECT_EQ(d, c.decimals) << c.x << " in " << c.w;
    }
}

// An output record reads back as an input record of its layout with the same values
// (to the decimals written).
TEST(Records, OutputReadsBackInItsLayout) {
    for (int type : {F, F2}) {
        ReflectionRecord rec;
        set_generated(rec, {3, -2, 7});
        rec.FSQ = 523.25f;
        rec.SIGFSQ = 12.5f;
        rec.RESTLINE = "   5" + std::string(76, ' ');
        std::string text;
        ASSERT_TRUE(format_reflection(text, type, rec));
        ReflectionRecord back;
        ASSERT_EQ(parse_reflection(text, type, back), 0);
        EXPECT_EQ(back.IH, rec.IH);
        EXPECT_NEAR(back.FSQ, 523.25f, 1e-3f);
        // sigma(F) has three decimals in five columns: sigma(F^2) comes back within 0.02.
        EXPECT_NEAR(back.SIGFSQ, 12.5f, type == F ? 0.02f : 1e-3f);
        EXPECT_EQ(back.RESTLINE.substr(0, 4), "   5");
    }
}

}  // namespace
}  // namespace zen
