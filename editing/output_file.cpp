// Output files written to a temporary beside their target and renamed over it on commit;
// the temporaries removed on a signal, and stale ones from an earlier run.
#include "editing/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string_view>
#include <vector>

#include "editing/status.hpp"

namespace zen {
namespace {

FileId id_of(const struct stat& sb) {
    return FileId{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
}

bool kept(const FileId& id, std::span<const FileId> keep) {
    return std::find(keep.begin(), keep.end(), id) != keep.end();
}

// The canonical path of an existing name (links followed); empty when none.
std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string s(resolved);
    std::free(resolved);
    return s;
}

// The permission bits a new file of this process gets: 0666 less the umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The names of the temporary files that exist now, where a signal handler can read
// them: a fixed table, each slot free (0), being written (1) or holding a name (2).
// A program with more temporaries at once than slots still works; those beyond the
// table are left to the next run's removal of stale temporaries.
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
constexpr int kTemporarySlots = 64;
TemporarySlot g_temporaries[kTemporarySlots];

int register_temporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        if (!g_temporaries[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) continue;
        std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
        g_temporaries[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot < 0) return;
    g_temporaries[slot].state.store(1, std::memory_order_release);
    g_temporaries[slot].state.store(0, std::memory_order_release);
}

// Async-signal-safe: unlink and _exit only.
extern "C" void remove_temporaries_and_exit(int signal_number) {
    for (TemporarySlot& slot : g_temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    ::_exit(128 + signal_number);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: unlink, then the signal again with its default action. The
// handler is installed with SA_RESETHAND, so the disposition is the default already;
// the signal raised here is blocked until the handler returns, and then ends the
// program as it would have without the handler (killed by that signal).
extern "C" void remove_temporaries_and_reraise(int signal_number) {
    for (TemporarySlot& slot : g_temporaries)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    ::raise(signal_number);
}

// The guards alive, and what each signal's disposition was before the first.
std::mutex g_guard_mutex;
int g_guards = 0;
struct Taken {
    int signal_number;
    bool taken;  // its disposition was the default, and the handler replaced it
};
Taken g_taken[std::size(kCleanupSignals)];

bool is_default(const struct sigaction& sa) { return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_DFL; }

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while the renames of a commit
// run, so that a signal cannot leave some outputs replaced and others not.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_{};
};

// When this program started: a temporary older than that, that no process holds
// locked, was left by a run that ended without cleaning up.
const std::time_t g_program_start = std::time(nullptr);

// True for "<prefix>" followed by mkstemp's six letters or digits, and optionally
// ".old" (the second link of an earlier file kept during a commit of several outputs).
bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = name.substr(prefix.size());
    for (std::size_t i = 0; i < 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
    rest.remove_prefix(6);
    return rest.empty() || rest == ".old";
}

// Removes from folder `dir` (with its trailing slash) the temporaries of the output
// named `base` that an earlier run left behind: regular files of this user, older
// than this program, that no living writer holds locked.
void remove_stale_temporaries(const std::string& dir, const std::string& base) {
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) return;
    const int dfd = ::dirfd(folder);
    const std::string own = "." + base + ".zenvoral-";
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (!is_temporary_name(name, own) && !is_temporary_name(name, ".zenvoral-")) continue;
        struct stat sb {};
        if (::fstatat(dfd, entry->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode) ||
            sb.st_uid != ::geteuid() || sb.st_mtime >= g_program_start)
            continue;
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_ino == sb.st_ino &&
            held.st_dev == sb.st_dev)
            ::unlinkat(dfd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(folder);
}

}  // namespace

void remove_temporaries_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_exit;
    sigemptyset(&sa.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kCleanupSignals) ::sigaction(s, &sa, nullptr);
}

TemporariesRemovedOnSignals::TemporariesRemovedOnSignals() {
    const std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (g_guards++ != 0) return;
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_reraise;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&sa.sa_mask, s);
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
        const int s = kCleanupSignals[i];
        g_taken[i] = {s, false};
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) != 0 || !is_default(now)) continue;
        g_taken[i].taken = ::sigaction(s, &sa, nullptr) == 0;
    }
}

