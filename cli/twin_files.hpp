// Twin files (SHELX HKLF 5) for `restrict`: the options --hklf, --twin-law and --sg.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "run/run.hpp"

namespace zen::cli {

struct TwinCliOptions {
    int hklf = 0;                  // 0: by the file's structure; 4 plain; 5 twin file
    std::vector<double> twin_law;  // r11 r12 r13 r21 ... r33
    std::string sg;                // the space group, for the twin law's equivalent indices
};

void add_twin_options(CLI::App& cmd, TwinCliOptions& o);

}  // namespace zen::cli
