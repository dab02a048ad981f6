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
//
// A temporary file is named ".<name>.zenvoral-XXXXXX" (".zenvoral-XXXXXX" beside a
// very long name) and locked (flock) while its writer lives. A program that installs
// `remove_temporaries_on_signals` removes its temporaries when SIGINT, SIGTERM or
// SIGHUP ends it; after a harder end (SIGKILL, a crash) the next output opened under
// that name removes the temporaries of that name that no process holds and that are
// older than the program that finds them.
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
    OutputStatus open(const std::string& path, RecordFile& file, std::span<const FileId> keep, bool wait_for_reader);

    // Takes an open descriptor as a stream output, written where it stands (the
    // batch command's standard output when OUTPUT names it). Refused like a name
    // when it reaches one of `keep`.
    OutputStatus open_stream(int fd, RecordFile& file, std::span<const FileId> keep);

    // After a completed run: the records become the output. A temporary file is
    // written to disk and renamed over the output's name; a stream is flushed and
    // closed. 0, or positive when that failed (the temporary is then removed, an
    // earlier file of that name stays as it was, and `error()` tells why).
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
    // The system's error number of the step of the last commit that failed; 0 when
    // the records themselves could not be written.
    int error() const { return error_; }
    // True when the last commit failed on this output.
    bool failed() const { return failed_; }

private:
    friend int commit_all(std::span<OutputFile* const> outputs, std::span<RecordFile* const> files);

    void remove_temporary();

    std::string target_;
    std::string temp_;
    int temp_slot_ = -1;  // where the signal handler finds the temporary's name
    bool stream_ = false;
    std::optional<FileId> stream_id_;
    int error_ = 0;
    bool failed_ = false;
};

// Commits the outputs of one command as one: outputs[i] with the records of
// files[i]. Every output's bytes are written to disk first; then each temporary
// replaces its name, and when one of these renames fails the names already replaced
// get their earlier files back (kept meanwhile under a second hard link) or, when
// they were new, are removed. So either every output is replaced or none (an output
// whose earlier file cannot be linked is renamed last, so that only its own failure
// could come after it; a stream keeps what reached it). SIGINT, SIGTERM and SIGHUP
// wait until the renames are done. 0, or positive with the failed output's `error()`.
int commit_all(std::span<OutputFile* const> outputs, std::span<RecordFile* const> files);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary files
// of every OutputFile still open and end the program with status 128 + the signal
// (130, 143, 129). For a program that writes nothing else it must clean up.
void remove_temporaries_on_signals();

// For a library inside a program that owns its signals (an interpreter): while a
// guard lives, each of SIGINT, SIGTERM and SIGHUP whose disposition was the default
// when the first guard was made (the program would end without cleaning up) removes
// the temporary files of every OutputFile still open and then ends the program by
// that same signal, as its default would have. A handler the program installed is
// left alone. The last guard gives back the earlier dispositions, unless the program
// has meanwhile installed its own. Guards may live on several threads at once.
class TemporariesRemovedOnSignals {
public:
    TemporariesRemovedOnSignals();
    ~TemporariesRemovedOnSignals();
    TemporariesRemovedOnSignals(const TemporariesRemovedOnSignals&) = delete;
    TemporariesRemovedOnSignals& operator=(const TemporariesRemovedOnSignals&) = delete;
};

}  // namespace zen
