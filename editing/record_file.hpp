// Text files of records on numbered handles.
//
// A record read ends at a line feed or a carriage return: a run of carriage returns,
// optionally followed by one line feed, is one line end (so CR LF, the old CR alone
// and a stray CR CR LF all end one record); a last line without a line end is a
// record. A record longer than kMaxRecord characters is a read error. A record written is followed by CR LF.
// Each write makes the record written the last of the file: what stood after it is
// cut off (so after a rewind the next write replaces the whole content).
//
// Writes are buffered. A failed write is reported by the write or flush that meets
// it; the file is then cut back to the end of the last record written whole, and
// `failed_tag()` names the first record that did not reach the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editing/freeform.hpp"
#include "editing/status.hpp"

namespace zen {

// Which file an open handle or a name reaches: device and inode, whatever the
// name or link it was reached by.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file a name reaches now; none when it cannot be reached.
std::optional<FileId> file_id(const std::string& path);

// Far above any reflection record (under 100 characters) or settings line, and low
// enough that a file without line ends (or /dev/zero) fails in bounded memory.
inline constexpr std::size_t kMaxRecord = std::size_t{16} << 20;

enum class OpenMode {
    Existing,   // an existing file, reading only
    Replace,    // a new file; an existing one of that name is emptied
    ReadWrite,  // an existing file for reading and writing (reading only when it cannot be written)
};

class RecordFile : public RecordSource {
public:
    RecordFile() = default;
    // A handle that never opens: every open is refused (kOpenFailed) and creates
    // nothing, so it stays closed.
    struct NeverOpens {};
    explicit RecordFile(NeverOpens) : never_opens_(true) {}
    ~RecordFile() override;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // 0, or a positive status when the file cannot be opened (the handle stays closed).
    // An open handle is closed first.
    int open(const std::string& path, OpenMode mode);
    // Takes over an open descriptor (closed with the handle, or at once when it is
    // refused): 0, or positive for a directory or a descriptor that cannot be queried.
    // `stream` writes even a regular file where it stands, never truncating it.
    int open_descriptor(int fd, bool writable, bool stream = false);
    bool is_open() const { return fd_ >= 0; }
    // Flushes and closes; closing a handle that is not open does nothing. Returns
    // 0, or positive when buffered records could not be written.
    int close();
    // Back to the first record. Returns 0 or positive (pending writes failed).
    int rewind();
    // Back to the start with the file emptied: the next write begins a new file.
    int empty();
    // True when this handle is open on the file that `path` names (same device and
    // inode, whatever the name or link it was reached by).
    bool is_file(const std::string& path) const;
    // The identity of the open file; none when the handle is closed.
    std::optional<FileId> id() const;
    // False for a pipe, a terminal or a device: written as a stream, never cut back.
    bool is_regular() const { return regular_; }
    // Flushes and asks the system to put the file's data on its disk: 0 or positive.
    int sync();
    // A stream being read (a pipe, a terminal) is copied record by record, from its
    // reading position, into an unnamed temporary file under TMPDIR (or /tmp), which
    // the handle then reads instead: a regular file that can be read twice and
    // rewound, giving the records the stream would have given. The copy ends at the
    // stream's end, after the first record for which `last` is true (the record that
    // ends its reader's work: one that does not read, say), or at a record the stream
    // cannot give, which becomes one that does not read. Nothing is done for a regular
    // file. 0; kWriteFailed when the copy cannot be written (the handle is then closed).
    int spool(const std::function<bool(std::string_view)>& last = {});
    // Opens an unnamed temporary file under TMPDIR (or /tmp) for writing and reading;
    // it goes when the handle is closed. 0, or kOpenFailed.
    int open_temporary();