TemporariesRemovedOnSignals::~TemporariesRemovedOnSignals() {
    const std::lock_guard<std::mutex> lock(g_guard_mutex);
    if (--g_guards != 0) return;
    struct sigaction back {};
    back.sa_handler = SIG_DFL;
    sigemptyset(&back.sa_mask);
    for (Taken& t : g_taken) {
        if (!t.taken) continue;
        t.taken = false;
        // Only the handler installed here is taken back: one the program installed
        // since stays.
        struct sigaction now {};
        if (::sigaction(t.signal_number, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
            now.sa_handler == remove_temporaries_and_reraise)
            ::sigaction(t.signal_number, &back, nullptr);
    }
}

namespace {

// The full name of a new output file: its folder's canonical name and its own name;
// empty when the folder does not exist or the name is "." or "..".
std::string new_file_target(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string dir = canonical(folder);
    if (!dir.empty() && base != "." && base != "..") return (dir == "/" ? "" : dir) + "/" + base;
    return {};
}

// The temporary file of the output `target`: hidden, beside it, so that the rename
// stays within one file system (a long name falls back to a short one), once the
// stale temporaries of that name are removed. Its name goes to `temp` and its slot
// of the signal handlers' table to `slot`; its descriptor, or -1.
int make_temporary(const std::string& target, std::string& temp, int& slot) {
    const std::size_t slash = target.find_last_of('/');
    const std::string dir = target.substr(0, slash + 1);
    const std::string base = target.substr(slash + 1);
    std::string name = dir + "." + base + ".zenvoral-XXXXXX";
    if (base.size() > NAME_MAX - 24) name = dir + ".zenvoral-XXXXXX";
    remove_stale_temporaries(dir, base);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    // No signal between the file's making and its name's registration.
    const SignalsHeld held;
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) {
        temp.assign(buf.data());
        slot = register_temporary(temp);
    }
    return fd;
}

}  // namespace

OutputFile::~OutputFile() { remove_temporary(); }

void OutputFile::remove_temporary() {
    unregister_temporary(temp_slot_);
    temp_slot_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

OutputStatus OutputFile::open(const std::string& path, RecordFile& file, std::span<const FileId> keep,
                              bool wait_for_reader) {
    discard(file);
    target_.clear();
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') return OutputStatus::CannotCreate;

    // Opened write-only and without truncation: nothing changes in an existing
    // file, and its identity is that of the file itself, whatever name reached it.
    // O_NONBLOCK keeps a pipe without a reader from blocking here.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        if (!wait_for_reader) return OutputStatus::NoReader;
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);  // waits for a reader
    }
    mode_t mode = 0;
    if (fd >= 0) {
        struct stat sb {};
        if (::fstat(fd, &sb) != 0) {
            ::close(fd);
            return OutputStatus::CannotCreate;
        }
        if (kept(id_of(sb), keep)) {
            ::close(fd);
            return OutputStatus::Protected;
        }
        if (!S_ISREG(sb.st_mode)) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            if (file.open_descriptor(fd, true) != kReadOk) return OutputStatus::CannotCreate;
            stream_ = true;
            stream_id_ = id_of(sb);
            target_ = path;
            return OutputStatus::Ok;
        }
        ::close(fd);
        mode = static_cast<mode_t>(sb.st_mode & 07777);
        target_ = canonical(path);
    } else if (errno == ENOENT) {
        // A new name: its folder must exist. A dangling symbolic link is refused
        // rather than replaced by a file of its own name.
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) return OutputStatus::CannotCreate;
        target_ = new_file_target(path);
        mode = new_file_mode();
    }
    if (target_.empty()) return OutputStatus::CannotCreate;

    fd = make_temporary(target_, temp_, temp_slot_);
    if (fd < 0) {
        target_.clear();
        return OutputStatus::CannotCreate;
    }
    // Held while this writer lives: a later run does not take it for a stale one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The records' file gets the permissions of the file it replaces, or of a new one.
    if (::fchmod(fd, mode) != 0 || file.open_descriptor(fd, true) != kReadOk) {
        if (file.is_open()) file.close();
        remove_temporary();
        target_.clear();
        return OutputStatus::CannotCreate;
    }
    return OutputStatus::Ok;
}

OutputStatus OutputFile::open_stream(int fd, RecordFile& file, std::span<const FileId> keep) {
    discard(file);
    target_.clear();
    struct stat sb {};
    if (fd < 0 || ::fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode)) {
        if (fd >= 0) ::close(fd);
        return OutputStatus::CannotCreate;
    }
    if (kept(id_of(sb), keep)) {
        ::close(fd);
        return OutputStatus::Protected;
    }
    if (file.open_descriptor(fd, true, true) != kReadOk) return OutputStatus::CannotCreate;
    stream_ = true;
    stream_id_ = id_of(sb);
    return OutputStatus::Ok;
}

