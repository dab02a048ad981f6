// How a job reads a SHELX F-squared input's records: the twin mode from the request
// and from what the structure's files state, and the notes on the reading.
#pragma once

#include <string>

#include "run/job.hpp"
#include "run/run.hpp"

namespace zen {

// What the run's reading needs beyond the request's twin mode: the structure's
// instruction file (--cell-from), or what a CIF input states itself.
struct StatedSymmetry {
    std::string space_group;  // as gemmi names it; empty when nothing states one
    int hklf = 0;             // the HKLF instruction, 0 when none
    std::string source;       // the file that states them
};

// The instruction file or CIF `cell_from`, read again for its HKLF instruction and
// space group (nothing when `cell_from` is empty or gives neither).
StatedSymmetry stated_symmetry(const std::string& cell_from);

// The reading of the records: the request's hklf, else the stated HKLF instruction;
// the given twin law; the Laue group of the request's space group, else of the
// stated one. False with the reason for a twin law that is not nine finite numbers
// or a space group that names none.
bool twin_records_options(const TwinRequest& twin, const StatedSymmetry& stated, RecordsOptions& out, std::string& why);

// How the records were read and why, the fitted laws, and for a completed twin pass
// the groups kept and dropped, as notes; `input` names the file.
void reading_notes(const RecordsRun& r, const std::string& input, bool completed, JobSink& sink);

}  // namespace zen
