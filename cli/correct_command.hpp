// zenvoral-cli correct: the absorption by the cell corrected per reflection, from
// the direction cosines of a SHELX file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "parameters.hpp"

namespace zen::cli {

struct CorrectOptions {
    CLI::App* command = nullptr;
    ParameterOptions params;
    std::string input;
    std::string output;
    std::string in_type;
    std::string report;
    std::optional<double> mu_anvil;
    std::optional<double> mu_seat;
    std::vector<double> crystal;           // r h, micrometres
    std::optional<double> max_correction;  // largest T_ref / T applied (default kDefaultMaxCorrection)
    bool quiet = false;
    std::string block;         // a CIF input's data block
    std::string axis_per_run;  // each record's run's axis from this file (batch keyed)
    bool keep_dipped = false;  // records an anvil's reflection dips corrected and counted, not left out
};

void add_correct_command(CLI::App& app, CorrectOptions& o);
// Runs the command when it was given; returns the exit status.
int run_correct(CorrectOptions& o);

}  // namespace zen::cli
