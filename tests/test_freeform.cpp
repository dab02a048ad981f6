// Free-form reading from texts and from files of records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editing/fields.hpp"
#include "editing/freeform.hpp"

namespace zen {
namespace {

// Records handed out one by one, as a file would.
class Lines : public RecordSource {
public:
    explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    // The view points into lines_, which doesn't change after construction, so it stays valid as
    // long as this object lives. At the end rec is left as it was, and each further call returns
    // kReadEnd again.
    int next_record(std::string_view& rec) override {
        if (next_ >= lines_.size()) return kReadEnd;
        rec = lines_[next_++];
        return kReadOk;
    }
    // Number of records handed out, and so the index of the next one; it stops at lines_.size().
    std::size_t next_ = 0;

private:
    std::vector<std::string> lines_;
};

TEST(FreeForm, ContinuesOnTheNextRecordAndSkipsTheRest) {
    Lines src({"5.0", "6.0 7.0", "8.0"});
    float a = 0, b = 0, c = 0;
    // One value on the first record is too few for two variables, so the read goes on to "6.0
    // 7.0", takes 6.0 and drops 7.0.
    ASSERT_EQ(read_free(src, std::array{FreeVar::real(a), FreeVar::real(b)}), 0);
    EXPECT_EQ(a, 5.0f);
    EXPECT_EQ(b, 6.0f);
    ASSERT_EQ(read_free(src, std::array{FreeVar::real(c)}), 0);
    EXPECT_EQ(c, 8.0f) << "the next read starts on the record after the second";
    // All three records are used up by now, so the source itself reports the end.
    EXPECT_EQ(read_free(src, std::array{FreeVar::real(c)}), kReadEnd);
}

struct TextCase {
    const char* name;
    const char* text;
    int status;                 // 0, -1, or 1 for any positive status
    // Only as many variables are compared as there are entries here, so a shorter list checks
    // less; more than three would index past v.
    std::vector<float> expect;  // after the read, starting from 100, 200, 300
};

class FreeFormText : public testing::TestWithParam<TextCase> {};

TEST_P(FreeFormText, ThreeReals) {
    const TextCase& c = GetParam();
    // Start values that no text in the table contains, so a variable the read left alone can be
    // told from one it set.
    float v[3] = {100, 200, 300};
    const int s = read_free_text(c.text, std::array{FreeVar::real(v[0]), FreeVar::real(v[1]), FreeVar::real(v[2])});
    // For errors only the sign counts, so the table doesn't depend on particular error numbers.
    if (c.status > 0)
        EXPECT_GT(s, 0);
    else
        EXPECT_EQ(s, c.status);
    for (std::size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(v[i], c.expect[i]) << "variable " << i;
}

// Values stored before an error stay: "1 x 3" gives 1, 200, 300. A repeat without a value skips
// variables, so "2* 4" puts 4 in the third. An exponent needs no letter: "1.5+2" is 150. The names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeFormText,
    testing::Values(
        TextCase{"blanks", "1 2 3", 0, {1, 2, 3}}, TextCase{"tabs", "1\t2\t 3", 0, {1, 2, 3}},
        TextCase{"commas", "1,2 , 3", 0, {1, 2, 3}}, TextCase{"extra_values_ignored", "1 2 3 4", 0, {1, 2, 3}},
        TextCase{"leading_comma_null", ",2,3", 0, {100, 2, 3}}, TextCase{"double_comma_null", "1,,3", 0, {1, 200, 3}},
        TextCase{"null_with_blanks", "1 , , 3", 0, {1, 200, 3}}, TextCase{"only_commas", ",,,", 0, {100, 200, 300}},
        TextCase{"slash_ends", "1 / 2 3", 0, {1, 200, 300}}, TextCase{"slash_glued", "1/", 0, {1, 200, 300}},
        TextCase{"repeat", "2*3.5 4", 0, {3.5f, 3.5f, 4}}, TextCase{"repeat_null", "2* 4", 0, {100, 200, 4}},
        TextCase{"repeat_past_end", "5*1", 0, {1, 1, 1}}, TextCase{"ends_early", "1 2", -1, {1, 2, 300}},
        TextCase{"blank", "   ", -1, {100, 200, 300}}, TextCase{"letter", "1 x 3", 1, {1, 200, 300}},
        TextCase{"asterisks", "1 ****** 3", 1, {1, 200, 300}},
        TextCase{"glued_numbers", "5.000001234.56787 1 2", 1, {100, 200, 300}},
        TextCase{"exponents", "1.5E2 1.5d2 1.5+2", 0, {150, 150, 150}},
        TextCase{"bad_repeat", "0*1 2 3", 1, {100, 200, 300}}),
    [](const testing::TestParamInfo<TextCase>& p) { return p.param.name; });

TEST(FreeForm, OneRealFromTexts) {
    float v = 9.0f;
    // A lone comma is a null value: the read succeeds and v keeps its 9. An empty text holds not
    // even a null, hence the end status below.
    EXPECT_EQ(read_free_text(",", std::array{FreeVar::real(v)}), 0);
    EXPECT_EQ(v, 9.0f);
    EXPECT_EQ(read_free_text("", std::array{FreeVar::real(v)}), kReadEnd);
    EXPECT_EQ(read_free_text("5.4 6.1", std::array{FreeVar::real(v)}), 0);
    EXPECT_EQ(v, 5.4f);
    EXPECT_EQ(read_free_text("  5", std::array{FreeVar::real(v)}), 0);
    EXPECT_EQ(v, 5.0f);
}

TEST(FreeForm, Integers) {
    int i = 4;
    float r = 0;
    // A decimal point is refused for an integer even when the value is whole, and the variable
    // keeps its 4.
    EXPECT_GT(read_free_text("1.0", std::array{FreeVar::integer(i)}), 0);
    EXPECT_EQ(i, 4);
    ASSERT_EQ(read_free_text("-1 0.5", std::array{FreeVar::integer(i), FreeVar::real(r)}), 0);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(r, 0.5f);
    // Above 2147483647, the largest 32-bit int, so the read must fail rather than wrap.
    EXPECT_GT(read_free_text("99999999999", std::array{FreeVar::integer(i)}), 0);
    EXPECT_GT(read_free_text("1e2", std::array{FreeVar::integer(i)}), 0);
}

TEST(FreeForm, SettingsLikeRecords) {
    // Four reads of a settings file; line 3 holds more values than its read takes.
    Lines src({"   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000", "   0.70930  40.00000",
               "    1   0.50000   0.50000   1.70000 extra", "    2    1"});
    float cell[6] = {};
    float wave = 0, psi = 0, uvw[3] = {};
    int ihkl = 0, it = 0, ot = 0;
    ASSERT_EQ(read_free(src, std::array{FreeVar::real(cell[0]), FreeVar::real(cell[1]), FreeVar::real(cell[2]),
                                        FreeVar::real(cell[3]), FreeVar::real(cell[4]), FreeVar::real(cell[5])}),
              0);
    ASSERT_EQ(read_free(src, std::array{FreeVar::real(wave), FreeVar::real(psi)}), 0);
    // The fourth variable is filled by 1.70000, so "extra" is never parsed; as a value it would be
    // an error.
    ASSERT_EQ(read_free(src, std::array{FreeVar::integer(ihkl), FreeVar::real(uvw[0]), FreeVar::real(uvw[1]),
                                        FreeVar::real(uvw[2])}),
              0);
    // Starts on the fourth record; had the rest of the third been kept, this read would meet
    // "extra" first.
    ASSERT_EQ(read_free(src, std::array{FreeVar::integer(it), FreeVar::integer(ot)}), 0);
    EXPECT_EQ(cell[5], 90.0f);
    // Exact comparison: the text 0.70930 must convert to the same float as the literal.
    EXPECT_EQ(wave, 0.7093f);
    EXPECT_EQ(ihkl, 1);
    EXPECT_EQ(uvw[2], 1.7f);
    EXPECT_EQ(it, 2);
    EXPECT_EQ(ot, 1);
}

}  // namespace
}  // namespace zen
