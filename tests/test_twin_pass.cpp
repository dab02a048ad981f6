// The pass over twin files (groups of records kept or dropped whole) and the
// command's choice of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "editing/layout.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"
#include "restriction/twin_pass.hpp"
#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::slurp;

class Quiet : public StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(trim_right(message)); }
    std::string last;
};

// A record of a twin file as the tests read it back: indices, batch, the whole line.
struct Line {
    Miller IH{};
    int batch = 0;
    std::string text;
};

std::vector<Line> read_lines(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string text = bytes.substr(at, end - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        at = end + 1;
        ReflectionRecord rec;
        if (parse_reflection(text, kTypeFSquared, rec) != kReadOk) break;
        if (rec.IH == Miller{0, 0, 0}) break;
        Line l;
        l.IH = rec.IH;
        EXPECT_TRUE(record_batch(text, l.batch)) << text;
        l.text = text;
        lines.push_back(l);
    }
    return lines;
}

// Groups of records: each ends at a positive batch number.
std::vector<std::vector<Line>> groups_of(const std::vector<Line>& lines) {
    std::vector<std::vector<Line>> groups(1);
    for (const Line& l : lines) {
        groups.back().push_back(l);
        if (l.batch > 0) groups.emplace_back();
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

std::string twin_line(const Miller& h, int batch) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f%4d", h[0], h[1], h[2], 100.0, 2.0, batch);
    return buf;
}

class TwinPassTest : public testing::Test {
protected:
    void SetUp() override {
        st.CELL.CELL = {8.0f, 8.0f, 8.0f, 90.0f, 90.0f, 90.0f};
        st.PARAMS.WAVE = 0.71073f;
        st.PARAMS.PSIMAX = 38.0f;
        st.PARAMS.UVW = {0.0f, 0.0f, 1.0f};
        st.FILES.INTYPE = kTypeFSquared;
        st.FILES.IOUTTYPE = kTypeFSquared;
        ASSERT_EQ(METRIC_TENSOR(st), 0);
    }

    TwinPassResult run_twin(const std::string& input, const TwinOptions& options = {}) {
        dir.put("in.hkl", input);
        EXPECT_EQ(units[1].open(dir / "in.hkl", OpenMode::Existing), 0);
        EXPECT_EQ(units[2].open(dir / "out.hkl", OpenMode::Replace), 0);
        const TwinPassResult r = RESTRICT_TWIN(st, units, status, options);
        units[2].close();
        units[1].close();
        return r;
    }
    PassCounts run_lines(const std::string& input) {
        dir.put("in.hkl", input);
        EXPECT_EQ(units[1].open(dir / "in.hkl", OpenMode::Existing), 0);
        EXPECT_EQ(units[2].open(dir / "lines.hkl", OpenMode::Replace), 0);
        const PassCounts c = RESTRICT_DATA(st, units, status);
        units[2].close();
        units[1].close();
        return c;
    }
    std::string output() const { return dir.get("out.hkl"); }

    RunState st;
    Units units;
    Quiet status;
    testing_support::TempDir dir{"zen_twin_"};
};

// Every input group is in the output whole or not at all, in order, and it is there
// exactly when its domain-1 record is accessible and all its records fit their columns.
void expect_groups_whole(const RunState& st, const std::string& input, const std::string& output,
                         const TwinPassResult& r) {
    const AccessTest access(st);
    const auto in_groups = groups_of(read_lines(input));
    const auto out_lines = read_lines(output);
    std::size_t next = 0;
    std::int64_t kept = 0, dropped = 0;
    for (const auto& g : in_groups) {
        const Line* one = nullptr;
        for (const Line& l : g)
            if (std::abs(l.batch) == 1) one = &l;
        ASSERT_NE(one, nullptr);
        const bool keep = access.accessible(one->IH);
        (keep ? kept : dropped) += 1;
        bool fits = true;
        std::string formatted;
        for (const Line& l : g) {
            ReflectionRecord rec;
            ASSERT_EQ(parse_reflection(l.text, kTypeFSquared, rec), kReadOk);
            fits = fits && format_reflection(formatted, kTypeFSquared, rec);
        }
        if (!keep || !fits) continue;
        for (const Line& l : g) {
            ASSERT_LT(next, out_lines.size()) << "a kept group is missing";
            EXPECT_EQ(out_lines[next].IH, l.IH);
            EXPECT_EQ(out_lines[next].batch, l.batch);
            ++next;
        }
    }
    EXPECT_EQ(next, out_lines.size()) << "records of dropped groups were written";
    EXPECT_EQ(r.groups_kept, kept);
    EXPECT_EQ(r.groups_dropped, dropped);
}

TEST_F(TwinPassTest, RealTwinFileKeepsEachGroupWholeByItsDomainOneRecord) {
    std::vector<std::string> files{std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl"};
    const std::string real = std::string(ZEN_SHARED_DATA) + "/P-4_NotDetwinned_12.hkl";
    if (fs::exists(real)) files.push_back(real);
    for (const auto& axis : {Vec3{0.0f, 0.0f, 1.0f}, Vec3{1.0f, 0.0f, 0.0f}, Vec3{1.0f, 1.0f, 0.0f}}) {
        st.PARAMS.UVW = axis;
        for (const auto& file : files) {
            SCOPED_TRACE(file + " axis " + std::to_string(axis[0]) + " " + std::to_string(axis[1]) + " " +
                         std::to_string(axis[2]));
            const std::string input = slurp(file);
            // The record-by-record pass splits groups of this file: the fault kept away.
            run_lines(input);
            const auto line_out = read_lines(dir.get("lines.hkl"));
            std::map<int, int> per_batch;
            for (const Line& l : line_out) ++per_batch[l.batch];
            EXPECT_TRUE(per_batch[1] != per_batch[-2] || per_batch[1] != per_batch[-3])
                << "the fixture does not show a split group";

            const TwinPassResult r = run_twin(input);
            ASSERT_EQ(r.fault, "");
            EXPECT_EQ(st.FLAGS.IRUNERR, 0);
            expect_groups_whole(st, input, output(), r);
            // Counts stay per record.
            EXPECT_EQ(r.counts.IREFIN, static_cast<std::int64_t>(read_lines(input).size()));
            EXPECT_EQ(r.counts.IREFOUT, static_cast<std::int64_t>(read_lines(output()).size()));
            EXPECT_TRUE(r.fitted.empty()) << "every group has a domain-1 record: no law is needed";
        }
    }
}

// A law that exchanges h and l (integral), so that along c a reflection and its
// twin image are decided differently.
constexpr Matrix3 kSwapHL{0, 0, 1, 0, 1, 0, 1, 0, 0};

TEST_F(TwinPassTest, GroupWithoutDomainOneIsDecidedInDomainOne) {
    const AccessTest access(st);
    // Domain-2 reflections alone, each the image of domain-1 reflection (l k h).
    const std::vector<Miller> domain2{{0, 0, 4}, {4, 0, 0}, {1, 2, 6}, {6, 2, 1}, {0, 3, 3}, {3, 3, 0}};
    std::string input;
    int differ = 0;
    for (const Miller& h : domain2) {
        input += twin_line(h, 2) + "\r\n";
        differ += access.accessible(h) != access.accessible(Miller{h[2], h[1], h[0]}) ? 1 : 0;
    }
    ASSERT_GT(differ, 0) << "the cases do not tell the domains apart";
    TwinOptions options;
    options.law = kSwapHL;
    const TwinPassResult r = run_twin(input, options);
    ASSERT_EQ(r.fault, "");
    const auto out = read_lines(output());
    std::size_t next = 0;
    for (const Miller& h : domain2) {
        if (!access.accessible(Miller{h[2], h[1], h[0]})) continue;
        ASSERT_LT(next, out.size());
        EXPECT_EQ(out[next++].IH, h);
    }
    EXPECT_EQ(next, out.size());
}

// Domain 3 follows from the law applied twice: with a four-fold about c (h k l ->
// -k h l), domain 3 of (h k l) is (-h -k l), so a domain-3 record (a b c) is domain 1's
// (-a -b c). Along a the two differ.
TEST_F(TwinPassTest, DomainThreeUsesTheLawTwice) {
    st.PARAMS.UVW = {1.0f, 0.0f, 0.0f};
    const AccessTest access(st);
    const Matrix3 four_fold{0, -1, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<Miller> domain3{{2, 1, 0}, {1, 5, 2}, {3, 0, 4}, {0, 2, 2}, {6, 1, 0}, {7, 0, 1}, {5, 0, 0}};
    std::string input;
    for (const Miller& h : domain3) input += twin_line(h, 3) + "\n";
    TwinOptions options;
    options.law = four_fold;
    const TwinPassResult r = run_twin(input, options);
    ASSERT_EQ(r.fault, "");
    std::int64_t kept = 0, kept_once = 0;
    for (const Miller& h : domain3) {
        kept += access.accessible(Miller{-h[0], -h[1], h[2]}) ? 1 : 0;
        kept_once += access.accessible(Miller{h[1], -h[0], h[2]}) ? 1 : 0;
    }
    ASSERT_NE(kept, kept_once) << "the cases do not tell one application from two";
    EXPECT_EQ(r.groups_kept, kept);
    EXPECT_EQ(r.counts.IREFOUT, kept);
}

TEST_F(TwinPassTest, LawFittedFromGroupsWithBothDomains) {
    const AccessTest access(st);
    // Overlapped groups (domain 2 then domain 1) give the pairs; lone domain-2
    // records are then decided through the fitted law.
    const std::vector<Miller> pairs1{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}, {2, -1, 4}, {-3, 1, 1}};
    const std::vector<Miller> lone2{{0, 0, 4}, {4, 0, 0}, {1, 2, 6}, {6, 2, 1}};
    std::string input;
    for (const Miller& h : pairs1) input += twin_line({h[2], h[1], h[0]}, -2) + "\n" + twin_line(h, 1) + "\n";
    for (const Miller& h : lone2) input += twin_line(h, 2) + "\n";
    const TwinPassResult fitted = run_twin(input);
    ASSERT_EQ(fitted.fault, "");
    ASSERT_EQ(fitted.fitted.size(), 1u);
    EXPECT_EQ(fitted.fitted[0].domain, 2);
    EXPECT_EQ(fitted.fitted[0].fit.pairs, 6);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(fitted.fitted[0].fit.M[i], kSwapHL[i], 1e-12) << i;
    EXPECT_LT(fitted.fitted[0].fit.largest_angle, 1e-6);
    const std::string by_fit = output();
    TwinOptions given;
    given.law = kSwapHL;
    const TwinPassResult r = run_twin(input, given);
    EXPECT_TRUE(r.fitted.empty());
    EXPECT_EQ(output(), by_fit);
    std::int64_t kept = 0;
    for (const Miller& h : pairs1) kept += access.accessible(h) ? 1 : 0;
    for (const Miller& h : lone2) kept += access.accessible(Miller{h[2], h[1], h[0]}) ? 1 : 0;
    EXPECT_EQ(r.groups_kept, kept);
}

TEST_F(TwinPassTest, FaultsLeaveNothingWritten) {
    struct Case {
        const char* what;
        std::string input;
        std::string fault_part;
        std::int64_t line;
    };
    const std::vector<Case> cases{
        {"batch does not read", twin_line({1, 0, 0}, -2) + "\n   0   0   1  100.00    2.00  x1\n", "does not read", 2},
        {"no batch", twin_line({1, 0, 0}, -2) + "\n   0   0   1  100.00    2.00\n", "no batch", 2},
        {"no pairs for the law", twin_line({1, 0, 0}, 2) + "\n", "no group with both", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TwinPassResult r = run_twin(c.input);
        EXPECT_NE(r.fault.find(c.fault_part), std::string::npos) << r.fault;
        EXPECT_EQ(r.fault_line, c.line);
        EXPECT_EQ(output(), "");
    }
}

// A status line that asks the pass to stop from its (n+1)-th question whether to.
class StopAfter : public Quiet {
public:
    explicit StopAfter(int answered) : answered_(answered) {}
    bool stop_requested() override { return ++asked > answered_; }
    int asked = 0;

private:
    int answered_;
};

// Asked to stop in either reading, the pass ends as a failed one before the next
// group, having written nothing of a file that one question covers.
TEST_F(TwinPassTest, StopRequestedInEitherReadingWritesNothing) {
    const std::string input = slurp(std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl");
    ASSERT_LT(read_lines(input).size(), static_cast<std::size_t>(pass_detail::kStopCheckRecords));
    for (const int answered : {0, 1}) {
        SCOPED_TRACE(answered == 0 ? "first reading" : "second reading");
        StopAfter stop(answered);
        dir.put("in.hkl", input);
        ASSERT_EQ(units[1].open(dir / "in.hkl", OpenMode::Existing), 0);
        ASSERT_EQ(units[2].open(dir / "out.hkl", OpenMode::Replace), 0);
        st.FLAGS.IRUNERR = 0;
        const TwinPassResult r = RESTRICT_TWIN(st, units, stop, {});
        units[2].close();
        units[1].close();
        EXPECT_EQ(stop.asked, answered + 1);
        EXPECT_TRUE(r.counts.stopped);
        EXPECT_EQ(st.FLAGS.IRUNERR, 1);
        EXPECT_TRUE(r.fault.empty());
        EXPECT_EQ(r.counts.IREFIN, 0);
        EXPECT_EQ(r.groups_kept + r.groups_dropped, 0);
        EXPECT_EQ(stop.last, "  RUN STOPPED AFTER LINE     0");
        EXPECT_EQ(output(), "");
    }
    // Never asked to stop, the same file runs to its end.
    const TwinPassResult whole = run_twin(input);
    EXPECT_FALSE(whole.counts.stopped);
    EXPECT_GT(whole.groups_kept, 0);
}

TEST(RecordBatch, ReadsColumnsTwentyNineToThirtyTwo) {
    struct Case {
        std::string line;
        bool reads;
        int batch;
    };
    const std::vector<Case> cases{
        {"   1   2   3  100.00    2.00  -2", true, -2}, {"   1   2   3  100.00    2.00   1   0.1", true, 1},
        {"   1   2   3  100.00    2.00", true, 0},      {"   1   2   3  100.00    2.00    ", true, 0},
        {"   1   2   3  100.00    2.00 abc", false, 0},
    };
    for (const Case& c : cases) {
        int b = 99;
        EXPECT_EQ(record_batch(c.line, b), c.reads) << c.line;
        if (c.reads) {
            EXPECT_EQ(b, c.batch) << c.line;
        }
    }
}

// A file is a twin file by the structure of its batch numbers before its end marker,
// whatever its line ends; one column's sign alone does not make one.
TEST(ShelxStructure, TwinOnlyWhenEveryGroupHoldsDistinctDomains) {
    testing_support::TempDir dir("zen_twin_scan_");
    std::string many;
    for (int i = 0; i < 30000; ++i) many += twin_line({1, 2, i % 50 + 1}, 1) + "\n";
    const std::string group = twin_line({1, 0, 0}, -2) + "\n" + twin_line({0, 1, 0}, 1) + "\n";
    struct Case {
        const char* what;
        std::string text;
        bool twin;
        std::int64_t negatives;
        std::int64_t ruled_out_line;  // 0: nothing ruled out
        const char* why_part;
    };
    const std::vector<Case> cases{
        {"plain", many, false, 0, 0, ""},
        {"a group far in", many + group, true, 1, 0, ""},
        {"negative after the end marker", many + "   0   0   0    0.00    0.00   0\n" + group, false, 0, 0, ""},
        {"negative after a blank line", many + "\n" + group, false, 0, 0, ""},
        {"CR line ends", twin_line({1, 0, 0}, 1) + "\r" + twin_line({1, 0, 0}, -2) + "\r" + twin_line({0, 1, 0}, 1),
         true, 1, 0, ""},
        {"last group without its positive record", many + twin_line({1, 0, 0}, -2), true, 1, 0, ""},
        {"minus in the values only", "  -1  -2  -3  -10.00    2.00   1\n", false, 0, 0, ""},
        // Batch -1 before batch 1: domain 1 twice in one observed intensity.
        {"plain file with batch -1", many + twin_line({1, 0, 0}, -1) + "\n" + twin_line({0, 1, 0}, 1) + "\n", false, 1,
         30002, "domain 1 comes twice"},
        {"text after column 28", twin_line({1, 0, 0}, 1) + "\n   1   0   1  100.00    2.00 -1.5 mm\n" + group, false, 1,
         2, "no integer"},
        {"a record without a batch", group + "   1   0   1  100.00    2.00\n" + group, false, 2, 3, "no batch"},
        {"a batch beyond the domains", twin_line({1, 0, 0}, -12) + "\n" + twin_line({0, 1, 0}, 1) + "\n", false, 1, 1,
         "names no domain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.put("in.hkl", c.text);
        RecordFile in;
        ASSERT_EQ(in.open(dir / "in.hkl", OpenMode::Existing), 0);
        const ShelxStructure s = read_shelx_structure(in);
        EXPECT_EQ(s.twin, c.twin);
        EXPECT_EQ(s.negatives, c.negatives);
        EXPECT_EQ(s.ruled_out_line, c.ruled_out_line);
        EXPECT_NE(s.ruled_out.find(c.why_part), std::string::npos) << s.ruled_out;
        // Left at the first record for the pass.
        std::string_view first;
        ASSERT_EQ(in.next_record(first), 0);
        EXPECT_EQ(first, c.text.substr(0, first.size()));
    }
}

// The command: a twin file is recognised by its negative batch numbers (or --hklf 5),
// and --hklf 4 keeps the record-by-record pass.
TEST(TwinCommand, RecognisedByBatchesAndOverriddenByHklf4) {
    testing_support::TempDir dir("zen_twin_cli_");
    const std::string fixture = std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl";
    const std::vector<std::string> common{"--cell",  "8",        "8",  "8",     "90", "90", "90", "--wave",
                                          "0.71073", "--psimax", "38", "--uvw", "0",  "0",  "1",  "--quiet"};
    auto run = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"restrict", fixture, out};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    };
    const auto detected = run("detected.hkl", {});
    const auto forced = run("forced.hkl", {"--hklf", "5"});
    const auto plain = run("plain.hkl", {"--hklf", "4"});
    EXPECT_NE(detected.err.find("groups kept"), std::string::npos) << detected.err;
    EXPECT_EQ(dir.get("detected.hkl"), dir.get("forced.hkl"));
    EXPECT_EQ(plain.err.find("groups kept"), std::string::npos);
    EXPECT_NE(dir.get("plain.hkl"), dir.get("detected.hkl"));
    // Every written group is whole: as many domain-1 records as domain-2 and -3 ones.
    std::map<int, int> per_batch;
    for (const Line& l : read_lines(dir.get("detected.hkl"))) ++per_batch[l.batch];
    EXPECT_GT(per_batch[1], 0);
    EXPECT_EQ(per_batch[1], per_batch[-2]);
    EXPECT_EQ(per_batch[1], per_batch[-3]);
}

// Into a file the plain pass watches for a negative batch and gives way to the twin
// pass, into a stream the file is searched first: either way the records written
// are those --hklf 5 (a twin file) or --hklf 4 (a plain one) writes, also when the
// first negative batch comes blocks into the file.
TEST(TwinCommand, WatchedPassAndSearchedStreamAgree) {
    testing_support::TempDir dir("zen_twin_watch_");
    std::string many;
    for (int i = 0; i < 30000; ++i) many += twin_line({1 + i % 7, 2, i % 50 + 1}, 1) + "\r\n";
    const std::string group = twin_line({1, 0, 3}, -2) + "\r\n" + twin_line({0, 1, 3}, 1) + "\r\n";
    const struct {
        const char* what;
        std::string text;
        const char* hklf;
    } cases[] = {
        {"plain", many, "4"},
        {"a group far in", many + group + many, "5"},
        {"a group first", group + many, "5"},
        {"a negative batch after the end marker", many + "   0   0   0    0.00    0.00   0\r\n" + group, "4"},
    };
    const std::vector<std::string> common{"--cell",  "8",        "8",  "8",     "90", "90", "90", "--wave",
                                          "0.71073", "--psimax", "38", "--uvw", "0",  "0",  "1",  "--quiet"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.put("in.hkl", c.text);
        auto run = [&](const std::string& out, std::vector<std::string> extra) {
            std::vector<std::string> args{"restrict", "in.hkl", out};
            args.insert(args.end(), common.begin(), common.end());
            args.insert(args.end(), extra.begin(), extra.end());
            const auto r = testing_support::run_program(ZEN_CLI, dir.path(), args);
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        const auto told = run("told.hkl", {"--hklf", c.hklf});
        const auto watched = run("watched.hkl", {});
        const auto streamed = run("/dev/stdout", {"--out-type", "hkl"});
        EXPECT_TRUE(dir.get("watched.hkl") == dir.get("told.hkl"));
        EXPECT_TRUE(streamed.out == dir.get("told.hkl"));
        EXPECT_EQ(watched.err.find("groups kept") != std::string::npos, std::string(c.hklf) == "5") << watched.err;
        // The reading and why, said when the file is a twin file by its structure.
        EXPECT_EQ(watched.err.find("in.hkl read as a twin file (HKLF 5): its batch numbers") != std::string::npos,
                  std::string(c.hklf) == "5")
            << watched.err;
        EXPECT_EQ(streamed.err.find("read as a twin file (HKLF 5)") != std::string::npos, std::string(c.hklf) == "5");
    }
}

// Files that only look like twin files (negative batch numbers in plain records, text
// after column 28) are read record by record, byte for byte as --hklf 4 reads them,
// with one line that says why; a twin file is one by name and through a pipe alike.
TEST(TwinCommand, LookAlikesReadRecordByRecordAndPipesAsFiles) {
    testing_support::TempDir dir("zen_twin_alike_");
    std::string plain;
    for (int i = 0; i < 3000; ++i) plain += twin_line({1 + i % 7, i % 5 - 2, i % 40 + 1}, i % 9 == 0 ? -1 : 1) + "\r\n";
    std::string text;
    for (int i = 0; i < 300; ++i) {
        char buf[96];
        // Columns 29-32 hold a negative number in some records and words in the others.
        std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f%s", i % 6, 1 + i % 4, i % 9 - 4, 50.0 + i, 1.5,
                      i % 7 == 3 ? "  -3 deg scan" : " run A");
        text += std::string(buf) + "\n";
    }
    const std::vector<std::string> common{"--cell",  "8",        "8",  "8",     "90", "90", "90", "--wave",
                                          "0.71073", "--psimax", "38", "--uvw", "0",  "0",  "1",  "--quiet"};
    auto run = [&](const std::string& in, const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"restrict", in, out};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    };
    const struct {
        const char* what;
        std::string text;
        const char* why_part;  // in the line on standard error
    } alikes[] = {
        {"batch -1 in an HKLF 4 file", plain, "domain 1 comes twice"},
        {"text after column 28", text, "columns 29-32 hold no integer"},
    };
    for (const auto& c : alikes) {
        SCOPED_TRACE(c.what);
        dir.put("in.hkl", c.text);
        const auto plain4 = run("in.hkl", "told.hkl", {"--hklf", "4"});
        const auto decided = run("in.hkl", "decided.hkl", {});
        ASSERT_EQ(plain4.status, 0) << plain4.err;
        ASSERT_EQ(decided.status, 0) << decided.err;
        EXPECT_FALSE(dir.get("told.hkl").empty());
        EXPECT_TRUE(dir.get("decided.hkl") == dir.get("told.hkl"));
        EXPECT_NE(decided.err.find("read record by record (HKLF 4)"), std::string::npos) << decided.err;
        EXPECT_NE(decided.err.find(c.why_part), std::string::npos) << decided.err;
        EXPECT_NE(decided.err.find("give --hklf 5"), std::string::npos) << decided.err;
        EXPECT_EQ(decided.err.find("groups kept"), std::string::npos) << decided.err;
    }
    // The twin excerpt through a pipe: the groups of the file by name.
    const std::string fixture = std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl";
    const auto named = run(fixture, "named.hkl", {});
    ASSERT_EQ(named.status, 4) << named.err;  // some of its values are too large for the columns
    std::string command = "cd '" + dir.path().string() + "' && cat '" + fixture + "' | '" + ZEN_CLI +
                          "' restrict /dev/stdin piped.hkl --in-type hkl --out-type hkl 2>piped.err";
    for (const std::string& a : common) command += " " + a;
    std::string ignored;
    EXPECT_EQ(testing_support::command_output(command, ignored), 4 << 8) << dir.get("piped.err");
    EXPECT_TRUE(dir.get("piped.hkl") == dir.get("named.hkl"));
    EXPECT_NE(dir.get("piped.err").find("groups kept"), std::string::npos) << dir.get("piped.err");
    // An endless stream that no record of reads is refused at its first line, as
    // before it was copied for the decision: the copy stops where reading stops.
    command = "cd '" + dir.path().string() + "' && yes | timeout 60 '" + ZEN_CLI +
              "' restrict /dev/stdin endless.hkl --in-type hkl 2>endless.err";
    for (const std::string& a : common) command += " " + a;
    std::string said;
    EXPECT_EQ(testing_support::command_output(command, said), 1 << 8) << dir.get("endless.err");
    EXPECT_EQ(said, "  ERROR READING FILE AFTER LINE     0\n");
}

// A twin file as a twin-processing program writes it (monoclinic, P 1 21/n 1): most
// pairs have equal indices, a sixth pair a reflection with a neighbour one step along
// the long axis c (either sign), a fifth write domain 2's index in an equivalent form
// (-h k -l), and some groups hold a domain-2 record only. The fitted law is the
// identity the file writes most often, and the lone records are decided as with it.
TEST(TwinCommand, LawOfATwinProgramsFileIsFoundDespiteNeighboursAndEquivalents) {
    testing_support::TempDir dir("zen_twin_program_");
    std::string file;
    std::uint32_t seed = 12345;
    auto next = [&](int span) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(2 * span + 1)) - span;
    };
    int lone = 0;
    for (int i = 0; i < 3000; ++i) {
        Miller h{next(8), next(6), next(20)};
        if (h == Miller{0, 0, 0}) h[2] = 1;
        if (i % 7 == 3) {
            file += twin_line(h, 2) + "\n";
            ++lone;
            continue;
        }
        Miller m = h;
        if (i % 6 == 1) m[2] += i % 12 == 1 ? 1 : -1;
        if (i % 5 == 2) m = Miller{-m[0], m[1], -m[2]};
        file += twin_line(m, -2) + "\n" + twin_line(h, 1) + "\n";
    }
    ASSERT_GT(lone, 0);
    dir.put("program.hkl", file);
    const std::vector<std::string> common{"--cell",  "10.2",     "7.5", "24.8",  "90", "93", "90", "--wave",
                                          "0.71073", "--psimax", "35",  "--uvw", "0",  "1",  "1",  "--quiet"};
    auto run = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"restrict", "program.hkl", out};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    };
    const auto fitted = run("fitted.hkl", {"--sg", "P 1 21/n 1"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    EXPECT_NE(fitted.err.find("twin law of domain 2: 1 0 0 0 1 0 0 0 1 (determinant 1.0000"), std::string::npos)
        << fitted.err;
    const auto given = run("given.hkl", {"--twin-law", "1", "0", "0", "0", "1", "0", "0", "0", "1"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_FALSE(dir.get("given.hkl").empty());
    EXPECT_TRUE(dir.get("fitted.hkl") == dir.get("given.hkl"));
    // Without the space group the equivalent forms are strays too: the law stands on
    // the pairs written directly.
    const auto friedel = run("friedel.hkl", {});
    ASSERT_EQ(friedel.status, 0) << friedel.err;
    EXPECT_TRUE(dir.get("friedel.hkl") == dir.get("given.hkl"));
}

// A twin law must be nine finite numbers.
TEST(TwinCommand, NonFiniteTwinLawRefused) {
    testing_support::TempDir dir("zen_twin_law_opt_");
    const std::string fixture = std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl";
    for (const char* bad : {"nan", "inf", "NaN"}) {
        SCOPED_TRACE(bad);
        const auto r = testing_support::run_program(
            ZEN_CLI, dir.path(),
            {"restrict",   fixture, "out.hkl", "--cell", "8", "8", "8", "90", "90", "90", "--quiet",
             "--twin-law", "1",     "0",       "0",      "0", bad, "0", "0",  "0",  "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--twin-law: value 5 is not a finite number"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.hkl"));
    }
}

}  // namespace
}  // namespace zen
