// Output files replaced whole, together or not at all, and no temporary left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using zen::commit_all;
using zen::OutputFile;
using zen::OutputStatus;
using zen::RecordFile;

// The hidden names in a folder that look like our temporary files.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".zenvoral-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

struct Out {
    RecordFile file;
    OutputFile output;
};

TEST(CommitAll, EveryOutputReplacedOrNone) {
    const zen::testing_support::TempDir dir("zen_output_");
    dir.put("old.txt", "earlier\r\n");
    std::array<Out, 3> outs;
    const std::array<std::string, 3> names = {"old.txt", "new.txt", "late.txt"};
    for (std::size_t i = 0; i < outs.size(); ++i) {
        ASSERT_EQ(outs[i].output.open(dir / names[i], outs[i].file, {}, false), OutputStatus::Ok);
        ASSERT_EQ(outs[i].file.write_record("record " + std::to_string(i)), 0);
    }
    // The third name becomes a folder with something in it: its rename must fail.
    fs::create_directory(dir.path() / "late.txt");
    dir.put("late.txt/inside", "x");
    std::vector<OutputFile*> o;
    std::vector<RecordFile*> f;
    for (Out& out : outs) {
        o.push_back(&out.output);
        f.push_back(&out.file);
    }
    EXPECT_NE(commit_all(o, f), 0);
    EXPECT_TRUE(outs[2].output.failed());
    EXPECT_NE(outs[2].output.error(), 0);
    EXPECT_EQ(dir.get("old.txt"), "earlier\r\n") << "an earlier file comes back";
    EXPECT_FALSE(fs::exists(dir.path() / "new.txt")) << "a new name is removed again";
    EXPECT_TRUE(temporaries(dir.path()).empty());

    // Once the way is free, the same kind of set is replaced whole.
    fs::remove_all(dir.path() / "late.txt");
    for (std::size_t i = 0; i < outs.size(); ++i) {
        ASSERT_EQ(outs[i].output.open(dir / names[i], outs[i].file, {}, false), OutputStatus::Ok);
        ASSERT_EQ(outs[i].file.write_record("record " + std::to_string(i)), 0);
    }
    EXPECT_EQ(commit_all(o, f), 0);
    for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(dir.get(names[i]), "record " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// A temporary file dated before this program started, as a run killed earlier left it.
void put_stale(const zen::testing_support::TempDir& dir, const std::string& name) {
    dir.put(name, "left behind");
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
}

TEST(StaleTemporaries, OnlyUnheldOldOnesOfTheOutputsNameAreRemoved) {
    const zen::testing_support::TempDir dir("zen_output_");
    struct Case {
        const char* name;
        bool stale;  // dated before the program
        bool removed;
    } cases[] = {
        {".out.hkl.zenvoral-a1B2c3", true, true},
        {".out.hkl.zenvoral-a1B2c3.old", true, true},  // an earlier file's second link
        {".zenvoral-Zz09Qq", true, true},              // the short form beside a long name
        {".out.hkl.zenvoral-a1B2c", true, false},      // not mkstemp's six characters
        {".out.hkl.zenvoral-a1B2c3x", true, false},
        {".other.hkl.zenvoral-a1B2c3", true, false},  // another output's
        {"out.hkl.zenvoral-a1B2c3", true, false},     // not hidden
        {".out.hkl.zenvoral-n3w0ne", false, false},   // made while this program runs
    };
    for (const Case& c : cases) {
        if (c.stale)
            put_stale(dir, c.name);
        else
            dir.put(c.name, "recent");
    }
    // A writer that is still alive (here, this process) holds its temporary locked.
    put_stale(dir, ".out.hkl.zenvoral-h0Ld3r");
    const int held = ::open((dir / ".out.hkl.zenvoral-h0Ld3r").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    RecordFile file;
    OutputFile output;
    ASSERT_EQ(output.open(dir / "out.hkl", file, {}, false), OutputStatus::Ok);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir.path() / ".out.hkl.zenvoral-h0Ld3r")) << "a held temporary stays";
    output.discard(file);
    ::close(held);
}

TEST(StaleTemporaries, AnOpenOutputHoldsItsTemporary) {
    const zen::testing_support::TempDir dir("zen_output_");
    RecordFile first_file;
    OutputFile first;
    ASSERT_EQ(first.open(dir / "out.hkl", first_file, {}, false), OutputStatus::Ok);
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, first.temporary().c_str(), times, 0), 0);
    // A second writer of the same name, as a second run would open it.
    RecordFile second_file;
    OutputFile second;
    ASSERT_EQ(second.open(dir / "out.hkl", second_file, {}, false), OutputStatus::Ok);
    EXPECT_TRUE(fs::exists(first.temporary()));
    ASSERT_EQ(first_file.write_record("first"), 0);
    EXPECT_EQ(first.commit(first_file), 0);
    EXPECT_EQ(dir.get("out.hkl"), "first\r\n");
    second.discard(second_file);
}

