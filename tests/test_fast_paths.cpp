// Each shortcut of the pass against the general path it stands in for, on inputs
// built to hit its edges: reading records from their columns, the column counts of
// DYNAMIC_FT, formatting in place, the access test in cosine space and the
// generator's sine band. A shortcut is right only where it gives the same bytes.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "generator/generator.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "run_support.hpp"
#include "support.hpp"

// The portable build runs these tests over the portable paths that stand in for the
// SSE2 ones, which it compiles only while the macro is gone.
#if defined(ZEN_PORTABLE) && defined(__SSE2__)
#error "ZEN_PORTABLE left __SSE2__ defined: the SSE2 paths would be tested in place of the portable ones"
#endif

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// ------------------------------------------------------------------ reading

void expect_same_parse(const std::string& line, int type) {
    ReflectionRecord fast, general;
    const int sf = parse_reflection(line, type, fast);
    const int sg = parse_reflection_by_layout(line, type, general);
    ASSERT_EQ(sf, sg) << '"' << line << '"';
    EXPECT_EQ(fast.IH, general.IH) << line;
    EXPECT_EQ(bits(fast.FO), bits(general.FO)) << line;
    EXPECT_EQ(bits(fast.FSIG), bits(general.FSIG)) << line;
    EXPECT_EQ(bits(fast.FSQ), bits(general.FSQ)) << line;
    EXPECT_EQ(bits(fast.SIGFSQ), bits(general.SIGFSQ)) << line;
    EXPECT_EQ(bits(fast.BETA), bits(general.BETA)) << line;
    EXPECT_EQ(fast.ILT, general.ILT) << line;
    EXPECT_EQ(fast.RESTLINE, general.RESTLINE) << line;
    // The block pass's reader of the common F-squared line: where it takes a line,
    // the same values and text field as the general path.
    RecordValues plain;
    if (type == kTypeFSquared && read_plain_fsquared(line, plain)) {
        ASSERT_EQ(sg, kReadOk) << '"' << line << '"';
        EXPECT_EQ(plain.IH, general.IH) << line;
        EXPECT_EQ(bits(plain.FSQ), bits(general.FSQ)) << line;
        EXPECT_EQ(bits(plain.SIGFSQ), bits(general.SIGFSQ)) << line;
        EXPECT_EQ(plain.rest, trim_right(general.RESTLINE)) << line;
    }
}

TEST(ReadingFromColumns, CommonLinesAreReadDirectly) {
    // Lines as real files have them: the direct reader must take them (a reader that
    // never takes a line would still be right, only slow; this keeps it honest).
    const char* const lines[] = {
        " -10  -2   0   46.24   39.84", "   1   2   31234567.   0.001   1",
        "-999 999  -1-1234.5616777216", "   0   0   1       0       0 trailing text  ",
        "  12   0  -3      .5      7.",
    };
    for (const char* text : lines) {
        RecordValues plain;
        EXPECT_TRUE(read_plain_fsquared(text, plain)) << text;
        expect_same_parse(text, kTypeFSquared);
    }
}

// Field texts at the edges of the readers: the exact-division limit 2^24 of the
// mantissa, implied decimals, signs, exponents, blanks inside, non-finite words.
const char* const kFieldTexts[] = {
    "16777216", "16777217", "1677721.6", "1677721.7", ".16777216", "-16777215", "0.0000001", "9999999",
    "99999999", "1.",       ".",         "-",         "+",         "",          "   ",       "-0",
    "-0.0",     "12 34",    " 1.5E2",    "1.5e-3",    "1D2",       "2+3",       "1-2",       "Inf",
    "-inf",     "NaN",      "nan",       "1..2",      "1,2",       "12,",       "\t3",       "1e40",
    "-1e-50",   "*****",    "0x10",      "1234.56",   "-987.654",  "10.5",      "00000001",  "+7",
};

