// zenvoral-cli anvils: each anvil's azimuth found from the records it dips.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "parameters.hpp"

namespace zen::cli {

struct AnvilsOptions {
    CLI::App* command = nullptr;
    ParameterOptions params;
    std::string input;
    std::string sg;
    std::vector<std::string> culet_source;  // H K L, or "auto"
    std::vector<std::string> culet_detector;
    std::string format = "text";
    std::string block;  // a CIF input's data block
};

void add_anvils_command(CLI::App& app, AnvilsOptions& o);
// Runs the command when it was given; returns the exit status.
int run_anvils(AnvilsOptions& o);

}  // namespace zen::cli
