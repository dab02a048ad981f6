// Record files on POSIX descriptors: buffered reading of lines, writing of CR LF
// records, temporaries and spooling of a stream.
#include "editing/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "editing/line_ends.hpp"
#include "editing/status.hpp"

namespace zen {
namespace {

constexpr std::size_t kReadChunk = 1 << 18;
constexpr std::size_t kWriteChunk = 1 << 18;

// An unnamed file for reading and writing under TMPDIR (or /tmp): it goes with its
// last descriptor, also when the program is killed. Where the file system has no
// unnamed files, a named one is removed at once.
int unnamed_temporary() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/zenvoral-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

RecordFile::~RecordFile() { close(); }

int RecordFile::open(const std::string& path, OpenMode mode) {
    close();
    if (never_opens_ || path.empty() || path.find('\0') != std::string::npos) return kOpenFailed;
    int fd = -1;
    bool writable = false;
    switch (mode) {
    case OpenMode::Existing: fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
    case OpenMode::Replace:
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        writable = fd >= 0;
        break;
    case OpenMode::ReadWrite:
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        writable = fd >= 0;
        if (fd < 0 && errno != ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    }
    if (fd < 0) return kOpenFailed;
    return open_descriptor(fd, writable);
}

int RecordFile::open_descriptor(int fd, bool writable, bool stream) {
    close();
    struct stat sb {};
    if (fd < 0) return kOpenFailed;
    if (never_opens_) {
        ::close(fd);
        return kOpenFailed;
    }
    if (::fstat(fd, &sb) != 0 || S_ISDIR(sb.st_mode)) {
        ::close(fd);
        return kOpenFailed;
    }
    fd_ = fd;
    regular_ = S_ISREG(sb.st_mode) && !stream;
    writable_ = writable;
    write_failed_ = false;
    failed_tag_ = 0;
    rbuf_.resize(kReadChunk);
    rpos_ = rend_ = 0;
    no_lf_to_ = 0;
    rbase_ = 0;
    eof_ = false;
    skip_line_end_ = false;
    writing_ = false;
    wbase_ = 0;
    wbuf_.clear();
    pending_.clear();
    return kReadOk;
}

int RecordFile::close() {
    if (fd_ < 0) return kReadOk;
    const int status = flush();
    const int rc = ::close(fd_);
    fd_ = -1;
    wbuf_.clear();
    pending_.clear();
    writing_ = false;
    return status != kReadOk ? status : (rc != 0 ? kWriteFailed : kReadOk);
}

int RecordFile::open_temporary() {
    close();
    if (never_opens_) return kOpenFailed;
    const int fd = unnamed_temporary();
    if (fd < 0) return kOpenFailed;
    return open_descriptor(fd, true);
}

int RecordFile::spool(const std::function<bool(std::string_view)>& last) {
    if (fd_ < 0) return kReadFailed;
    if (regular_) return kReadOk;
    const int tmp = unnamed_temporary();
    if (tmp < 0) return kWriteFailed;
    // Record by record, each followed by LF: the copy gives the records the stream
    // gives. A record the stream cannot give (an I/O error, a line beyond kMaxRecord)
    // becomes a line that no numeric field reads, so that its reader fails where it
    // would have failed on the stream, without reading the rest of the stream.
    std::string out;
    bool written = true;
    std::string_view record;
    for (;;) {
        const int s = next_record(record);
        if (s == kReadEnd) break;
        if (s != kReadOk) {
            out += "?\n";
            break;
        }
        out.append(record);
        out += '\n';
        const bool stop = last && last(record);
        if (out.size() >= kWriteChunk || stop) {
            written = written && write_all(tmp, out.data(), out.size());
            out.clear();
        }
        if (!written || stop) break;
    }
    written = written && write_all(tmp, out.data(), out.size());
    if (!written || ::lseek(tmp, 0, SEEK_SET) != 0) {
        ::close(tmp);
        close();
        return kWriteFailed;
    }
    return open_descriptor(tmp, false) == kReadOk ? kReadOk : kWriteFailed;
}

int RecordFile::rewind() {
    if (fd_ < 0) return kReadOk;
    const int status = flush();
    writing_ = false;
    rpos_ = rend_ = 0;
    no_lf_to_ = 0;
    rbase_ = 0;
    eof_ = false;
    skip_line_end_ = false;
    if (regular_) ::lseek(fd_, 0, SEEK_SET);
    return status;
}

int RecordFile::empty() {
    if (fd_ < 0) return kReadOk;
    // Records still buffered belong to the content being thrown away.
    wbuf_.clear();
    pending_.clear();
    rewind();
    write_failed_ = false;
    failed_tag_ = 0;
    if (regular_ && ::ftruncate(fd_, 0) != 0) return kWriteFailed;
    return kReadOk;
}

std::optional<FileId> RecordFile::id() const {
    struct stat sb {};
    if (fd_ < 0 || ::fstat(fd_, &sb) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
}

int RecordFile::sync() {
    if (fd_ < 0) return kReadOk;
    if (flush() != kReadOk) return kWriteFailed;
    if (regular_ && ::fsync(fd_) != 0) return kWriteFailed;
    return kReadOk;
}

std::optional<FileId> file_id(const std::string& path) {
    struct stat sb {};
    if (path.empty() || ::stat(path.c_str(), &sb) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
}

bool RecordFile::is_file(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat open_file {
    }, named{};
    if (::fstat(fd_, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int RecordFile::fill() {
    // Keep the unread part of the buffer, then read more behind it.
    if (rpos_ > 0) {
        std::memmove(rbuf_.data(), rbuf_.data() + rpos_, rend_ - rpos_);
        rbase_ += static_cast<std::int64_t>(rpos_);
        rend_ -= rpos_;
        rpos_ = 0;
    }
    // The buffer grows for a long record, but never beyond what shows that a
    // record is longer than kMaxRecord.
    if (rend_ == rbuf_.size()) rbuf_.resize(std::min(rbuf_.size() * 2, kMaxRecord + 2));
    return read_more();
}

int RecordFile::read_more() {
    for (;;) {
        const ssize_t got = ::read(fd_, rbuf_.data() + rend_, rbuf_.size() - rend_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kReadFailed;
        if (got == 0) eof_ = true;
        rend_ += static_cast<std::size_t>(got);
        return kReadOk;
    }
}

int RecordFile::skip_line_end_rest() {
    // The record before ended at a CR: further CRs and one LF belong to that line end.
    while (skip_line_end_) {
        while (rpos_ < rend_ && rbuf_[rpos_] == '\r') ++rpos_;
        if (rpos_ < rend_) {
            if (rbuf_[rpos_] == '\n') ++rpos_;
            skip_line_end_ = false;
        } else if (eof_) {
            skip_line_end_ = false;
        } else if (const int status = fill(); status != kReadOk) {
            return status;
        }
    }
    return kReadOk;
}

int RecordFile::begin_reading() {
    if (fd_ < 0) return kReadFailed;
    if (writing_) {
        // Writing made the last record written the end of the file.
        if (flush() != kReadOk) return kWriteFailed;
        writing_ = false;
        rbase_ = wbase_;
        rpos_ = rend_ = 0;
        no_lf_to_ = 0;
        eof_ = true;
        skip_line_end_ = false;
    }
    return skip_line_end_rest();
}

int RecordFile::read_lines(std::string& block, std::size_t most) {
    if (const int status = begin_reading(); status != kReadOk) return status;
    for (int attempt = 0;; ++attempt) {
        const std::size_t avail = rend_ - rpos_;
        const char* const from = rbuf_.data() + rpos_;
        // The first `known` bytes were searched by an earlier call and hold no LF: only
        // the bytes behind them are searched, so that a file without LFs (old CR line
        // ends), which comes here after each record, is searched once in all.
        const std::int64_t ahead = no_lf_to_ - position();
        const std::size_t known = ahead <= 0 ? 0 : std::min(static_cast<std::size_t>(ahead), avail);
        // Up to the last LF buffered within `most` bytes, else up to the first one.
        const std::size_t within = std::min(avail, most);
        std::size_t n = 0;
        if (known < within) {
            if (const void* lf = ::memrchr(from + known, '\n', within - known))
                n = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
        }
        if (n == 0 && avail > most) {
            const std::size_t start = std::max(most, known);
            if (const void* lf = std::memchr(from + start, '\n', avail - start))
                n = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
        }
        if (n > 0) {
            block.append(from, n);
            rpos_ += n;
            return kReadOk;
        }
        no_lf_to_ = rbase_ + static_cast<std::int64_t>(rend_);
        // Read once more when that can bring an LF at a cost in proportion to what is
        // read: the buffer is empty, has room behind its bytes, or its consumed front
        // is at least half of it (moving the rest to the front costs no more than
        // reading anew). A line that does not fit is next_record's, which knows how
        // long a record may be. Whether the lines come here or from next_record, they
        // are the same records.
        if (attempt > 0 || eof_ || (avail > 0 && rpos_ == 0)) return kReadOk;
        if (avail == 0 || rpos_ >= rbuf_.size() / 2) {
            if (const int status = fill(); status != kReadOk) return status;
        } else if (rend_ < rbuf_.size()) {
            if (const int status = read_more(); status != kReadOk) return status;
        } else {
            return kReadOk;
        }
    }
}

std::int64_t RecordFile::remaining() const {
    struct stat sb {};
    if (fd_ < 0 || !regular_ || writing_ || ::fstat(fd_, &sb) != 0) return -1;
    return static_cast<std::int64_t>(sb.st_size) - position();
}

int RecordFile::seek_to(std::int64_t offset) {
    if (fd_ < 0 || writing_ || offset < 0) return kReadFailed;
    if (offset >= rbase_ && offset <= rbase_ + static_cast<std::int64_t>(rend_)) {
        rpos_ = static_cast<std::size_t>(offset - rbase_);
        skip_line_end_ = false;
        no_lf_to_ = 0;
        return kReadOk;
    }
    if (!regular_ || ::lseek(fd_, offset, SEEK_SET) < 0) return kReadFailed;
    rbase_ = offset;
    rpos_ = rend_ = 0;
    no_lf_to_ = 0;
    eof_ = false;
    skip_line_end_ = false;
    return kReadOk;
}

int RecordFile::next_record(std::string_view& record) {
    if (const int status = begin_reading(); status != kReadOk) return status;
    std::size_t scanned = rpos_;
    for (;;) {
        const std::size_t end = line_end(rbuf_.data(), scanned, rend_);
        if (end < rend_) {
            if (end - rpos_ > kMaxRecord) return kReadFailed;
            record = std::string_view(rbuf_.data() + rpos_, end - rpos_);
            rpos_ = end + 1;
            if (rbuf_[end] == '\r') {
                // A run of CRs, optionally followed by LF, is one line end.
                skip_line_end_ = true;
                while (rpos_ < rend_ && rbuf_[rpos_] == '\r') ++rpos_;
                if (rpos_ < rend_) {
                    if (rbuf_[rpos_] == '\n') ++rpos_;
                    skip_line_end_ = false;
                }
            }
            return kReadOk;
        }
        scanned = rend_;
        // A record longer than any real one is a read error, found in bounded memory.
        if (rend_ - rpos_ > kMaxRecord) return kReadFailed;
        if (eof_) {
            if (rend_ == rpos_) return kReadEnd;
            // A last line without a line end is a record.
            record = std::string_view(rbuf_.data() + rpos_, rend_ - rpos_);
            rpos_ = rend_;
            return kReadOk;
        }
        const std::size_t consumed_before = rpos_;
        const int status = fill();
        if (status != kReadOk) return status;
        scanned -= consumed_before;  // fill() moved the unread bytes to the front
    }
}

int RecordFile::begin_writing() {
    if (writing_) return kReadOk;
    if (skip_line_end_rest() != kReadOk) return kWriteFailed;
    // The logical position is the end of the last record read (or the start).
    const std::int64_t pos = rbase_ + static_cast<std::int64_t>(rpos_);
    if (regular_) {
        if (::lseek(fd_, pos, SEEK_SET) < 0) return kWriteFailed;
        if (::ftruncate(fd_, pos) != 0) return kWriteFailed;
    }
    writing_ = true;
    wbase_ = pos;
    wbuf_.clear();
    pending_.clear();
    rpos_ = rend_ = 0;
    no_lf_to_ = 0;
    rbase_ = pos;
    eof_ = true;
    return kReadOk;
}

int RecordFile::write_record(std::string_view record, std::int64_t tag) {
    if (fd_ < 0 || write_failed_) {
        if (!write_failed_) failed_tag_ = tag;
        write_failed_ = true;
        return kWriteFailed;
    }
    if (!writable_) {
        write_failed_ = true;
        failed_tag_ = tag;
        return kWriteFailed;
    }
    if (begin_writing() != kReadOk) {
        write_failed_ = true;
        failed_tag_ = tag;
        return kWriteFailed;
    }
    wbuf_.append(record);
    wbuf_.append("\r\n", 2);
    pending_.emplace_back(wbuf_.size(), tag);
    if (wbuf_.size() >= kWriteChunk) return flush_buffer();
    return kReadOk;
}

int RecordFile::write_records(std::string_view text, const std::uint32_t* ends, const std::int64_t* tags, std::size_t n,
                              std::size_t& accepted) {
    accepted = 0;
    if (n == 0) return kReadOk;
    if (fd_ < 0 || write_failed_ || !writable_ || begin_writing() != kReadOk) {
        if (!write_failed_) failed_tag_ = tags[0];
        write_failed_ = true;
        return kWriteFailed;
    }
    std::size_t i = 0;
    std::uint32_t from = 0;
    while (i < n) {
        // Records i .. j go in; record j is the first that brings the buffer to
        // kWriteChunk, after which write_record would flush.
        const std::size_t base = wbuf_.size() - from;
        std::size_t j = i;
        while (j + 1 < n && base + ends[j] < kWriteChunk) ++j;
        wbuf_.append(text.data() + from, ends[j] - from);
        for (std::size_t r = i; r <= j; ++r) pending_.emplace_back(base + ends[r], tags[r]);
        from = ends[j];
        if (wbuf_.size() >= kWriteChunk && flush_buffer() != kReadOk) {
            accepted = j;
            return kWriteFailed;
        }
        i = j + 1;
    }
    accepted = n;
    return kReadOk;
}

int RecordFile::flush_buffer() {
    std::size_t done = 0;
    while (done < wbuf_.size()) {
        const ssize_t put = ::write(fd_, wbuf_.data() + done, wbuf_.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    if (done == wbuf_.size()) {
        wbase_ += static_cast<std::int64_t>(done);
        wbuf_.clear();
        pending_.clear();
        return kReadOk;
    }
    // Find the first record that did not reach the file whole, and cut the file
    // back to the end of the one before it, so that no torn record stays behind.
    std::size_t whole_end = 0;
    failed_tag_ = pending_.empty() ? 0 : pending_.front().second;
    for (const auto& [end, tag] : pending_) {
        if (end > done) {
            failed_tag_ = tag;
            break;
        }
        whole_end = end;
    }
    if (regular_) {
        const auto keep = wbase_ + static_cast<std::int64_t>(whole_end);
        if (::ftruncate(fd_, keep) == 0) ::lseek(fd_, keep, SEEK_SET);
    }
    write_failed_ = true;
    wbuf_.clear();
    pending_.clear();
    return kWriteFailed;
}

int RecordFile::flush() {
    if (fd_ < 0) return kReadOk;
    if (write_failed_) return kWriteFailed;
    if (!writing_ || wbuf_.empty()) return kReadOk;
    return flush_buffer();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string name_from_text(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string{} : std::string(text.substr(0, end + 1));
}

}  // namespace zen
