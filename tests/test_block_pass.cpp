// The pass over a file in blocks of lines, on one thread and on two, against the
// pass written out record by record: the same output bytes, counts and messages,
// the input left at the same record, and a failed write stopping at the same record,
// whatever the block size, the line ends and where the pass stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "editing/layout.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace zen {
namespace {

class Messages : public StatusLine {
public:
    void WLINE(std::string_view message) override { shown.emplace_back(trim_right(message)); }
    void PROCESS_INDICATOR(int n) override { last_progress = n; }
    std::vector<std::string> shown;
    int last_progress = 0;
};

struct Outcome {
    std::string output;
    PassCounts counts;
    std::vector<std::string> messages;
    std::vector<std::string> rest_of_input;  // records left to read after the pass
    int irunerr = 0;
};

std::vector<std::string> remaining_records(RecordFile& in) {
    std::vector<std::string> rest;
    std::string_view record;
    while (in.next_record(record) == kReadOk) rest.emplace_back(record);
    return rest;
}

// The pass one record at a time: next_record, parse_reflection, CHECK_ACCESS,
// format_reflection and write_record, with the messages of the pass.
Outcome record_by_record(RunState& st, const std::string& in_path, const std::string& out_path) {
    Outcome o;
    RecordFile in, out;
    EXPECT_EQ(in.open(in_path, OpenMode::Existing), 0);
    EXPECT_EQ(out.open(out_path, OpenMode::Replace), 0);
    const float L = AXIS_LENGTH(st);
    PassCounts& c = o.counts;
    std::string text;
    auto line_message = [](const char* words, std::int64_t n) {
        std::string m = words;
        std::string digits = std::to_string(n);
        m += std::string(digits.size() <= 5 ? 5 - digits.size() : 1, ' ') + digits;
        return m;
    };
    auto finish = [&](std::string message, int err) {
        o.messages.push_back(std::move(message));
        o.irunerr = err;
    };
    for (;;) {
        std::string_view line;
        ReflectionRecord rec;
        int s = in.next_record(line);
        if (s == kReadOk) s = parse_reflection(line, st.FILES.INTYPE, rec);
        if (s == kReadEnd) break;
        if (s != kReadOk) {
            if (out.flush() != kReadOk) {
                finish(line_message("  ERROR WRITING OUTPUT FILE AFTER LINE ", out.failed_tag()), 1);
                c.write_failed = true;
            } else {
                finish(line_message("  ERROR READING FILE AFTER LINE ", c.IREFIN), 1);
            }
            o.rest_of_input = remaining_records(in);
            return o;
        }
        ++c.IREFIN;
        if (rec.IH[0] == 0 && rec.IH[1] == 0 && rec.IH[2] == 0) break;
        if (!CHECK_ACCESS(st, rec.IH, L)) continue;
        text.clear();
        if (!format_reflection(text, st.FILES.IOUTTYPE, rec)) {
            ++c.too_large;
            continue;
        }
        if (out.write_record(text, c.IREFIN) != kReadOk) {
            finish(line_message("  ERROR WRITING OUTPUT FILE AFTER LINE ", out.failed_tag()), 1);
            c.write_failed = true;
            o.rest_of_input = remaining_records(in);
            return o;
        }
        ++c.IREFOUT;
    }
    if (out.flush() != kReadOk) {
        finish(line_message("  ERROR WRITING OUTPUT FILE AFTER LINE ", out.failed_tag()), 1);
        c.write_failed = true;
    } else {
        std::string m =
            line_message("PROGRAM COMPLETED: ", c.IREFIN) + line_message(" REFLECTIONS INPUT", c.IREFOUT) + " OUTPUT";
        if (c.too_large != 0) m += line_message("", c.too_large) + " TOO LARGE TO WRITE";
        finish(m, 0);
    }
    o.rest_of_input = remaining_records(in);
    return o;
}

Outcome in_blocks(RunState& st, const std::string& in_path, const std::string& out_path, const PassOptions& opt) {
    Outcome o;
    Units units;
    EXPECT_EQ(units[1].open(in_path, OpenMode::Existing), 0);
    EXPECT_EQ(units[2].open(out_path, OpenMode::Replace), 0);
    st.FILES.INUNIT = 1;
    st.FILES.IOUTUNIT = 2;
    st.FLAGS.IRUNERR = 0;
    Messages m;
    o.counts = RESTRICT_DATA(st, units, m, opt);
    units[2].close();
    o.messages = m.shown;
    o.irunerr = st.FLAGS.IRUNERR;
    o.rest_of_input = remaining_records(units[1]);
    return o;
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& what, bool input_left = true) {
    testing_support::expect_same_counts(got.counts, want.counts, what);
    EXPECT_EQ(got.messages, want.messages) << what;
    EXPECT_EQ(got.irunerr, want.irunerr) << what;
    // Where the input stands matters after a completed pass (lines after the end
    // marker) and after a read error; after a failed write nothing reads on.
    if (input_left) {
        EXPECT_EQ(got.rest_of_input, want.rest_of_input) << what;
    }
    ASSERT_EQ(got.output.size(), want.output.size()) << what;
    EXPECT_TRUE(got.output == want.output) << what;
}

void set_cell(RunState& st, int in_type, int out_type) {
    st.CELL.CELL = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 55.0f;
    st.PARAMS.UVW = {0.0f, 1.0f, 1.0f};
    st.FILES.INTYPE = in_type;
    st.FILES.IOUTTYPE = out_type;
    ASSERT_EQ(METRIC_TENSOR(st), 0);
}

// Lines of every kind the pass meets: common ones, ones only the general reader
// takes (commas, exponents, blanks inside numbers), short ones, values too large
// for the output columns, unreadable ones, blank lines and 0 0 0 (both end the
// pass), long text fields; joined by LF, CR LF, CR, CR CR LF.
std::string random_file(std::mt19937& rng, int lines, int in_type, bool with_stops) {
    const std::string long_text = "   2   3   4   12.34    5.67" + std::string(120, 'x');
    const std::string long_flist = "  2  3  4     12.34  5.67   0.00000    0" + std::string(120, 'y');
    const char* const fsq[] = {
        "  -3   2   1   46.24   39.84",
        "   1   0   4 1234.56    2.01 batch 7   ",
        "   2   2   2  -12.5     0.5",
        "   1,2,3,45.6,7.8",
        "   4   1  -2  1.5E2    3.0",
        "   1   1   1 1 2.5     3.5",
        "   3  -4   1",
        "   5   1   1 9999999.  999999.",
        "   1   2   3 16777217 0.1",
        "  -1  -1   6    0.00   -0.01",
        long_text.c_str(),
    };
    const char* const flist[] = {
        "  3  2  1     46.24  3.98   0.12345    2 rest",
        "  1  0  4   1234.56  2.01",
        " -2  2  2    -12.5   0.5   1.0         1",
        "  1,2,3,45.6,7.8",
        "  4  1 -2    1.5E2   3.0   0.0         0",
        "  5  1  199999999.  9.0",
        long_flist.c_str(),
        "  2  0  1      7.5   0.3   0.0         0   text   ",
    };
    const char* const stops[] = {"garbage here", "", "   0   0   0", "  0  0  0"};
    const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n"};
    std::string out;
    for (int i = 0; i < lines; ++i) {
        if (with_stops && rng() % 97 == 0) {
            out += stops[rng() % std::size(stops)];
        } else if (in_type == kTypeFList) {
            out += flist[rng() % std::size(flist)];
        } else {
            out += fsq[rng() % std::size(fsq)];
        }
        // Mostly one kind of line end per file, as in real files, with strays.
        out += ends[rng() % 8 == 0 ? rng() % std::size(ends) : static_cast<std::size_t>(lines % 2)];
    }
    if (rng() % 3 == 0) out += fsq[0];  // a last line without a line end
    return out;
}

TEST(BlockPass, SameAsRecordByRecordWhateverTheBlocksAndThreads) {
    testing_support::TempDir dir("zen_block_");
    std::mt19937 rng(41);
    const std::size_t block_sizes[] = {1, 37, 300, 4096, std::size_t{1} << 18};
    for (int round = 0; round < 60; ++round) {
        const int in_type = round % 3 == 0 ? kTypeFList : kTypeFSquared;
        const int out_type = round % 2 == 0 ? kTypeFSquared : kTypeFList;
        const std::string bytes = random_file(rng, 50 + static_cast<int>(rng() % 3000), in_type, round % 4 != 0);
        dir.put("in", bytes);
        RunState st;
        set_cell(st, in_type, out_type);
        Outcome want = record_by_record(st, dir / "in", dir / "want");
        want.output = dir.get("want");
        for (int threads : {1, 2}) {
            for (std::size_t block : block_sizes) {
                PassOptions opt;
                opt.threads = threads;
                opt.block_bytes = block;
                Outcome got = in_blocks(st, dir / "in", dir / "got", opt);
                got.output = dir.get("got");
                expect_same(got, want,
                            "round " + std::to_string(round) + ", " + std::to_string(threads) + " threads, blocks of " +
                                std::to_string(block));
            }
        }
    }
}

// A file that may grow only so far: the write that crosses the limit fails, as on a
// full disk. The pass stops at the same record with the same counts and message,
// and the output keeps the same whole records.
TEST(BlockPass, FailedWriteStopsAtTheSameRecord) {
    testing_support::TempDir dir("zen_block_full_");
    std::mt19937 rng(43);
    const std::string bytes = random_file(rng, 40000, kTypeFSquared, false);
    dir.put("in", bytes);
    RunState st;
    set_cell(st, kTypeFSquared, kTypeFSquared);
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before), 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    for (rlim_t limit : {rlim_t{1000}, rlim_t{300000}, rlim_t{555555}}) {
        rlimit lim = old;
        lim.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        Outcome want = record_by_record(st, dir / "in", dir / "want");
        for (int threads : {1, 2}) {
            PassOptions opt;
            opt.threads = threads;
            opt.block_bytes = 5000;
            Outcome got = in_blocks(st, dir / "in", dir / "got", opt);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
            got.output = dir.get("got");
            want.output = dir.get("want");
            EXPECT_TRUE(want.counts.write_failed) << limit;
            expect_same(got, want, "limit " + std::to_string(limit) + ", " + std::to_string(threads) + " threads",
                        false);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        }
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::sigaction(SIGXFSZ, &before, nullptr);
}

// Read system calls made by this process so far (the kernel's count in /proc/self/io);
// -1 when the system does not keep it.
std::int64_t read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::string value;
    while (io >> key >> value)
        if (key == "syscr:") {
            std::int64_t n = -1;
            std::from_chars(value.data(), value.data() + value.size(), n);
            return n;
        }
    return -1;
}

