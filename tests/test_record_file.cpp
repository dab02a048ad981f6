// Record files: line ends, positions, the three ways of opening, write failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editing/fields.hpp"
#include "editing/line_ends.hpp"
#include "editing/record_file.hpp"
#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;

class RecordFileTest : public testing::Test {
protected:
    std::string path(const char* name) const { return tmp_ / name; }
    void put(const std::string& p, const std::string& bytes) const { std::ofstream(p, std::ios::binary) << bytes; }
    static std::string get(const std::string& p) { return testing_support::slurp(p); }
    static std::vector<std::string> records(RecordFile& f) {
        std::vector<std::string> out;
        std::string_view rec;
        int s;
        while ((s = f.next_record(rec)) == kReadOk) out.emplace_back(rec);
        EXPECT_EQ(s, kReadEnd);
        return out;
    }
    testing_support::TempDir tmp_{"zen_rf_"};
    const fs::path& dir_ = tmp_.path();
};

// The splitter that takes sixteen bytes at a time finds the line end the byte-by-byte
// one finds, from every start, in text dense with the control characters next to LF
// and CR (the byte-by-byte one is the whole of it where SSE2 is missing); and a line
// end is LF, or a run of CRs with an optional LF.
TEST(LineEnds, SixteenBytesAtATimeFindWhatOneAtATimeFinds) {
    std::mt19937 random(20261214);
    const char alphabet[] = {'\n', '\r', '\t', '\x0b', '\x0c', '\x0e', '\x00', '1', ' ', '-', '\xff'};
    for (const int density : {2, 8, 40, 200}) {
        std::string text(600, ' ');
        for (char& c : text) {
            const auto pick = random() % static_cast<unsigned>(density);
            c = pick < std::size(alphabet) ? alphabet[pick] : static_cast<char>('a' + pick % 26);
        }
        for (std::size_t from = 0; from <= text.size(); ++from)
            for (const std::size_t size : {text.size(), text.size() - 7, from + 16, from + 17, from})
                if (size >= from && size <= text.size()) {
                    ASSERT_EQ(line_end(text.data(), from, size), line_end_scalar(text.data(), from, size))
                        << "density " << density << ", from " << from << ", size " << size;
                }
    }
    const struct {
        std::string text;
        std::size_t past;
    } ends[] = {{"\nx", 1}, {"\r\nx", 2}, {"\rx", 1}, {"\r\r\nx", 3}, {"\r\r", 2}, {"\n\nx", 1}, {"\r\n\n", 2}};
    for (const auto& e : ends) EXPECT_EQ(past_line_end(e.text.data(), 0, e.text.size()), e.past) << e.text.size();
}

TEST_F(RecordFileTest, LineEndsOnReading) {
    struct {
        const char* bytes;
        std::size_t size;
        std::vector<std::string> expect;
    } cases[] = {
        {"a\nb\n", 4, {"a", "b"}},
        {"a\r\nb\r\n", 6, {"a", "b"}},
        {"a\r\nb", 4, {"a", "b"}},                    // last line without a line end
        {"a\r\r\nb\rc\n", 8, {"a", "b", "c"}},        // a run of CRs and an LF is one line end
        {"a\rb\rc", 5, {"a", "b", "c"}},              // CR-only line ends
        {"a\r\rb\r\n\nc\r", 9, {"a", "b", "", "c"}},  // an LF after the line end is an empty line
        {"\r\n\r", 3, {"", ""}},
        {"", 0, {}},
        {"\n\n", 2, {"", ""}},
        {"x\0y\n", 4, {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        put(path("in"), std::string(c.bytes, c.size));
        RecordFile f;
        ASSERT_EQ(f.open(path("in"), OpenMode::Existing), 0);
        EXPECT_EQ(records(f), c.expect) << testing::PrintToString(std::string(c.bytes, c.size));
    }
}

TEST_F(RecordFileTest, VeryLongRecordAcrossBuffers) {
    const std::string big(10 * 1024 * 1024 + 7, 'q');
    put(path("in"), "first\r\n" + big + "\r\nlast");
    RecordFile f;
    ASSERT_EQ(f.open(path("in"), OpenMode::Existing), 0);
    const auto recs = records(f);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], "first");
    EXPECT_EQ(recs[1], big);
    EXPECT_EQ(recs[2], "last");
}

