// Layouts: writing records and texts, reading fixed columns.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "editing/layout.hpp"

namespace zen {
namespace {

TEST(FormatLayout, FieldsLiteralsAndSlash) {
    std::string out;
    // The repeat count applies F10.5 three times, each taking the next value, so the record is 5 +
    // 3 * 10 = 35 characters with no separators; the gaps are padding inside the fields.
    const Layout layout("(I5,3F10.5)");
    const Value v[] = {Value::integer(0), Value::real(0.0f), Value::real(0.0f), Value::real(1.0f)};
    format_layout(out, layout, v);
    EXPECT_EQ(out, "    0   0.00000   0.00000   1.00000");

    std::string two;
    const Value w[] = {Value::integer(7), Value::integer(-3)};
    // I2 pads 7 to " 7" and I3 pads -3 to " -3". The slash becomes a single newline, and none
    // follows the last record.
    format_layout(two, Layout("('A=',I2,/,'B=',I3,' end')"), w);
    EXPECT_EQ(two, "A= 7\nB= -3 end") << "literals after the last value are written, a slash starts a record";

    std::string repeated;
    const Value x[] = {Value::real(5.0f),  Value::real(5.0f),  Value::real(5.0f),
                       Value::real(90.0f), Value::real(90.0f), Value::real(90.0f)};
    format_layout(repeated, Layout("(6F10.5)"), x);
    EXPECT_EQ(repeated, "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000");
}

TEST(FormatLayout, PerRecordDecimalsAndText) {
    // F7.* takes its decimals from the value: 1234.56 with 2 and -5.0000 with 4 both fill all
    // seven columns, so the blank before each comes from 1X alone. A without a width writes the
    // text whole, leading blanks included.
    const Layout layout("(3I4,1X,F7.*,1X,F7.*,A)");
    std::string out;
    const Value v[] = {Value::integer(1),        Value::integer(-2),    Value::integer(3),
                       Value::real(1234.56f, 2), Value::real(-5.0f, 4), Value::text("  batch")};
    format_layout(out, layout, v);
    EXPECT_EQ(out, "   1  -2   3 1234.56 -5.0000  batch");
}

TEST(FormatText, BlankFilledToItsLength) {
    const Value n[] = {Value::integer(7)};
    const std::string msg = format_text(Layout("('PROCESSING REFLECTION ',I5)"), n, 80);
    EXPECT_EQ(msg.size(), 80u);
    // The literal is 22 characters and I5 adds five, so padding starts at index 27.
    EXPECT_EQ(msg.substr(0, 27), "PROCESSING REFLECTION     7");
    EXPECT_EQ(msg.find_first_not_of(' ', 27), std::string::npos);

    const Value big[] = {Value::integer(123456)};
    // Six digits do not fit I5: the field turns into five asterisks instead of a shortened number.
    EXPECT_EQ(format_text(Layout("('N',I5)"), big, 6), "N*****");
    const Value f[] = {Value::real(0.7093f)};
    EXPECT_EQ(format_text(Layout("(F6.4)"), f, 10), "0.7093    ");
}

// The nonzero defaults let a test tell a field read as blank (0) from one never assigned (still 9
// or "x").
struct Fsq {
    int h = 9, k = 9, l = 9;
    float fsq = 9, sig = 9;
    std::string rest = "x";
    int read(std::string_view line) {
        // The order must match the layout: columns 1-12 hold the integers, 13-20 and 21-28 the
        // reals, and the text starts at 29. A has no width, so the 80 given here sets it.
        const Variable vars[] = {Variable::integer(h), Variable::integer(k), Variable::integer(l),
                                 Variable::real(fsq),  Variable::real(sig),  Variable::text(rest, 80)};
        return read_layout(line, Layout("(3I4,F8.0,F8.0,A)"), vars);
    }
};

TEST(ReadLayout, ShortRecordReadsAsBlanks) {
    Fsq r;
    ASSERT_EQ(r.read("   1   2   3  123.45"), 0);  // 20 characters
    EXPECT_EQ(r.h, 1);
    EXPECT_EQ(r.k, 2);
    EXPECT_EQ(r.l, 3);
    EXPECT_EQ(r.fsq, 123.45f);
    EXPECT_EQ(r.sig, 0.0f);
    EXPECT_EQ(r.rest, std::string(80, ' '));

    Fsq blank;
    ASSERT_EQ(blank.read(""), 0);
    EXPECT_EQ(blank.h + blank.k + blank.l, 0);
    EXPECT_EQ(blank.fsq, 0.0f);
}

TEST(ReadLayout, TextTakesItsLengthAndKeepsBlanks) {
    Fsq r;
    // The numeric fields use 28 columns, so the text gets the three blanks and 77 of the z's; the
    // other 23 are dropped without an error.
    const std::string line = "   1   2   3   10.00    1.00   " + std::string(100, 'z');
    ASSERT_EQ(r.read(line), 0);
    EXPECT_EQ(r.rest, "   " + std::string(77, 'z'));
}

TEST(ReadLayout, CommaEndsANumericField) {
    int a = 0, b = 0, c = 0;
    const Variable vars[] = {Variable::integer(a), Variable::integer(b), Variable::integer(c)};
    // By columns alone the first I3 would hold "1,2"; the comma cuts it to "1" and the next field
    // starts right after it.
    ASSERT_EQ(read_layout("1,2,3", Layout("(3I3)"), vars), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);

    // In a text field a comma is an ordinary character.
    Fsq r;
    ASSERT_EQ(r.read("1,2,3,4.5,6,a,b"), 0);
    EXPECT_EQ(r.h, 1);
    EXPECT_EQ(r.l, 3);
    EXPECT_EQ(r.fsq, 4.5f);
    EXPECT_EQ(r.sig, 6.0f);
    EXPECT_EQ(trim_right(r.rest), "a,b");
}

TEST(ReadLayout, ErrorKeepsEarlierValuesAndLeavesTheRest) {
    Fsq r;
    EXPECT_GT(r.read("   1   2   x   10.00"), 0);
    EXPECT_EQ(r.h, 1);
    EXPECT_EQ(r.k, 2);
    EXPECT_EQ(r.l, 9) << "the unreadable field keeps its old value";
    // Its columns hold a readable 10.00, so the 9 shows that reading stops at the first bad field.
    EXPECT_EQ(r.fsq, 9.0f);
    EXPECT_EQ(r.rest, "x");
}

TEST(ReadLayout, ImpliedDecimalsOfTheLayout) {
    float beta = 0;
    int ilt = 0;
    const Variable vars[] = {Variable::real(beta), Variable::integer(ilt)};
    // The first ten columns have no decimal point, so F10.5 makes the last five digits decimals:
    // 1234567 becomes 12.34567.
    ASSERT_EQ(read_layout("   1234567    4", Layout("(F10.5,I5)"), vars), 0);
    EXPECT_EQ(beta, 12.34567f);
    EXPECT_EQ(ilt, 4);
}

TEST(TrimRight, Blanks) {
    EXPECT_EQ(trim_right("  a b  "), "  a b");
    EXPECT_EQ(trim_right("    "), "");
    EXPECT_EQ(trim_right(""), "");
}

}  // namespace
}  // namespace zen
