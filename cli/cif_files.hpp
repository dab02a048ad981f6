// Reflections inside a CIF for the commands that read a SHELX file: the block's
// embedded SHELX file is given to the command as a SHELX file would be (a copy of
// our own), and what the command writes goes back into a copy of the whole CIF (an
// OUTPUT ending in .cif) or to the fixed layout OUTPUT's name (or --out-type) gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "editing/record_file.hpp"
#include "parameters.hpp"
#include "run/cif_input.hpp"
#include "run/reflection_inputs.hpp"
#include "twin_files.hpp"

namespace zen::cli {

// --block NAME: the data block whose reflections are read.
void add_cif_options(CLI::App& cmd, std::string& block);

using zen::block_without_cif;
using zen::cif_file_cell;
using CifCommandInput = zen::CifJobInput;

}  // namespace zen::cli
