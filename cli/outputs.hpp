// The output files of a batch command, as every job's (run/outputs.hpp).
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

}  // namespace zen::cli
