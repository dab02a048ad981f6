// A job's output files opened against the files it reads, written, and committed or
// discarded together.
#include "run/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zen {

namespace {

// Compares device and inode numbers, so any name or link that reaches descriptor 1 matches. An
// empty id or a failing fstat gives false, and open_output then opens by name.
bool is_standard_output(const std::optional<FileId>& id) {
    struct stat so {};
    return id && ::fstat(STDOUT_FILENO, &so) == 0 &&
           *id == FileId{static_cast<std::uint64_t>(so.st_dev), static_cast<std::uint64_t>(so.st_ino)};
}

}  // namespace

bool open_output(const std::string& label, const std::string& name, std::span<const ReadFile> reads, CommandOutput& out,
                 std::string& why) {
    std::vector<FileId> keep;
    for (const ReadFile& r : reads) keep.push_back(r.id);
    out.name = name;
    const auto id = file_id(name);
    out.to_stdout = is_standard_output(id);
    // The duplicate is numbered 3 or higher, clear of the standard descriptors, and is closed on
    // exec; closing it leaves descriptor 1 itself open.
    const OutputStatus opened =
        out.to_stdout ? out.output.open_stream(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), *out.file, keep)
                      : out.output.open(name, *out.file, keep, true);
    const std::string shown = label.empty() ? name : label + " " + name;
    switch (opened) {
    case OutputStatus::Ok: return true;
    case OutputStatus::Protected: {
        // The first read's role is only a fallback, for when `id` is empty or equals none of the
        // reads; if several match, the last one names the file.
        std::string role = reads.empty() ? "a file this command reads" : reads.front().role;
        for (const ReadFile& r : reads)
            if (id && r.id == *id) role = r.role;
        why = shown + " is " + role + "; it is not overwritten";
        return false;
    }
    case OutputStatus::NoReader:
    case OutputStatus::CannotCreate: break;
    }
    why = "cannot create output file " + name;
    return false;
}

int write_bytes(CommandOutput& out, std::string_view bytes) {
    // One record of the whole text: write_records adds nothing between or after.
    const auto end = static_cast<std::uint32_t>(bytes.size());
    const std::int64_t tag = 0;
    std::size_t accepted = 0;
    // Must come before `end` is used: the cast above wraps for longer text, so 4294967296 bytes
    // would give an end of 0.
    if (bytes.size() > UINT32_MAX) return kWriteFailed;
    return out.file->write_records(bytes, &end, &tag, 1, accepted);
}

// The two vectors are filled in step, so entry i of each belongs to the same output.
int commit_outputs(std::span<const std::unique_ptr<CommandOutput>> outputs, std::string& why) {
    std::vector<OutputFile*> files_out;
    std::vector<RecordFile*> files;
    for (const auto& o : outputs) {
        files_out.push_back(&o->output);
        files.push_back(o->file);
    }
    const int status = commit_all(files_out, files);
    if (status == 0) return 0;
    for (const auto& o : outputs) {
        // The first failed output in list order supplies the message; an error number of 0 has no
        // system text to add.
        if (!o->output.failed()) continue;
        why = o->output.error() != 0 ? "cannot put " + o->name + " in place: " + std::strerror(o->output.error())
                                     : "error writing output file " + o->name;
        return status;
    }
    // Reached when the commit failed but no single output reports a failure.
    why = "error writing the output files";
    return status;
}

void discard_outputs(std::span<const std::unique_ptr<CommandOutput>> outputs) {
    for (const auto& o : outputs) o->output.discard(*o->file);
}

}  // namespace zen
