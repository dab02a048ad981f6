// Twin files (SHELX HKLF 5) for `restrict`: --hklf and --twin-law, whether the input
// is a twin file, and what standard error adds about groups and fitted laws.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "restriction/twin_pass.hpp"

namespace zen::cli {

struct TwinCliOptions {
    int hklf = 0;                  // 0: by the file's batch numbers; 4 plain; 5 twin file
    std::vector<double> twin_law;  // r11 r12 r13 r21 ... r33
};

void add_twin_options(CLI::App& cmd, TwinCliOptions& o);

// Whether an F-squared input is worked on as a twin file: --hklf 5, or (without
// --hklf) a negative batch number in a regular file. Leaves the file rewound.
bool twin_input(const TwinCliOptions& o, RecordFile& in);

TwinOptions twin_pass_options(const TwinCliOptions& o);

// The fitted laws (each with its residual) and, for a completed pass, the groups
// kept and dropped, on standard error.
void report_twin(const TwinPassResult& r, bool completed);

}  // namespace zen::cli
