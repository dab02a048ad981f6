// Reflections inside a CIF for `restrict`: the block's embedded SHELX file is
// restricted as a SHELX file would be, and written back into a copy of the whole CIF
// (an OUTPUT ending in .cif) or to the fixed layout OUTPUT's name (or --out-type) gives.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "parameters.hpp"
#include "twin_files.hpp"

namespace zen::cli {

// --block NAME: the data block whose reflections are read.
void add_cif_options(CLI::App& cmd, std::string& block);

struct CifCommand {
    std::string input;
    std::string output;
    std::string out_type;  // empty, "abs" or "hkl"
    std::string block;
    bool quiet = false;
    TwinCliOptions twin;
};

// The whole `restrict` command for a CIF input; its exit status as the command's.
int run_cif_restrict(CLI::App& cmd, const ParameterOptions& params, const CifCommand& c);

}  // namespace zen::cli
