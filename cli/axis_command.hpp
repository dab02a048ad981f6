// zenvoral-cli axis: the load axis read from a file with direction cosines.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "parameters.hpp"

namespace zen::cli {

struct AxisOptions {
    CLI::App* command = nullptr;
    ParameterOptions params;
    std::string input;
    std::string format = "text";
    std::string block;       // a CIF input's data block
    std::string write_axes;  // the per-run axes file to write (empty: none)
};

void add_axis_command(CLI::App& app, AxisOptions& o);
// Runs the command when it was given; returns the exit status.
int run_axis(AxisOptions& o);

}  // namespace zen::cli