TEST(SignalCleanup, TemporariesGoAndTheStatusNamesTheSignal) {
    const zen::testing_support::TempDir dir("zen_output_");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        dir.put("out.hkl", "earlier\r\n");
        const pid_t pid = ::fork();
        if (pid == 0) {
            zen::remove_temporaries_on_signals();
            std::array<Out, 2> outs;
            for (Out& o : outs)
                if (o.output.open(dir / (&o == &outs[0] ? "out.hkl" : "other.tsv"), o.file, {}, false) !=
                        OutputStatus::Ok ||
                    o.file.write_record("partial") != 0 || o.file.flush() != 0)
                    _exit(99);
            ::raise(sig);
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_TRUE(temporaries(dir.path()).empty()) << "signal " << sig;
        EXPECT_EQ(dir.get("out.hkl"), "earlier\r\n");
        EXPECT_FALSE(fs::exists(dir.path() / "other.tsv"));
    }
}

// The handler a signal has now: the default, or some other.
bool at_default(int sig) {
    struct sigaction now {};
    EXPECT_EQ(::sigaction(sig, nullptr, &now), 0);
    return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
}

extern "C" void programs_own_handler(int) {}

// Inside a program that owns its signals: only those left at their default are
// taken, they end the program by the signal itself after the temporaries went, and
// the last guard gives the default back.
TEST(SignalCleanup, GuardTakesOnlyDefaultSignalsAndEndsByThem) {
    const zen::testing_support::TempDir dir("zen_output_");
    for (const int sig : {SIGTERM, SIGHUP}) {
        dir.put("out.hkl", "earlier\r\n");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGINT, programs_own_handler);
            {
                const zen::TemporariesRemovedOnSignals outer;
                { const zen::TemporariesRemovedOnSignals inner; }
                // The inner guard's end gives nothing back while the outer lives.
                struct sigaction own {};
                ::sigaction(SIGINT, nullptr, &own);
                if (at_default(SIGTERM) || at_default(SIGHUP) || own.sa_handler != programs_own_handler) _exit(97);
            }
            if (!at_default(SIGTERM) || !at_default(SIGHUP)) _exit(96);
            const zen::TemporariesRemovedOnSignals guard;
            Out o;
            if (o.output.open(dir / "out.hkl", o.file, {}, false) != OutputStatus::Ok ||
                o.file.write_record("partial") != 0 || o.file.flush() != 0)
                _exit(99);
            ::raise(sig);
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", exit status "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(temporaries(dir.path()).empty()) << "signal " << sig;
        EXPECT_EQ(dir.get("out.hkl"), "earlier\r\n");
    }
}

// A handler the program installs while a guard lives stays after the guard.
TEST(SignalCleanup, GuardLeavesAHandlerInstalledMeanwhile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        {
            const zen::TemporariesRemovedOnSignals guard;
            ::signal(SIGTERM, programs_own_handler);
        }
        struct sigaction now {};
        ::sigaction(SIGTERM, nullptr, &now);
        _exit(now.sa_handler == programs_own_handler && !at_default(SIGTERM) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