// A line end split between two reads (a CR as the last byte of one buffer, the
// LF or further CRs at the start of the next) is still one line end.
TEST_F(RecordFileTest, LineEndAcrossBufferBoundaries) {
    for (const char* tail : {"\r\n", "\r\r\n", "\r", "\r\r"}) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            // The first record fills the first read of 256 KiB up to `shift` bytes short.
            const std::string first((1u << 18) - 1 - shift, 'a');
            put(path("in"), first + tail + "b\r\nc");
            RecordFile f;
            ASSERT_EQ(f.open(path("in"), OpenMode::Existing), 0);
            const auto recs = records(f);
            ASSERT_EQ(recs.size(), 3u) << testing::PrintToString(tail) << " shift " << shift;
            EXPECT_EQ(recs[0], first);
            EXPECT_EQ(recs[1], "b");
            EXPECT_EQ(recs[2], "c");
        }
    }
}

// A record longer than 16 MiB is a read error, also at the end of the file; one
// of exactly 16 MiB is read. The records before it are read as usual.
TEST_F(RecordFileTest, RecordLongerThanTheLimitIsAReadError) {
    const std::size_t kLimit = std::size_t{16} << 20;  // 16 MiB
    const std::string limit(kLimit, 'q');
    for (const std::string& tail : {std::string("\n"), std::string("q\nnext\n"), std::string("q")}) {
        put(path("in"), "first\n" + limit + tail);
        RecordFile f;
        ASSERT_EQ(f.open(path("in"), OpenMode::Existing), 0);
        std::string_view rec;
        ASSERT_EQ(f.next_record(rec), kReadOk);
        EXPECT_EQ(rec, "first");
        if (tail == "\n") {
            ASSERT_EQ(f.next_record(rec), kReadOk);
            EXPECT_EQ(rec.size(), kLimit);
            EXPECT_EQ(f.next_record(rec), kReadEnd);
        } else {
            EXPECT_GT(f.next_record(rec), 0) << "a record of 16 MiB + 1";
        }
    }
}

