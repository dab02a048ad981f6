// Twin files (SHELX HKLF 5) for `restrict`: --hklf, --twin-law and --sg, how the
// input's records are read, and what standard error says about it.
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

// What the run's reading needs beyond the options: the structure's instruction file
// (--cell-from), or what a CIF input states itself.
struct StatedSymmetry {
    std::string space_group;  // as gemmi names it; empty when nothing states one
    int hklf = 0;             // the HKLF instruction, 0 when none
    std::string source;       // the file that states them
};
// The instruction file or CIF of --cell-from, read again for its HKLF instruction
// and space group (nothing when `cell_from` is empty or gives neither).
StatedSymmetry stated_symmetry(const std::string& cell_from);

// The reading of the records from the options: --hklf, else the stated HKLF
// instruction; the given twin law; the Laue group of --sg, else of the stated space
// group. False with the reason for a twin law that is not nine finite numbers or a
// space group that names none.
bool records_options(const TwinCliOptions& o, const StatedSymmetry& stated, RecordsOptions& out, std::string& why);

// On standard error: how the records were read and why, the fitted laws, and for a
// completed twin pass the groups kept and dropped. `input` names the file.
void report_reading(const RecordsRun& r, const std::string& input, bool completed);

}  // namespace zen::cli
