// Where a run's records go, without ever losing what stood there before.
//
// A regular file (or a name still free) is never written in place: the records go
// to a temporary file in the same folder, which replaces the file by a rename only
// when the run has completed. A failed run leaves the earlier file as it was, and
// choosing a name empties nothing. A pipe, a terminal or a device is a stream:
// opened write-only, written as the records come, never truncated or cut back.
//
// The name is opened without truncation before anything is created, and its file
// compared (device and inode) with the files that must survive the run, such as the
// open input: whatever name or link reaches them (/proc/self/fd/N, /dev/stdin, a
// hard link), they are refused as output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "editing/record_file.hpp"

namespace zen {

enum class OutputStatus {
    Ok,
    CannotCreate,  // the folder is missing or not writable, the file read-only, a directory, ...
    Protected,     // the name reaches one of the files that must survive the run
    NoReader,      // a pipe without a reader, and waiting for one was not asked for
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output named `path` on `file`: a new temporary file beside it, or the
    // stream itself. `keep` lists the files that must not be written. A pipe without
    // a reader is waited for when `wait_for_reader` is set, else refused. A temporary
    // left by an earlier open of this object is removed first.
    OutputStatus open(const std::string& path, RecordFile& file, std::span<const FileId> keep,
                      bool wait_for_reader);

    // Takes an open descriptor as a stream output, written where it stands (the
    // batch command's standard output when OUTPUT names it). Refused like a name
    // when it reaches one of `keep`.
    OutputStatus open_stream(int fd, RecordFile& file, std::span<const FileId> keep);

    // After a completed run: the records become the output. A temporary file is
    // written to disk, closed and renamed over the output's name; a stream is
    // flushed and closed. 0, or positive when that failed (the temporary is then
    // removed and an earlier file of that name stays as it was).
    int commit(RecordFile& file);
    // After a failed run, or when the choice is given up: closes `file` and removes
    // the temporary. A stream is closed (what reached it stays there).
    void discard(RecordFile& file);

    bool is_stream() const { return stream_; }
    // The name the records end up under (symbolic links followed); empty when none.
    const std::string& target() const { return target_; }
    // The temporary file while it exists; empty for a stream.
    const std::string& temporary() const { return temp_; }
    // True when `id` is the file the output replaces (or the stream it writes).
    bool reaches(const FileId& id) const;
    // The free bytes of the file system that holds the temporary file, for an
    // unprivileged writer; none for a stream or when it cannot be told.
    std::optional<std::uint64_t> free_bytes() const;

private:
    void remove_temporary();

    std::string target_;
    std::string temp_;
    bool stream_ = false;
    std::optional<FileId> stream_id_;
};

}  // namespace zen
