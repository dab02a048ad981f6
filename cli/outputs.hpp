// The output files of a batch command (run/outputs.hpp), and what it says about the
// records a completed run wrote.
#pragma once

#include <string>

#include "restriction/pass.hpp"
#include "run/outputs.hpp"
#include "run/reflection_inputs.hpp"

namespace zen::cli {

using zen::CommandOutput;
using zen::commit_outputs;
using zen::discard_outputs;
using zen::open_output;
using zen::ReadFile;
using zen::ScratchFile;
using zen::write_bytes;

// After a completed restriction whose records are in place: the counts beyond the
// status message's five columns, and the reflections too large for their columns,
// on standard error (where scripts have read them); the exit status (0, or
// kExitNotAllWritten when such reflections were left out of `output`).
int report_counts(const PassCounts& c, const std::string& output);

}  // namespace zen::cli
