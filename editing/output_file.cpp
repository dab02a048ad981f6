#include "editing/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

}  // namespace

OutputFile::~OutputFile() { remove_temporary(); }

void OutputFile::remove_temporary() {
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
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string dir = canonical(folder);
        if (!dir.empty() && base != "." && base != "..") target_ = (dir == "/" ? "" : dir) + "/" + base;
        mode = new_file_mode();
    }
    if (target_.empty()) return OutputStatus::CannotCreate;

    // The temporary file: hidden, beside the output, so that the rename stays within
    // one file system. A long name falls back to a short one.
    const std::size_t slash = target_.find_last_of('/');
    const std::string dir = target_.substr(0, slash + 1);
    const std::string base = target_.substr(slash + 1);
    std::string name = dir + "." + base + ".zenvoral-XXXXXX";
    if (base.size() > NAME_MAX - 24) name = dir + ".zenvoral-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        target_.clear();
        return OutputStatus::CannotCreate;
    }
    temp_.assign(buf.data());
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
    if (stream_) {
        stream_ = false;
        stream_id_.reset();
        return file.close();
    }
    if (temp_.empty()) return kReadFailed;
    const int synced = file.sync();
    const int closed = file.close();
    if (synced != kReadOk || closed != kReadOk || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        remove_temporary();
        return kReadFailed;
    }
    temp_.clear();
    return kReadOk;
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