// A source that never ends a line (/dev/zero) gives a read error in bounded memory:
// the child has 200 MB of address space and must not run out of it.
TEST_F(RecordFileTest, EndlessLineFailsInBoundedMemory) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space (the batch command's "
                    "/dev/zero test covers the reading there)";
#endif
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit lim{200u << 20, 200u << 20};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) _exit(10);
        RecordFile f;
        if (f.open("/dev/zero", OpenMode::Existing) != 0) _exit(11);
        std::string_view rec;
        _exit(f.next_record(rec) > 0 ? 0 : 12);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal (out of memory?)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecordFileTest, WritesEndInCrLfAndRewindReplacesTheContent) {
    RecordFile f;
    ASSERT_EQ(f.open(path("out"), OpenMode::Replace), 0);
    EXPECT_EQ(f.write_record("one"), 0);
    EXPECT_EQ(f.write_record(""), 0);
    EXPECT_EQ(f.write_record("three"), 0);
    EXPECT_EQ(f.rewind(), 0);
    EXPECT_EQ(records(f), (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(f.rewind(), 0);
    EXPECT_EQ(f.write_record("new"), 0);
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(get(path("out")), "new\r\n") << "a write makes its record the last of the file";
    EXPECT_EQ(f.close(), 0) << "closing a closed handle does nothing";
}

TEST_F(RecordFileTest, WriteAfterReadingCutsTheRest) {
    put(path("s"), "l1\r\nl2\r\nl3\r\nl4\r\n");
    RecordFile f;
    ASSERT_EQ(f.open(path("s"), OpenMode::ReadWrite), 0);
    std::string_view rec;
    ASSERT_EQ(f.next_record(rec), 0);
    ASSERT_EQ(f.next_record(rec), 0);
    EXPECT_EQ(rec, "l2");
    ASSERT_EQ(f.write_record("X"), 0);
    EXPECT_EQ(f.next_record(rec), kReadEnd);
    f.close();
    EXPECT_EQ(get(path("s")), "l1\r\nl2\r\nX\r\n");
}

TEST_F(RecordFileTest, OpenModes) {
    RecordFile f;
    EXPECT_GT(f.open(path("missing"), OpenMode::Existing), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_GT(f.open(path("missing"), OpenMode::ReadWrite), 0);
    EXPECT_GT(f.open(dir_.string(), OpenMode::Existing), 0) << "a folder is not a record file";

    put(path("old"), "content\r\n");
    ASSERT_EQ(f.open(path("old"), OpenMode::Replace), 0);
    f.close();
    EXPECT_EQ(get(path("old")), "") << "replacing empties an existing file at once";

    EXPECT_GT(f.open((dir_ / "no" / "such" / "dir").string(), OpenMode::Replace), 0);
}

// Opening for reading and writing falls back to reading only. Root may write any
// file, so under root the check runs in a child that has given up its rights.
TEST_F(RecordFileTest, ReadOnlyFileOpensForReadingAndWritesFail) {
    put(path("ro"), "a\r\n");
    fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    auto check = [&]() -> int {
        RecordFile f;
        if (f.open(path("ro"), OpenMode::ReadWrite) != 0) return 1;
        std::string_view rec;
        if (f.next_record(rec) != 0 || rec != "a") return 2;
        f.rewind();
        if (f.write_record("b") <= 0) return 3;
        f.close();
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
    } else {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
            _exit(check());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open failed, 2 read failed, 3 write succeeded, 10 no rights to drop";
    }
    EXPECT_EQ(get(path("ro")), "a\r\n");
}

// Each failure says which operation failed: opening, reading or writing.
TEST_F(RecordFileTest, FailuresNameTheOperationThatFailed) {
    put(path("old"), "a\r\n");
    const struct {
        const char* name;
        std::function<int(RecordFile&)> act;
        int status;
    } rows[] = {
        {"missing file for reading", [&](RecordFile& f) { return f.open(path("missing"), OpenMode::Existing); },
         kOpenFailed},
        {"missing file for reading and writing",
         [&](RecordFile& f) { return f.open(path("missing"), OpenMode::ReadWrite); }, kOpenFailed},
        {"folder", [&](RecordFile& f) { return f.open(dir_.string(), OpenMode::Existing); }, kOpenFailed},
        {"new file in no folder",
         [&](RecordFile& f) { return f.open((dir_ / "no" / "dir" / "x").string(), OpenMode::Replace); }, kOpenFailed},
        {"name with a NUL", [&](RecordFile& f) { return f.open(std::string("a\0b", 3), OpenMode::Replace); },
         kOpenFailed},
        {"reading a closed handle",
         [](RecordFile& f) {
             std::string_view rec;
             return f.next_record(rec);
         },
         kReadFailed},
        {"writing a file opened for reading",
         [&](RecordFile& f) {
             EXPECT_EQ(f.open(path("old"), OpenMode::Existing), 0);
             return f.write_record("b");
         },
         kWriteFailed},
        {"flushing to a full device",
         [](RecordFile& f) {
             EXPECT_EQ(f.open("/dev/full", OpenMode::Replace), 0);
             EXPECT_EQ(f.write_record("first"), 0);
             return f.flush();
         },
         kWriteFailed},
        {"closing after a failed write",
         [](RecordFile& f) {
             EXPECT_EQ(f.open("/dev/full", OpenMode::Replace), 0);
             EXPECT_EQ(f.write_record("first"), 0);
             return f.close();
         },
         kWriteFailed},
    };
    for (const auto& row : rows) {
        RecordFile f;
        EXPECT_EQ(row.act(f), row.status) << row.name;
    }
    EXPECT_EQ(get(path("old")), "a\r\n");
}

// A handle outside the program's handles reaches no file: not another handle's
// (once 9 and -7 were handle 1 again), and none it would create.
TEST_F(RecordFileTest, UnitsRefuseAHandleOutsideTheirRange) {
    put(path("in"), "first\r\nsecond\r\n");
    Units units;
    ASSERT_EQ(units[1].open(path("in"), OpenMode::Existing), 0);
    for (const int handle : {Units::kCount, Units::kCount + 1, -1, -7, 1000000}) {
        SCOPED_TRACE(handle);
        std::string_view rec;
        EXPECT_GT(units[handle].next_record(rec), 0);
        EXPECT_GT(units[handle].write_record("x"), 0);
        EXPECT_EQ(units[handle].open(path("created"), OpenMode::Replace), kOpenFailed);
        EXPECT_FALSE(units[handle].is_open());
        EXPECT_FALSE(fs::exists(path("created")));
    }
    std::string_view rec;
    ASSERT_EQ(units[1].next_record(rec), kReadOk);
    EXPECT_EQ(rec, "first") << "handle 1 is untouched";
    EXPECT_EQ(get(path("in")), "first\r\nsecond\r\n");
}

TEST(RecordFileFailure, FullDeviceNamesTheFirstLostRecord) {
    RecordFile f;
    ASSERT_EQ(f.open("/dev/full", OpenMode::Replace), 0);
    // Buffered: the failure shows at the flush, with the tag of the first record lost.
    EXPECT_EQ(f.write_record("first", 11), 0);
    EXPECT_EQ(f.write_record("second", 12), 0);
    EXPECT_GT(f.flush(), 0);
    EXPECT_EQ(f.failed_tag(), 11);
    EXPECT_GT(f.write_record("third", 13), 0) << "a failed file stays failed";
    EXPECT_EQ(f.failed_tag(), 11);
    EXPECT_GT(f.close(), 0);
}

TEST(NameFromText, EndsAtLastNonBlankOrNul) {
    EXPECT_EQ(name_from_text("data.hkl      "), "data.hkl");
    EXPECT_EQ(name_from_text(std::string("a b\0zz   ", 9)), "a b");
    EXPECT_EQ(name_from_text("     "), "");
}

}  // namespace
}  // namespace zen