TEST(ReadingFromColumns, SameAsTheLayoutReaderOnEdgeFields) {
    std::mt19937 rng(7);
    const std::size_t n = std::size(kFieldTexts);
    auto field = [&](int w) {
        std::string f = kFieldTexts[rng() % n];
        if (f.size() > static_cast<std::size_t>(w)) f.resize(static_cast<std::size_t>(w));
        return std::string(static_cast<std::size_t>(w) - f.size(), ' ') + f;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string ints[] = {std::to_string(static_cast<int>(rng() % 2000) - 1000), "", "-", "1 2", "99999"};
        auto int_field = [&](int w) {
            std::string f = ints[rng() % (round % 3 == 0 ? 5 : 1)];
            if (f.size() > static_cast<std::size_t>(w)) f.resize(static_cast<std::size_t>(w));
            return std::string(static_cast<std::size_t>(w) - f.size(), ' ') + f;
        };
        std::string rest(rng() % 100, 'r');
        if (rng() % 4 == 0) rest = "   1";
        const std::string fsq = int_field(4) + int_field(4) + int_field(4) + field(8) + field(8) + rest;
        const std::string flist =
            int_field(3) + int_field(3) + int_field(3) + field(10) + field(6) + field(10) + int_field(5) + rest;
        for (const std::string& line : {fsq, flist}) {
            // Whole, and cut short at a random column (short lines take the layout reader).
            expect_same_parse(line, kTypeFSquared);
            expect_same_parse(line, kTypeFList);
            const std::string cut = line.substr(0, rng() % (line.size() + 1));
            expect_same_parse(cut, kTypeFSquared);
            expect_same_parse(cut, kTypeFList);
        }
    }
}

TEST(ReadingFromColumns, SameAsTheLayoutReaderOnRandomText) {
    std::mt19937 rng(11);
    const std::string alphabet = "0123456789      ...---+EeDd,*xIiNnFfAa\t";
    for (int round = 0; round < 50000; ++round) {
        std::string line(rng() % 60, ' ');
        for (char& c : line) c = rng() % 50 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        expect_same_parse(line, kTypeFSquared);
        expect_same_parse(line, kTypeFList);
    }
}

// ------------------------------------------------------ DYNAMIC_FT's columns

TEST(DynamicFtColumns, ThresholdsGiveTheCountOfTheDivisionLoop) {
    auto same = [](float y) { ASSERT_EQ(dynamic_ft_count_by_threshold(y), dynamic_ft_count_by_division(y)) << y; };
    // DYNAMIC_FT counts only values up to its limit, 10^8 - 1 (an infinite value
    // would never end the division loop).
    for (float y : {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()})
        same(y);
    // Every float within 4096 steps of each power of ten: the thresholds lie there.
    for (float p = 1.0f; p <= 1e10f; p *= 10.0f) {
        float y = p;
        for (int i = 0; i < 4096; ++i) y = std::nextafter(y, 0.0f);
        for (int i = 0; i < 8192; ++i, y = std::nextafter(y, HUGE_VALF)) same(y);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 200000; ++i) same(std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x50000000U)));
}

// ------------------------------------------------------------- formatting

// The record's text as the layouts write it: DYNAMIC_FT by its division loop, the
// decimals lowered while the field would be asterisks, the fields through
// format_layout.
int decimals_by_division(int width, float value, int& ierr) {
    ierr = 0;
    float y = value + 0.001f;
    bool negative = false;
    auto pow10 = [](int n) {
        long long p = 1;
        for (int i = 0; i < n; ++i) p *= 10;
        return static_cast<float>(p);
    };
    float limit = pow10(width - 1) - 1.0f;
    if (!(y > 0.0f)) {
        negative = true;
        limit = pow10(width - 2) - 1.0f;
        y = std::fabs(y);
    }
    if (y > limit) {
        ierr = 1;
        return 0;
    }
    const int count = dynamic_ft_count_by_division(y) + (negative ? 1 : 0);
    if (width - count < 0) ierr = 1;
    return width - count;
}

bool fitted(float v, int w, int& d) {
    int ierr = 0;
    d = decimals_by_division(w, v, ierr);
    if (ierr != 0) return false;
    while (real_overflows(v, w, d)) {
        if (d == 0) return false;
        --d;
    }
    return true;
}

bool fits_int(int v, int w) {
    int hi = 1;
    for (int i = 0; i < w; ++i) hi *= 10;
    return v < hi && v > -(hi / 10);
}

