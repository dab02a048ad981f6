// The measured beams of an XDS_ASCII file or INTEGRATE.HKL in the jobs: rebuilt from
// the file's own header for the run's cell and wavelength and checked, every record,
// before anything is written; the rows kept by the openings, the file corrected for
// the cell's absorption, both written in the file's own format.
#pragma once

#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/run_axes.hpp"
#include "formats/xds_beams.hpp"
#include "restriction/correct_pass.hpp"
#include "run/job.hpp"
#include "run/job_steps.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

// The beams of every row of `in` (read from `path`) in the frame of the run's cell;
// false with the whole message ("PATH:LINE: ...", or "PATH: ..." for the header as
// a whole).
bool xds_input_beams(const std::string& path, const ForeignInput& in, const BeamFrame& frame, XdsMeasured& out,
                     std::string& why);

// The per-run axes of rows without batch numbers: taken by record number. Nothing
// when the request names none; false with the refusal.
bool xds_run_axes(const JobRequest& job, const BeamFrame& frame, std::optional<RunAxisTable>& table, std::string& why);

// restrict --beams on such a file, after its parameters were taken and the run
// prepared: the rows whose beams pass, the file otherwise as it was.
JobResult restrict_xds_beams(JobRequest& job, ForeignInput& in, JobOutputs& outputs, JobSink& sink);

// The correction of such a file: the file with every row's IOBS and SIGMA multiplied
// by T_ref / T (rows left out as the correction pass leaves them, and rows whose new
// numbers have no room in their columns, counted as too large), and the report's
// lines ("h k l alpha_in alpha_out T", CR LF) when `report` is given.
struct XdsCorrected {
    CorrectResult result;
    std::string bytes;
};
XdsCorrected correct_xds_rows(const ForeignInput& in, const XdsMeasured& beams, const AbsorptionModel& model,
                              const RunAxisTable* runs, std::string* report);

}  // namespace zen
