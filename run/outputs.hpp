// The output files of a job: opened only once every file the job reads is known, so
// that no output can replace one of them, and replaced together at the end or not at
// all.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "restriction/pass.hpp"

namespace zen {

// A file the command reads, which no output may replace, and how messages name it
// ("the same file as INPUT", "the settings file", "the cell file").
struct ReadFile {
    FileId id;
    std::string role;
};

// One output of a command.
struct CommandOutput {
    std::string name;  // as the user gave it
    RecordFile own;
    RecordFile* file = &own;  // where the bytes go: `own`, or a unit of the run
    OutputFile output;
    bool to_stdout = false;  // it is the command's own standard output
};

// Opens `name` as an output: a temporary file beside it, or a stream for a pipe,
// terminal or device; the command's own standard output, by whatever name or link
// (/dev/stdout, /proc/self/fd/1), is written through that descriptor. False with the
// reason in `why` when it cannot be created or reaches one of `reads`; `label`
// ("OUTPUT", or empty) comes before the name in that reason.
bool open_output(const std::string& label, const std::string& name, std::span<const ReadFile> reads, CommandOutput& out,
                 std::string& why);

// Appends `bytes` as they are (no line end added): 0, or positive on a write error.
int write_bytes(CommandOutput& out, std::string_view bytes);

// The outputs of one command, replaced together (commit_all): 0, or positive with
// the reason in `why`.
int commit_outputs(std::span<const std::unique_ptr<CommandOutput>> outputs, std::string& why);

// Every output's temporary removed, streams closed.
void discard_outputs(std::span<const std::unique_ptr<CommandOutput>> outputs);

}  // namespace zen