bool reference_format(std::string& out, int type, const ReflectionRecord& rec) {
    static const Layout kFListOut("(3I3,1X,F9.*,1X,F5.*,F10.5,I5,A)");
    static const Layout kFSquaredOut("(3I4,1X,F7.*,1X,F7.*,A)");
    const std::string_view rest = trim_right(rec.RESTLINE);
    float value = rec.FSQ, sigma = rec.SIGFSQ;
    int vw = 7, sw = 7, iw = 4;
    float replacement = 999999.0f;
    if (type == kTypeFList) {
        value = 0.0f;
        sigma = 1.0f;
        if (rec.FSQ > 0.0f || std::isnan(rec.FSQ)) {
            value = std::sqrt(rec.FSQ);
            sigma = (rec.SIGFSQ * 0.5f) / value;
        }
        vw = 9;
        sw = 5;
        iw = 3;
        replacement = 9999.0f;
    }
    int vd = 0, sd = 0;
    if (!fitted(value, vw, vd)) return false;
    if (!fitted(sigma, sw, sd)) {
        sigma = replacement;
        sd = 0;
    }
    for (int h : rec.IH)
        if (!fits_int(h, iw)) return false;
    if (type == kTypeFList) {
        if (real_overflows(rec.BETA, 10, 5)) return false;
        const Value v[] = {Value::integer(rec.IH[0]), Value::integer(rec.IH[1]), Value::integer(rec.IH[2]),
                           Value::real(value, vd),    Value::real(sigma, sd),    Value::real(rec.BETA),
                           Value::integer(rec.ILT),   Value::text(rest)};
        format_layout(out, kFListOut, v);
        return true;
    }
    const Value v[] = {Value::integer(rec.IH[0]), Value::integer(rec.IH[1]), Value::integer(rec.IH[2]),
                       Value::real(value, vd),    Value::real(sigma, sd),    Value::text(rest)};
    format_layout(out, kFSquaredOut, v);
    return true;
}

void expect_same_text(const ReflectionRecord& rec) {
    for (int type : {kTypeFList, kTypeFSquared}) {
        std::string fast = "kept|";
        std::string ref = "kept|";
        const bool f = format_reflection(fast, type, rec);
        const bool r = reference_format(ref, type, rec);
        ASSERT_EQ(f, r) << rec.FSQ << " " << rec.SIGFSQ;
        ASSERT_EQ(fast, ref) << rec.FSQ << " " << rec.SIGFSQ;
    }
}

// Values next to every decimal boundary: powers of ten and the halfway points where
// rounding carries into one more digit (9.9995 with four decimals and so on).
std::vector<float> boundary_values() {
    std::vector<float> out = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (int k = -8; k <= 9; ++k) {
        const double p = std::pow(10.0, k);
        for (double base : {p, 9.5 * p, 9.95 * p, 9.995 * p, 9.9995 * p, 9.99995 * p, 9.999995 * p, 0.5 * p}) {
            float v = static_cast<float>(base);
            for (int i = 0; i < 3; ++i) v = std::nextafter(v, 0.0f);
            for (int i = 0; i < 7; ++i, v = std::nextafter(v, HUGE_VALF)) {
                out.push_back(v);
                out.push_back(-v);
                out.push_back(v - 0.001f);  // DYNAMIC_FT adds 0.001 before it counts
            }
        }
    }
    return out;
}

TEST(FormattingInPlace, SameBytesAsTheLayoutsNextToEveryDecimalBoundary) {
    const std::vector<float> values = boundary_values();
    std::mt19937 rng(5);
    ReflectionRecord rec;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (int j = 0; j < 40; ++j) {
            rec.IH = {static_cast<int>(rng() % 2400) - 1200, static_cast<int>(rng() % 24000) - 12000,
                      static_cast<int>(rng() % 200) - 100};
            rec.FSQ = values[i];
            rec.SIGFSQ = values[rng() % values.size()];
            rec.BETA = rng() % 8 == 0 ? values[rng() % values.size()] : 0.0f;
            rec.ILT = static_cast<int>(rng() % 30000) - 9999;
            rec.RESTLINE.assign(80, ' ');
            if (rng() % 2) rec.RESTLINE.replace(0, 4, "   3");
            expect_same_text(rec);
        }
    }
}