    // The next record (valid until the next operation on the file): 0, -1 at the
    // end of the file, positive when the file cannot be read.
    int next_record(std::string_view& record) override;
    // Whole lines in bulk, for a reader that splits them itself: appends to `block`
    // the unread bytes up to and including the last LF among those buffered (reading
    // more when none is buffered), and consumes them. Appends nothing when no LF is
    // in sight (a long line, CR-only line ends, the last lines of the file): the next
    // record must then come from next_record. 0, or positive on a read error.
    // After an LF a new record begins whatever the line-end rules, so lines split
    // from the block are exactly the records next_record would give.
    // `most` bounds the bytes taken unless the first line alone is longer.
    // Bytes once searched without finding an LF are not searched again, so calling
    // this after each record of a file without LFs costs time in proportion to the file.
    int read_lines(std::string& block, std::size_t most = SIZE_MAX);
    // Bytes of a regular file after the reading position; -1 for other files.
    std::int64_t remaining() const;
    // Puts the reading position back at byte `offset` of the file, which must be the
    // start of a record at or before the current position: 0, or positive when it
    // cannot (the bytes are no longer buffered and the file is not seekable).
    int seek_to(std::int64_t offset);

    // Appends one record and CR LF. `tag` identifies the record to the caller when
    // it fails to reach the file. Returns 0, or positive once a write has failed.
    int write_record(std::string_view record, std::int64_t tag = 0);
    // Appends n records at once: record i is text[ends[i-1], ends[i]) (from 0 for the
    // first), its CR LF included, tagged tags[i]. The same as n write_record calls,
    // the buffer going to the file after the same records; `accepted` is the number
    // of records taken before the one whose write failed (n when none did).
    int write_records(std::string_view text, const std::uint32_t* ends, const std::int64_t* tags, std::size_t n,
                      std::size_t& accepted);
    // Pushes buffered records to the file: 0 or positive.
    int flush();
    // Byte offset of the next record to read (for progress reports).
    std::int64_t position() const { return rbase_ + static_cast<std::int64_t>(rpos_); }
    // Tag of the first record lost in a failed write (valid after a positive status).
    std::int64_t failed_tag() const { return failed_tag_; }

private:
    int begin_writing();
    int flush_buffer();
    int fill();
    int read_more();
    int skip_line_end_rest();
    int begin_reading();

    int fd_ = -1;
    bool never_opens_ = false;
    bool regular_ = false;
    bool writable_ = false;
    bool write_failed_ = false;
    std::int64_t failed_tag_ = 0;

    // Reading: buffer [rpos_, rend_) of bytes at file offset rbase_ + index.
    std::vector<char> rbuf_;
    std::size_t rpos_ = 0;
    std::size_t rend_ = 0;
    std::int64_t rbase_ = 0;
    bool eof_ = false;
    bool skip_line_end_ = false;  // the last record ended at a CR; its line end may go on
    std::int64_t no_lf_to_ = 0;   // read_lines found no LF from the reading position up to this file offset

    // Writing: whole records waiting in wbuf_, each with its end and tag.
    bool writing_ = false;
    std::int64_t wbase_ = 0;  // file offset of wbuf_[0]
    std::string wbuf_;
    std::vector<std::pair<std::size_t, std::int64_t>> pending_;
};

// The files of a program by handle number (1 input, 2 output, 3 settings). A handle
// outside 0 .. kCount - 1 reaches no other handle's file: it is refused with a file
// that never opens, so reading it, writing it or opening it fails.
class Units {
public:
    static constexpr int kCount = 8;
    RecordFile& operator[](int handle) {
        if (handle < 0 || handle >= kCount) return refused_;
        return files_[static_cast<std::size_t>(handle)];
    }

private:
    RecordFile files_[kCount];
    RecordFile refused_{RecordFile::NeverOpens{}};
};

// True when both names reach one existing file (same device and inode, whatever the
// names or links); false when either cannot be reached.
bool same_file(const std::string& a, const std::string& b);

// A file name held in a blank-padded text: it ends at its last non-blank character,
// or at a NUL when one comes first.
std::string name_from_text(std::string_view text);

}  // namespace zen
