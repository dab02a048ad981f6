// The parameter options every zenvoral-cli command shares (--cell --wave --psimax
// --uvw|--hkl --settings), and how they become the run state.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "state/run_state.hpp"

namespace zen::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSingular = 3;

struct ParameterOptions {
    std::vector<std::string> cell;
    std::string wave;
    std::string psimax;
    std::vector<std::string> uvw;
    std::vector<std::string> hkl;
    std::string settings;
    std::string cell_from;
};

// --cell, --wave, --psimax and the axis (--uvw or --hkl).
void add_cell_options(CLI::App& cmd, ParameterOptions& p);
// --settings and --cell-from.
void add_settings_option(CLI::App& cmd, ParameterOptions& p);

// The run's parameters: the defaults, then a settings file, then a cell file, then
// the options given. False with the reason in `why` when a value cannot be read.
// Unless `quiet`, says on standard error what a cell file gave.
bool take_parameters(CLI::App& cmd, const ParameterOptions& p, bool quiet, RunState& st, std::string& why);

// "zenvoral-cli: <what>" on standard error; returns kExitUsage.
int usage_error(const std::string& what);

}  // namespace zen::cli