// The decimals of a field, formed from the exact binary value by integer
// arithmetic, are those of std::to_chars for every value next to a decimal
// boundary and every count of decimals the records use.
TEST(FormattingInPlace, FieldDigitsAreThoseOfToCharsNextToEveryBoundary) {
    char buf[128];
    for (float v : boundary_values()) {
        if (!std::isfinite(v)) continue;
        for (int d = 0; d <= 9; ++d) {
            auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
            std::string expect(buf, r.ptr);
            if (v == 0.0f && expect[0] == '-') expect.erase(0, 1);  // -0 is written without its sign
            if (d == 0) expect += '.';
            std::string out;
            write_real(out, v, 60, d);
            ASSERT_EQ(out.substr(out.find_first_not_of(' ')), expect) << v << " d=" << d;
        }
    }
}

TEST(FormattingInPlace, SameBytesAsTheLayoutsOnRandomValues) {
    std::mt19937 rng(9);
    ReflectionRecord rec;
    for (int i = 0; i < 300000; ++i) {
        // Random bit patterns up to 1e9 and a few beyond, both signs.
        auto value = [&] {
            const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x4e800000U));
            return rng() % 3 == 0 ? -v : v;
        };
        rec.IH = {static_cast<int>(rng() % 200) - 100, static_cast<int>(rng() % 200) - 100, 7};
        rec.FSQ = value();
        rec.SIGFSQ = value();
        rec.BETA = rng() % 4 == 0 ? value() : 0.0f;
        expect_same_text(rec);
    }
}

// ------------------------------------------------------------- access test

const float kPsiMaxes[] = {40.0f, 90.0f, 38.0f, 0.5f, 12.25f, 60.0f, 89.999f, 135.0f, 180.0f};

TEST(AccessInCosineSpace, AnswersOnlyWhereTheExactRoutineAgrees) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float P : kPsiMaxes) {
        RunState st;
        st.PARAMS.PSIMAX = P;
        st.CELL.CELL = {5, 5, 5, 90, 90, 90};
        ASSERT_EQ(METRIC_TENSOR(st), 0);
        st.PARAMS.UVW = {0, 0, 1};
        const AccessTest test(st);
        int decided = 0;
        const int n = 400000;
        for (int i = 0; i < n; ++i) {
            const float c = i % 5 == 0 ? -unit(rng) : unit(rng);
            const float s = i % 7 == 0 ? std::sqrt(unit(rng)) : unit(rng);
            const AccessTest::Decision d = test.decide_fast(c, s);
            if (d == AccessTest::Decision::Unsure) continue;
            ++decided;
            ASSERT_EQ(d == AccessTest::Decision::Accessible, access_decision_exact(c, s, P))
                << "c " << c << " sin(theta) " << s << " Psi max " << P;
        }
        if (P <= 90.0f) {
            EXPECT_GT(decided, n * 99 / 100) << "the shortcut answers almost everywhere, Psi max " << P;
        }
    }
}

