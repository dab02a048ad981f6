// An unmerged MTZ file as the input of the jobs that read measured beams (correct,
// axis): its rows' beams from its batch headers, its cell and wavelength for the
// job's parameters, the correction of its intensity columns and its loadings' axes.
#pragma once

#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/run_axes.hpp"
#include "formats/mtz_beams.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/correct_pass.hpp"
#include "run/job_cell.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

struct MtzBeamInput {
    ForeignInput file;
    MtzBeams beams;
    FileCell cell;  // its cell and wavelength, for take_file_cell
};

// Reads the MTZ file at `path` and works out every row's beams; false with the
// reason, naming the file, when it cannot be read or its beams cannot be worked out.
bool read_mtz_beam_input(const std::string& path, MtzBeamInput& in, std::string& why);

// Whether the file has an intensity column to correct (I SIGI or IPR SIGIPR); false
// with the reason, naming it, when not.
bool mtz_has_intensities(const MtzBeamInput& in, const std::string& path, std::string& why);

// The corrected copy of the file: the intensity columns it has (I SIGI, IPR SIGIPR)
// times T_ref / T of each row's beams, the rows the cell blocks left out, every other
// column and batch header as they were.
struct MtzCorrection {
    CorrectResult result;
    std::string bytes;
    std::string report;   // per row, when asked for (see row_corrections)
    std::string columns;  // the columns scaled, as a note says them: "I SIGI and IPR SIGIPR"
};
// False with the reason when the file has no intensity column to correct, a row
// belongs to no run of `runs` (read from `runs_path`), or the copy cannot be made.
// With `dips`, the rows the anvils dip as row_corrections leaves them.
bool correct_mtz(MtzBeamInput& in, const std::string& path, const AbsorptionModel& model, const RunAxisTable* runs,
                 const std::string& runs_path, bool report, MtzCorrection& out, std::string& why,
                 const RowDips* dips = nullptr);

// The text after the sigma column of every row's SHELX record (restrict --out-type
// hkl --cosines): the row's batch number (I4) and the six direction cosines of the
// Bragg-exact beams nearest its own (bragg_beams) in the run's cell and wavelength,
// after the run was prepared. False with the refusal (naming the file and row).
bool mtz_cosine_columns(const std::string& path, const ForeignInput& in, const RunState& st,
                        std::vector<std::string>& rests, std::string& why);

// The loadings of the file's beams, as measured_loadings finds them in a SHELX file's.
// Throws PlanError as that does.
plan::MeasuredLoadings mtz_loadings(const RunState& st, const MtzBeamInput& in, const std::string& path);

}  // namespace zen