// A multi-megabyte file with old-style CR line ends (no LF anywhere), or with them in
// one half, gives the pass the same output as the same records ended by LF, on one
// thread and on two.
// Its reading stays in large reads: the pass must not go back to the file (or rescan
// the buffer) for every record when no LF is in sight. The count of read calls is
// the kernel's, so this holds however busy the machine is.
TEST(BlockPass, CrOnlyLargeFileSameAsLfInLargeReads) {
    testing_support::TempDir dir("zen_block_cr_");
    std::mt19937 rng(47);
    // Right-aligned in `width` columns; `hundredths` gives two decimals.
    auto field = [](std::string& out, int value, int width, bool hundredths) {
        char digits[16];
        char* end = std::to_chars(digits, digits + sizeof digits, hundredths ? value / 100 : value).ptr;
        if (hundredths) {
            *end++ = '.';
            *end++ = static_cast<char>('0' + value / 10 % 10);
            *end++ = static_cast<char>('0' + value % 10);
        }
        out.append(static_cast<std::size_t>(width - (end - digits)), ' ').append(digits, end);
    };
    std::string lf;
    while (lf.size() < (std::size_t{4} << 20)) {
        const int h = static_cast<int>(rng() % 41) - 20, k = static_cast<int>(rng() % 41) - 20,
                  l = static_cast<int>(rng() % 41) - 20;
        field(lf, h == 0 && k == 0 && l == 0 ? 1 : h, 4, false);
        field(lf, k, 4, false);
        field(lf, l, 4, false);
        field(lf, static_cast<int>(rng() % 1000000), 8, true);
        field(lf, static_cast<int>(rng() % 10000), 8, true);
        lf += '\n';
    }
    std::string cr = lf, crlf;
    for (char& c : cr)
        if (c == '\n') c = '\r';
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    dir.put("lf", lf);
    dir.put("cr", cr);
    dir.put("crlf", crlf);
    // Half and half: an LF after megabytes without one is still found, and the
    // file is read in blocks of lines from there on.
    const std::size_t half = lf.find('\n', lf.size() / 2) + 1;
    dir.put("cr_then_lf", cr.substr(0, half) + lf.substr(half));
    dir.put("lf_then_cr", lf.substr(0, half) + cr.substr(half));
    RunState st;
    set_cell(st, kTypeFSquared, kTypeFSquared);
    PassOptions one;
    one.threads = 1;
    Outcome want = in_blocks(st, dir / "lf", dir / "want", one);
    want.output = dir.get("want");
    ASSERT_GT(want.counts.IREFOUT, 1000);
    for (const char* name : {"cr", "crlf", "cr_then_lf", "lf_then_cr"}) {
        for (int threads : {1, 2}) {
            PassOptions opt;
            opt.threads = threads;
            const std::int64_t reads_before = read_calls();
            Outcome got = in_blocks(st, dir / name, dir / "got", opt);
            const std::int64_t reads = read_calls() - reads_before;
            got.output = dir.get("got");
            const std::string what = std::string(name) + ", " + std::to_string(threads) + " threads";
            expect_same(got, want, what);
            // A read of at least 16 KiB on average (they are 128 KiB or more).
            if (reads_before >= 0) {
                EXPECT_LE(reads, static_cast<std::int64_t>(cr.size() / (16 << 10))) << what;
            }
        }
    }
}

}  // namespace
}  // namespace zen
