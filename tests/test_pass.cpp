// The restriction pass over files and over the generated set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editing/layout.hpp"
#include "generator/generator.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"
#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;

class Recorder : public StatusLine {
public:
    void WLINE(std::string_view message) override {
        EXPECT_EQ(message.size(), 80u);
        messages.emplace_back(trim_right(message));
    }
    std::vector<std::string> messages;
};

using pass_detail::Message;
using testing_support::slurp;

std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

class PassTest : public testing::Test {
protected:
    void SetUp() override {
        st.CELL.CELL = {5.0f, 5.0f, 5.0f, 90.0f, 90.0f, 90.0f};
        st.PARAMS.WAVE = 0.7093f;
        st.PARAMS.PSIMAX = 40.0f;
        st.PARAMS.UVW = {0.0f, 0.0f, 1.0f};
    }

    // Runs the pass from `input` (bytes) in layout in_type to an output of out_type.
    PassCounts run(const std::string& input, int in_type, int out_type, const char* out_path = nullptr) {
        const std::string in_path = dir_ / "in";
        std::ofstream(in_path, std::ios::binary) << input;
        out_path_ = out_path ? out_path : dir_ / "out";
        st.FILES.INTYPE = in_type;
        st.FILES.IOUTTYPE = out_type;
        EXPECT_EQ(METRIC_TENSOR(st), 0) << "cell refused";
        EXPECT_EQ(units[1].open(in_path, OpenMode::Existing), 0);
        EXPECT_EQ(units[2].open(out_path_, OpenMode::Replace), 0);
        const PassCounts c = RESTRICT_DATA(st, units, status);
        units[2].close();
        units[1].close();
        return c;
    }
    std::string output() const { return slurp(out_path_); }
    std::string last() const { return status.messages.empty() ? "" : status.messages.back(); }

    RunState st;
    Units units;
    Recorder status;
    testing_support::TempDir dir_{"zen_pass_"};
    std::string out_path_;
};

