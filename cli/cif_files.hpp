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

struct CifCommand {
    std::string input;
    std::string output;
    std::string out_type;  // empty, "abs" or "hkl"
    std::string block;
    bool quiet = false;
    TwinCliOptions twin;
    bool beams = false;         // restrict --beams: decided by the records' measured beams
    bool scale_to_fit = false;  // restrict --scale-to-fit
};

// The whole `restrict` command (with or without --beams) for a CIF input; its exit
// status as the command's.
int run_cif_restrict(CLI::App& cmd, const ParameterOptions& params, const CifCommand& c);

}  // namespace zen::cli