// Reflections whose larger beam angle lies within 1e-6 degree of Psi max, on both
// sides, go to the exact routine and are decided as CHECK_ACCESS decides them.
TEST(AccessInCosineSpace, ReflectionsAtPsiMaxTakeTheExactRoutine) {
    std::mt19937 rng(17);
    int checked = 0;
    for (int round = 0; round < 3000; ++round) {
        RunState st;
        st.CELL.CELL = {4.0f + 10.0f * static_cast<float>(rng() % 1000) / 1000.0f,
                        7.3f,
                        9.1f,
                        round % 2 ? 90.0f : 77.7f,
                        95.5f,
                        round % 3 ? 90.0f : 110.3f};
        st.PARAMS.WAVE = 0.71073f;
        st.FLAGS.IHKL = round % 2;
        st.PARAMS.UVW = {static_cast<float>(rng() % 3), static_cast<float>(rng() % 3), 1.0f};
        ASSERT_EQ(METRIC_TENSOR(st), 0);
        const Miller IH = {static_cast<int>(rng() % 21) - 10, static_cast<int>(rng() % 21) - 10,
                           static_cast<int>(rng() % 21) - 10};
        const float L = AXIS_LENGTH(st);
        // The least Psi max that lets the reflection through, by bisection over the
        // ordered floats in (0, 90]: CHECK_ACCESS(P) holds exactly for P above the
        // larger beam angle A.
        auto passes = [&](std::uint32_t b) {
            st.PARAMS.PSIMAX = std::bit_cast<float>(b);
            return CHECK_ACCESS(st, IH, L);
        };
        std::uint32_t lo = bits(1e-3f), hi = bits(90.0f);
        if (passes(lo) || !passes(hi)) continue;
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            (passes(mid) ? hi : lo) = mid;
        }
        const float A = std::bit_cast<float>(lo);  // the beam angle: P = A refuses, next float takes
        for (float P : {A, std::bit_cast<float>(hi), A - 1e-6f, A + 1e-6f, A - 5e-7f, A + 5e-7f}) {
            st.PARAMS.PSIMAX = P;
            const AccessTest test(st);
            EXPECT_EQ(test.shortcut(IH), AccessTest::Decision::Unsure) << "Psi max " << P << " beam angle " << A;
            EXPECT_EQ(test.accessible(IH), CHECK_ACCESS(st, IH, L)) << "Psi max " << P << " beam angle " << A;
            bool in_block = false;
            test.accessible_block(&IH, 1, &in_block);
            EXPECT_EQ(in_block, CHECK_ACCESS(st, IH, L)) << "block, Psi max " << P << " beam angle " << A;
        }
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(AccessInCosineSpace, SameAsCheckAccessOnRandomReflections) {
    std::mt19937 rng(19);
    for (int round = 0; round < 40; ++round) {
        RunState st;
        st.CELL.CELL = {3.0f + static_cast<float>(rng() % 200) / 10.0f,
                        5.5f,
                        12.25f,
                        round % 2 ? 90.0f : 81.5f,
                        round % 4 ? 101.0f : 90.0f,
                        97.0f};
        st.PARAMS.WAVE = round % 3 ? 0.7093f : 0.31f;
        st.PARAMS.PSIMAX = kPsiMaxes[round % std::size(kPsiMaxes)];
        st.FLAGS.IHKL = round % 2;
        st.PARAMS.UVW = {static_cast<float>(rng() % 5) - 2.0f, static_cast<float>(rng() % 3), 1.0f};
        ASSERT_EQ(METRIC_TENSOR(st), 0);
        const AccessTest test(st);
        const float L = AXIS_LENGTH(st);
        std::vector<Miller> block;
        for (int i = 0; i < 20000; ++i) {
            const Miller IH = {static_cast<int>(rng() % 61) - 30, static_cast<int>(rng() % 61) - 30,
                               static_cast<int>(rng() % 61) - 30};
            ASSERT_EQ(test.accessible(IH), CHECK_ACCESS(st, IH, L)) << IH[0] << " " << IH[1] << " " << IH[2];
            block.push_back(IH);
            // Blocks of every length up to the largest, lane by lane the same answers.
            if (block.size() == 1 + static_cast<std::size_t>(i) % AccessTest::kBlock) {
                bool got[AccessTest::kBlock];
                test.accessible_block(block.data(), static_cast<int>(block.size()), got);
                for (std::size_t j = 0; j < block.size(); ++j)
                    ASSERT_EQ(got[j], CHECK_ACCESS(st, block[j], L)) << "block lane " << j;
                block.clear();
            }
        }
    }
}

// ------------------------------------------------------------- generator

std::vector<Miller> walk(RunState& st) {
    std::vector<Miller> out;
    st.DUMMY.IGENSTART = 0;
    Miller IH{};
    int IEND = 0;
    for (;;) {
        GET_NEXT_DATA(st, IH, IEND);
        if (IEND == 1) return out;
        out.push_back(IH);
    }
}

// The candidates the arc sine takes, each through DSPACE.
std::vector<Miller> walk_by_definition(const RunState& st) {
    std::vector<Miller> out;
    const int n = st.DUMMY.HMAX;
    const float half = st.PARAMS.WAVE * 0.5f;
    for (int h = -n; h <= n; ++h)
        for (int k = -n; k <= n; ++k)
            for (int l = -n; l <= n; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const float d = DSPACE(st, {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
                if (d < half) continue;
                if ((57.295776f + 57.295776f) * std::asin(half / d) > st.DUMMY.TTHMAX) continue;
                out.push_back({h, k, l});
            }
    return out;
}

TEST(GeneratorBand, SameSetAsTheArcSineWithTheLimitOnACandidate) {
    std::mt19937 rng(23);
    for (int round = 0; round < 12; ++round) {
        RunState st;
        st.CELL.CELL = {4.1f + static_cast<float>(rng() % 30) / 10.0f,
                        5.3f,
                        6.7f,
                        round % 2 ? 90.0f : 82.0f,
                        97.5f,
                        round % 3 ? 90.0f : 104.0f};
        st.PARAMS.WAVE = round % 2 ? 0.7093f : 0.56f;
        st.PARAMS.PSIMAX = round == 0 ? 90.0f : 10.0f + static_cast<float>(rng() % 800) / 10.0f;
        ASSERT_EQ(METRIC_TENSOR(st), 0);
        ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
        EXPECT_EQ(walk(st), walk_by_definition(st)) << "Psi max " << st.PARAMS.PSIMAX;
        // The limit set to a candidate's own 2theta, and one float either side of it:
        // the candidates at the limit fall inside the band and the arc sine decides.
        const auto all = walk(st);
        ASSERT_FALSE(all.empty());
        const Miller m = all[rng() % all.size()];
        const float d = DSPACE(st, {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])});
        const float tth = (57.295776f + 57.295776f) * std::asin((st.PARAMS.WAVE * 0.5f) / d);
        for (float limit : {tth, std::nextafter(tth, 0.0f), std::nextafter(tth, 200.0f)}) {
            st.DUMMY.TTHMAX = limit;
            EXPECT_EQ(walk(st), walk_by_definition(st)) << "TTHMAX " << limit;
        }
    }
}

// The walk tests candidates in blocks of eight along l; cubes of every size from
// 0 to 19 put the end of each row (and the skipped 0 0 0) at every place in a
// block, and the limits 0, 180 and beyond, NaN and infinite ones give the band's
// extreme bounds (the whole cube, nothing, or every candidate to the arc sine).
TEST(GeneratorBand, BlocksOfEveryLengthAndExtremeLimits) {
    RunState st;
    st.CELL.CELL = {7.1f, 8.3f, 9.7f, 71.3f, 83.9f, 101.2f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 90.0f;
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    for (int hmax = 0; hmax < 20; ++hmax) {
        st.DUMMY.HMAX = hmax;
        for (float limit : {180.0f, 40.0f, 0.0f, -1.0f, 250.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
            st.DUMMY.TTHMAX = limit;
            EXPECT_EQ(walk(st), walk_by_definition(st)) << "HMAX " << hmax << " TTHMAX " << limit;
        }
    }
}

// ------------------------------------------------------------- whole files

class Silent : public StatusLine {
public:
    void WLINE(std::string_view m) override { last = std::string(trim_right(m)); }
    void PROCESS_INDICATOR(int) override {}
    std::string last;
};

// The pass written out with the general paths: the layout reader, CHECK_ACCESS and
// the layouts' formatting; returns the output bytes and the record counts.
std::string general_pass(const std::string& input_path, RunState& st, std::int64_t& in, std::int64_t& out) {
    RecordFile file;
    EXPECT_EQ(file.open(input_path, OpenMode::Existing), 0);
    const float L = AXIS_LENGTH(st);
    std::string bytes;
    in = out = 0;
    std::string_view line;
    ReflectionRecord rec;
    while (file.next_record(line) == kReadOk) {
        if (parse_reflection_by_layout(line, st.FILES.INTYPE, rec) != kReadOk) break;
        ++in;
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;
        if (!CHECK_ACCESS(st, rec.IH, L)) continue;
        std::string text;
        if (!reference_format(text, st.FILES.IOUTTYPE, rec)) continue;
        bytes += text + "\r\n";
        ++out;
    }
    return bytes;
}

// Cell, wavelength, Psi max, axis, axis mode.
const testing_support::RunParameters kParams[] = {
    {{14.2642f, 12.1427f, 19.6653f, 90, 99.335f, 90}, 0.71073f, 40.0f, {0, 0, 1}, 0},
    {{16.193f, 16.193f, 11.2421f, 90, 90, 120}, 0.71073f, 90.0f, {0, 1, 0}, 0},
    {{5.641087f, 5.641087f, 5.641087f, 90, 90, 90}, 0.71073f, 38.0f, {1, 1, 0}, 1},
    {{7.1f, 8.3f, 9.7f, 71.3f, 83.9f, 101.2f}, 0.56f, 60.0f, {2, -1, 1}, 1},
    {{9.3551f, 9.3551f, 9.367f, 90, 90, 90}, 0.71073f, 130.0f, {1, 2, 3}, 0},
};

void compare_whole_file(const std::string& path, const testing_support::TempDir& dir) {
    for (const auto& p : kParams) {
        for (int in_type : {kTypeFSquared, kTypeFList}) {
            for (int out_type : {kTypeFSquared, kTypeFList}) {
                RunState st = testing_support::run_state(p);
                st.FILES.INTYPE = in_type;
                st.FILES.IOUTTYPE = out_type;
                ASSERT_EQ(METRIC_TENSOR(st), 0);
                std::int64_t in = 0, out = 0;
                const std::string expect = general_pass(path, st, in, out);
                // One thread with the usual blocks, and two threads with small ones.
                PassOptions two_threads;
                two_threads.threads = 2;
                two_threads.block_bytes = 4096;
                for (const PassOptions& options : {PassOptions{}, two_threads}) {
                    Units units;
                    ASSERT_EQ(units[1].open(path, OpenMode::Existing), 0);
                    ASSERT_EQ(units[2].open(dir / "out", OpenMode::Replace), 0);
                    Silent status;
                    st.FLAGS.IRUNERR = 0;
                    const PassCounts c = RESTRICT_DATA(st, units, status, options);
                    units[2].close();
                    const std::string got = dir.get("out");
                    ASSERT_EQ(got.size(), expect.size()) << path << " Psi max " << p.psimax;
                    ASSERT_TRUE(got == expect) << path << " Psi max " << p.psimax << " types " << in_type << out_type
                                               << " threads " << options.threads;
                    EXPECT_EQ(c.IREFOUT, out) << path;
                    if (st.FLAGS.IRUNERR == 0) {
                        EXPECT_EQ(c.IREFIN, in) << path;
                    }
                }
            }
        }
    }
}

std::vector<fs::path> data_files() {
    std::vector<fs::path> out;
    const fs::path dir = ZEN_SHARED_DATA;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".hkl") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WholeFiles, EveryDataFileGivesTheBytesOfTheGeneralPath) {
    const auto files = data_files();
    if (files.empty())
        GTEST_SKIP() << "no reflection files in " << ZEN_SHARED_DATA << " (../shared/data next to the repository)";
    testing_support::TempDir dir("zen_fast_");
    for (const auto& f : files) compare_whole_file(f.string(), dir);
}

// Real files with damaged lines: commas, exponents, blanks and letters in the
// numeric columns, cut lines. Each either reads (the same values by both paths)
// or stops at the same line.
TEST(WholeFiles, DamagedDataFilesGiveTheBytesOfTheGeneralPath) {
    auto files = data_files();
    if (files.empty())
        GTEST_SKIP() << "no reflection files in " << ZEN_SHARED_DATA << " (../shared/data next to the repository)";
    testing_support::TempDir dir("zen_fast_bad_");
    std::mt19937 rng(29);
    const std::string damage = ",.E+- d\tx";
    for (const auto& f : files) {
        std::string bytes = slurp(f);
        if (bytes.size() > 200000) bytes.resize(200000);
        // Damage within the numeric columns only, rarely enough that most lines read.
        std::size_t col = 0;
        for (char& c : bytes) {
            if (c == '\n') {
                col = 0;
                continue;
            }
            if (col++ < 40 && c != '\r' && rng() % 3000 == 0) c = damage[rng() % damage.size()];
        }
        dir.put("bad.hkl", bytes);
        compare_whole_file(dir / "bad.hkl", dir);
    }
}

}  // namespace
}  // namespace zen