TEST_F(PassTest, EmptyInputEndsAtOnce) {
    run("", kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:     0 REFLECTIONS INPUT    0 OUTPUT");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(st.FLAGS.IRUNERR, 0);
}

// With Psi max 180 every reflection within reach of the wavelength passes, so the
// output is the whole input in the output layout.
TEST_F(PassTest, RealExcerptConvertedRecordForRecord) {
    st.CELL.CELL = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 180.0f;
    const PassCounts c = run(slurp(ZEN_FIXTURES "/sucrose_excerpt.hkl"), kTypeFSquared, kTypeFSquared);
    // F^2 and sigma(F^2) run together in two of these lines; the columns still split them.
    EXPECT_EQ(output(),
              crlf({" -10  -2   0 46.2400 39.8400", " -10   0   8 70.1400 45.3000", " -10   1   1 304.050 43.3600",
                    " -10   1   5 568.450 75.8000", " -10   1   6 29.5400 38.7400", "  -6   2   5 10060.6 158.160",
                    "  -4  -2  -1 11528.7 144.880"}));
    // The 0 0 0 line counts as input; the line after it is not read.
    EXPECT_EQ(c.IREFIN, 8);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:     8 REFLECTIONS INPUT    7 OUTPUT");
    // One progress message per reflection, none for the terminator.
    ASSERT_EQ(status.messages.size(), 8u);
    EXPECT_EQ(status.messages[6], "PROCESSING REFLECTION     7");
}

TEST_F(PassTest, LineEndsAndRestOfLineCarried) {
    st.CELL.CELL = {16.193f, 16.193f, 11.2421f, 90.0f, 90.0f, 120.0f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 180.0f;
    run(slurp(ZEN_FIXTURES "/no_final_newline.hkl"), kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(output(), crlf({"  -2   4  15 2.90000 1.29000   0", "  -4   5  15 2.02000 1.35000   0",
                              "  -1   5  15 2.05000 1.36000   0"}));
    EXPECT_EQ(last(), "PROGRAM COMPLETED:     3 REFLECTIONS INPUT    3 OUTPUT");

    st.CELL.CELL = {14.2642f, 12.1427f, 19.6653f, 90.0f, 99.335f, 90.0f};
    run(slurp(ZEN_FIXTURES "/crlf_excerpt.hkl"), kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(output(), crlf({"  -3   0   0 1052.10 22.9900   1", "  -4   0   0 737.380 17.7400   1",
                              "  -5   0   0 15.3100 3.14000   1"}));
    // As an F list the rest moves to column 41.
    run(slurp(ZEN_FIXTURES "/crlf_excerpt.hkl"), kTypeFSquared, kTypeFList);
    const std::string out = output();
    EXPECT_EQ(out.substr(0, out.find('\r')), " -3  0  0 32.436092 0.354   0.00000    0   1");
}

TEST_F(PassTest, FListInput) {
    st.PARAMS.PSIMAX = 180.0f;
    run("  1  2  3      10.0   0.5   0.12345    7 tail\n", kTypeFList, kTypeFList);
    EXPECT_EQ(output(), crlf({"  1  2  3 10.000000 0.500   0.12345    7 tail"}));
}

TEST_F(PassTest, TerminatorAndBlankLineEndThePass) {
    st.PARAMS.PSIMAX = 180.0f;
    const std::string body = "   1   0   0   10.00    1.00\n";
    for (const std::string end : {"   0   0   0    0.00    0.00\n", "\n"}) {
        const PassCounts c = run(body + body + end + body, kTypeFSquared, kTypeFSquared);
        EXPECT_EQ(c.IREFIN, 3);
        EXPECT_EQ(c.IREFOUT, 2);
        EXPECT_EQ(output(), crlf({"   1   0   0 10.0000 1.00000", "   1   0   0 10.0000 1.00000"}))
            << "no terminator is written";
    }
}

// Old-style CR line ends and stray CR runs end lines: each record is read and
// tested, and no CR reaches the output.
TEST_F(PassTest, CrOnlyAndCrRunLineEndsSeparateRecords) {
    st.PARAMS.PSIMAX = 180.0f;
    const std::string a = "   1   0   0   10.00    1.00";
    const std::string b = "   2   0   0   20.00    2.00";
    const std::string expect =
        crlf({"   1   0   0 10.0000 1.00000", "   2   0   0 20.0000 2.00000", "   1   0   0 10.0000 1.00000"});
    for (const std::string& end : {std::string("\r"), std::string("\r\r\n"), std::string("\r\r")}) {
        const PassCounts c = run(a + end + b + end + a + end, kTypeFSquared, kTypeFSquared);
        EXPECT_EQ(c.IREFIN, 3) << testing::PrintToString(end);
        EXPECT_EQ(output(), expect) << testing::PrintToString(end);
        EXPECT_EQ(last(), "PROGRAM COMPLETED:     3 REFLECTIONS INPUT    3 OUTPUT");
    }
    // A CR inside what was the rest of the line now ends the record there.
    run(a + "   1 note\rmore\r\n", kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(output().find("more"), std::string::npos);
}

// A line beyond 16 MiB is the ordinary read error, naming the last good line.
TEST_F(PassTest, OverlongLineIsAReadError) {
    st.PARAMS.PSIMAX = 180.0f;
    const std::string good = "   1   0   0   10.00    1.00\n";
    run(good + good + "   1   0   0   10.00    1.00" + std::string((16u << 20) + 1, ' ') + "\n" + good, kTypeFSquared,
        kTypeFSquared);
    EXPECT_EQ(last(), "  ERROR READING FILE AFTER LINE     2");
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
}

TEST_F(PassTest, ReadErrorStopsAfterTheLastGoodLine) {
    st.PARAMS.PSIMAX = 180.0f;
    std::string input;
    for (int i = 0; i < 5; ++i) input += "   1   0   0   10.00    1.00\n";
    input += "   1   0   0   1x.00    1.00\n   2   0   0   10.00    1.00\n";
    run(input, kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(last(), "  ERROR READING FILE AFTER LINE     5");
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
    EXPECT_EQ(output(), crlf(std::vector<std::string>(5, "   1   0   0 10.0000 1.00000")))
        << "the lines before the bad one stay written";
}

TEST_F(PassTest, BadInputGivesReadErrorsNotCrashes) {
    const std::string cases[] = {
        std::string("   1   0   0   1\0.0    1.00\n", 29),  // NUL in a numeric field
        "   1   0   0   1..0    1.00\n",                    // two points
        "   1   0  ab   10.0    1.00\n",                    // letters
        "   1   0   0  9.9E99    1.00\n",                   // beyond the single-precision range
        std::string(1000, '\x01') + "\n",                   // not text
    };
    for (const std::string& input : cases) {
        st.FLAGS.IRUNERR = 0;
        status.messages.clear();
        run(input, kTypeFSquared, kTypeFSquared);
        EXPECT_EQ(last(), "  ERROR READING FILE AFTER LINE     0") << testing::PrintToString(input);
        EXPECT_EQ(st.FLAGS.IRUNERR, 1);
        EXPECT_EQ(output(), "");
    }
}

TEST_F(PassTest, VeryLongLineKeepsEightyCharactersOfItsRest) {
    st.PARAMS.PSIMAX = 180.0f;
    const std::string line = "   1   0   0   10.00    1.00" + std::string(10 * 1024 * 1024, 'x');
    run(line + "\n" + line, kTypeFSquared, kTypeFSquared);
    const std::string record = "   1   0   0 10.0000 1.00000" + std::string(80, 'x') + "\r\n";
    EXPECT_EQ(output(), record + record);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:     2 REFLECTIONS INPUT    2 OUTPUT");
}

TEST_F(PassTest, TooLargeToWriteIsCountedAndSaid) {
    st.PARAMS.PSIMAX = 180.0f;
    // F >= 1000 gives F^2 >= 10^6: it cannot go into the F-squared layout.
    run("  1  0  0    1000.0   1.0\n  2  0  0      10.0   1.0\n  0  1  0    2000.0   1.0\n", kTypeFList, kTypeFSquared);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:     3 REFLECTIONS INPUT    1 OUTPUT    2 TOO LARGE TO WRITE");
    EXPECT_EQ(output(), crlf({"   2   0   0 100.000 20.0000"}));
}

TEST_F(PassTest, WriteFailureIsReportedNotCompleted) {
    st.PARAMS.PSIMAX = 40.0f;
    // Line 1 is parallel to the axis (not accessible); line 2 is the first written.
    run("   0   0   1   10.00    1.00\n   1   0   0   10.00    1.00\n   2   0   0   10.00    1.00\n", kTypeFSquared,
        kTypeFSquared, "/dev/full");
    EXPECT_EQ(last(), "  ERROR WRITING OUTPUT FILE AFTER LINE     2");
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
}

TEST_F(PassTest, GeneratedDefaultSet) {
    st.FILES.INTYPE = kTypeGenerated;
    st.FILES.IOUTTYPE = kTypeFSquared;
    ASSERT_EQ(METRIC_TENSOR(st), 0) << "cell refused";
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    const std::string out_path = dir_ / "gen.hkl";
    ASSERT_EQ(units[2].open(out_path, OpenMode::Replace), 0);
    const PassCounts c = RESTRICT_DATA(st, units, status);
    units[2].close();
    EXPECT_EQ(c.IREFIN, 3118);
    EXPECT_EQ(c.IREFOUT, 596);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT");
    EXPECT_EQ(status.messages.size(), 3119u);
    const std::string out = slurp(out_path);
    EXPECT_EQ(out.substr(0, 30), "  -9  -1   0 0.00000 0.00000\r\n");
    // Every written reflection passes the test; every other generated one fails it.
    std::istringstream lines(out);
    std::string line;
    const float L = AXIS_LENGTH(st);
    int n = 0;
    while (std::getline(lines, line)) {
        ReflectionRecord rec;
        ASSERT_EQ(parse_reflection(line.substr(0, line.size() - 1), kTypeFSquared, rec), 0);
        EXPECT_TRUE(CHECK_ACCESS(st, rec.IH, L)) << line;
        ++n;
    }
    EXPECT_EQ(n, 596);
}

// A count that fits five columns is shown as I5; a larger one in full after one
// blank, never as asterisks.
TEST_F(PassTest, CountsAbove99999AreShownInFull) {
    st.PARAMS.PSIMAX = 180.0f;
    std::string input;
    for (int i = 0; i < 100000; ++i) input += "   1   0   0   10.00    1.00\n";
    run(input, kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:  100000 REFLECTIONS INPUT 100000 OUTPUT");
    EXPECT_EQ(status.messages[99998], "PROCESSING REFLECTION 99999");
    EXPECT_EQ(status.messages[99999], "PROCESSING REFLECTION  100000");

    // Only the count that does not fit changes its columns.
    input += "   1   0   0   10.00    1.00\n   0   0   0    0.00    0.00\n";
    st.PARAMS.PSIMAX = 3.0f;  // theta of 1 0 0 is 4.07 degrees
    status.messages.clear();
    run(input, kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(last(), "PROGRAM COMPLETED:  100002 REFLECTIONS INPUT    0 OUTPUT");

    // The read error names its line in full too.
    input = "";
    for (int i = 0; i < 123456; ++i) input += "   1   0   0   10.00    1.00\n";
    input += "   1   x   0   10.00    1.00\n";
    st.FLAGS.IRUNERR = 0;
    run(input, kTypeFSquared, kTypeFSquared);
    EXPECT_EQ(last(), "  ERROR READING FILE AFTER LINE  123456");
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
}

// A status line that asks the pass to stop from its (n+1)-th question whether to.
class StopAfter : public Recorder {
public:
    explicit StopAfter(int answered) : answered_(answered) {}
    bool stop_requested() override { return ++asked > answered_; }
    int asked = 0;

private:
    int answered_;
};

// A pass asked to stop ends as a failed one: nothing more is written, IRUNERR = 1,
// the counts say it stopped and the message names the records taken. Asked at once
// it writes nothing; asked later it stops at the next question, every few thousand
// records, with what it wrote the beginning of the whole pass's output.
TEST_F(PassTest, StopRequestedEndsThePassAsAFailure) {
    st.PARAMS.PSIMAX = 180.0f;
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "   1   0   0   10.00    1.00\n";
    const std::string in_path = dir_ / "in";
    std::ofstream(in_path, std::ios::binary) << input;
    run(input, kTypeFSquared, kTypeFSquared);
    const std::string whole = output();
    ASSERT_EQ(whole.size(), 20000u * 30u);
    ASSERT_EQ(status.messages.size(), 20001u);

    struct Case {
        const char* name;
        int in_type;  // kTypeGenerated for the generated set
        int threads;
        int answered;  // questions answered "go on" before the stop
    };
    const Case cases[] = {
        {"file, at once", kTypeFSquared, 1, 0},       {"file, two threads, at once", kTypeFSquared, 2, 0},
        {"file, later", kTypeFSquared, 1, 2},         {"file, two threads, later", kTypeFSquared, 2, 2},
        {"generated, at once", kTypeGenerated, 1, 0}, {"generated, later", kTypeGenerated, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RunState s = st;
        s.FILES.INTYPE = k.in_type;
        s.FILES.IOUTTYPE = kTypeFSquared;
        s.FLAGS.IRUNERR = 0;
        ASSERT_EQ(METRIC_TENSOR(s), 0);
        if (k.in_type == kTypeGenerated) {
            s.PARAMS.PSIMAX = 40.0f;
            s.PARAMS.WAVE = 0.3f;  // some 40,000 reflections, beyond one question's records
            ASSERT_EQ(SET_GENERATE_DATA(s), GenerateStatus::Ok);
        } else {
            ASSERT_EQ(units[1].open(in_path, OpenMode::Existing), 0);
        }
        const std::string out_path = dir_ / "stopped";
        ASSERT_EQ(units[2].open(out_path, OpenMode::Replace), 0);
        StopAfter stop(k.answered);
        PassOptions o;
        o.threads = k.threads;
        o.block_bytes = 4096;
        const PassCounts c = RESTRICT_DATA(s, units, stop, o);
        units[2].close();
        units[1].close();
        const std::string written = slurp(out_path);
        EXPECT_TRUE(c.stopped);
        EXPECT_FALSE(c.write_failed);
        EXPECT_EQ(s.FLAGS.IRUNERR, 1);
        EXPECT_EQ(stop.asked, k.answered + 1);
        ASSERT_FALSE(stop.messages.empty());
        Message m;
        EXPECT_EQ(stop.messages.back(), trim_right(m.text("  RUN STOPPED AFTER LINE ").count(c.IREFIN).view()));
        if (k.answered == 0) {
            EXPECT_EQ(c.IREFIN, 0);
            EXPECT_EQ(c.IREFOUT, 0);
            EXPECT_EQ(written, "");
            EXPECT_EQ(stop.messages.size(), 1u);
            continue;
        }
        // Asked before the first record and after every kStopCheckRecords: exactly
        // there for the generated set; for a file at the first block boundary after
        // (a block of 4096 bytes holds at most 137 of these records).
        const std::int64_t due = k.answered * pass_detail::kStopCheckRecords;
        if (k.in_type == kTypeGenerated) {
            EXPECT_EQ(c.IREFIN, due);
        } else {
            EXPECT_GE(c.IREFIN, due);
            EXPECT_LE(c.IREFIN, due + k.answered * 137);
            EXPECT_EQ(c.IREFOUT, c.IREFIN);
            EXPECT_EQ(written, whole.substr(0, static_cast<std::size_t>(c.IREFOUT) * 30u));
        }
        // One progress message per record taken, then the stop's.
        EXPECT_EQ(stop.messages.size(), static_cast<std::size_t>(c.IREFIN) + 1u);
    }
}

// Malformed input of every kind ends in a read error or a completed pass, and a
// record that is written reads back and never holds a field of asterisks.
TEST_F(PassTest, RandomInputNeverCorruptsTheOutput) {
    st.PARAMS.PSIMAX = 180.0f;
    std::mt19937 rng(2024);
    const std::string alphabet = "0123456789     ...---+EeDd,*xI\r\n\t";
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const int len = static_cast<int>(rng() % 400);
        for (int i = 0; i < len; ++i) {
            const auto r = rng() % 100;
            input += r == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        for (int type : {kTypeFList, kTypeFSquared}) {
            st.FLAGS.IRUNERR = 0;
            status.messages.clear();
            const PassCounts c = run(input, type, round % 2 ? kTypeFList : kTypeFSquared);
            const std::string msg = last();
            if (st.FLAGS.IRUNERR)
                EXPECT_EQ(msg.rfind("  ERROR READING FILE AFTER LINE", 0), 0u) << msg;
            else
                EXPECT_EQ(msg.rfind("PROGRAM COMPLETED:", 0), 0u) << msg;
            const std::string out = output();
            std::istringstream lines(out);
            std::string line;
            int n = 0;
            while (std::getline(lines, line)) {
                ASSERT_FALSE(line.empty());
                ASSERT_EQ(line.back(), '\r');
                const std::size_t numeric = round % 2 ? 40 : 28;  // the rest of the line may hold anything
                EXPECT_EQ(line.substr(0, numeric).find('*'), std::string::npos) << line;
                ReflectionRecord rec;
                EXPECT_EQ(
                    parse_reflection(line.substr(0, line.size() - 1), round % 2 ? kTypeFList : kTypeFSquared, rec), 0)
                    << line;
                ++n;
            }
            EXPECT_EQ(n, c.IREFOUT);
        }
    }
}

}  // namespace
}  // namespace zen
