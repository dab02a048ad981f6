// The cell and wavelength an input file carries, taken into a job's parameters where
// the front end gave none, and the note that a value is the program's default.
#pragma once

#include <array>
#include <string>

#include "run/job.hpp"
#include "state/run_state.hpp"

namespace zen {

// The cell and wavelength a reflection file gives (a CIF block, an MTZ dataset, an
// XDS header).
struct FileCell {
    bool has_cell = false;
    std::array<float, 6> cell{};
    bool has_wavelength = false;
    float wavelength = 0.0f;
    std::string source;   // what "cell and wavelength from ..." names
    std::string no_cell;  // the refusal when a cell is needed and the file gives none
};

// The file's cell and wavelength into `st` where `given` names neither, said as a note
// ("cell and wavelength from data_x of y.cif") unless `quiet`; `given` then no longer
// holds them as defaults. False with `no_cell` in `why` when the cell must come from
// the file and does not.
bool take_file_cell(const FileCell& f, bool quiet, GivenParameters& given, RunState& st, JobSink& sink,
                    std::string& why);

// Says in one note, once a job, that the cell or the wavelength in `st` is the
// program's default: a run on a real crystal with them would be a run on another
// crystal. Said also when quiet: it is about the data, not the progress.
void say_default_values(const RunState& st, const GivenParameters& given, JobSink& sink);

}  // namespace zen