int OutputFile::commit(RecordFile& file) {
    OutputFile* outputs[] = {this};
    RecordFile* files[] = {&file};
    return commit_all(outputs, files);
}

int commit_all(std::span<OutputFile* const> outputs, std::span<RecordFile* const> files) {
    const std::size_t n = outputs.size();
    const auto give_up = [&](std::size_t failed, int error) {
        outputs[failed]->error_ = error;
        outputs[failed]->failed_ = true;
        for (std::size_t i = 0; i < n; ++i) outputs[i]->discard(*files[i]);
        return kWriteFailed;
    };
    for (std::size_t i = 0; i < n; ++i) {
        outputs[i]->error_ = 0;
        outputs[i]->failed_ = false;
    }
    // Every output's bytes reach their file, and its disk, before any name changes.
    for (std::size_t i = 0; i < n; ++i) {
        OutputFile& o = *outputs[i];
        if (!o.stream_ && o.temp_.empty()) return give_up(i, 0);
        if ((o.stream_ ? files[i]->flush() : files[i]->sync()) != kReadOk) return give_up(i, 0);
    }
    const SignalsHeld held;
    // With several files to replace, each earlier file gets a second link, the way
    // back should a later rename fail. Those that cannot be linked go last.
    struct Step {
        std::size_t index;
        std::string backup;  // the earlier file's second name; empty when none
        bool was_new;        // no file of that name before
    };
    std::vector<Step> steps;
    std::size_t replacing = 0;
    for (std::size_t i = 0; i < n; ++i) replacing += outputs[i]->stream_ ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const OutputFile& o = *outputs[i];
        if (o.stream_) continue;
        Step step{i, {}, false};
        struct stat sb {};
        step.was_new = ::lstat(o.target_.c_str(), &sb) != 0 && errno == ENOENT;
        if (replacing > 1 && !step.was_new) {
            step.backup = o.temp_ + ".old";
            if (::link(o.target_.c_str(), step.backup.c_str()) != 0) step.backup.clear();
        }
        steps.push_back(std::move(step));
    }
    std::stable_partition(steps.begin(), steps.end(), [](const Step& s) { return s.was_new || !s.backup.empty(); });
    for (std::size_t k = 0; k < steps.size(); ++k) {
        OutputFile& o = *outputs[steps[k].index];
        if (::rename(o.temp_.c_str(), o.target_.c_str()) == 0) continue;
        const int error = errno;
        // Back to where the command started, last rename first.
        for (std::size_t j = k; j-- > 0;) {
            const OutputFile& done = *outputs[steps[j].index];
            if (!steps[j].backup.empty())
                ::rename(steps[j].backup.c_str(), done.target_.c_str());
            else if (steps[j].was_new)
                ::unlink(done.target_.c_str());
        }
        for (const Step& s : steps)
            if (!s.backup.empty()) ::unlink(s.backup.c_str());
        return give_up(steps[k].index, error);
    }
    for (const Step& s : steps)
        if (!s.backup.empty()) ::unlink(s.backup.c_str());
    // Renamed: the temporaries are the outputs now. Closing releases their locks.
    int status = kReadOk;
    for (std::size_t i = 0; i < n; ++i) {
        OutputFile& o = *outputs[i];
        unregister_temporary(o.temp_slot_);
        o.temp_slot_ = -1;
        o.temp_.clear();
        o.stream_ = false;
        o.stream_id_.reset();
        if (files[i]->close() != kReadOk) {
            o.error_ = errno;
            o.failed_ = true;
            status = kWriteFailed;
        }
    }
    return status;
}

void OutputFile::discard(RecordFile& file) {
    file.close();
    remove_temporary();
    stream_ = false;
    stream_id_.reset();
}

bool OutputFile::reaches(const FileId& id) const {
    if (stream_) return stream_id_ == id;
    return !target_.empty() && file_id(target_) == id;
}

std::optional<std::uint64_t> OutputFile::free_bytes() const {
    struct statvfs vfs {};
    if (stream_ || temp_.empty() || ::statvfs(temp_.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace zen
