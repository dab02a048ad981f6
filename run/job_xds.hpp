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
#include "restriction/measured_rows.hpp"
#include "run/job.hpp"
#include "run/job_steps.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

// The beams of every row of `in` (read from `path`) in the frame of the run's cell;
// false with the whole message ("PATH:LINE: ...", or "PATH: ..." for the header as
// a whole).
bool xds_input_beams(const std::string& path, const ForeignInput& in, const BeamFrame& frame, XdsMeasured& out,
                     std::string& why);

// The XDS file read and its parameters taken, as every job on measured beams takes
// them; the input among the files no output replaces. False with the refusal.
bool take_xds_input(JobRequest& job, ForeignInput& in, JobSink& sink, std::string& why);

// The per-run axes of rows without batch numbers: taken by record number. Nothing
// when the request names none; false with the refusal.
bool xds_run_axes(const JobRequest& job, const BeamFrame& frame, std::optional<RunAxisTable>& table, std::string& why);

// The text after the sigma column of every row's SHELX record (restrict --out-type
// hkl --cosines): the batch column (1: the file is one scan's) and the six direction
// cosines of the Bragg-exact beams nearest the rebuilt ones (bragg_beams), after the
// parameters were taken and the run prepared. False with the refusal.
bool xds_cosine_columns(const JobRequest& job, const ForeignInput& in, std::vector<std::string>& rests,
                        std::string& why);

// restrict --beams on such a file, after its parameters were taken and the run
// prepared: the rows whose beams pass, the file otherwise as it was.
JobResult restrict_xds_beams(JobRequest& job, ForeignInput& in, JobOutputs& outputs, JobSink& sink);

// The correction of such a file: the file with every row's IOBS and SIGMA multiplied
// by T_ref / T (rows left out as the correction pass leaves them, and rows whose new
// numbers have no room in their columns, counted as too large), and the report's
// lines ("h k l alpha_in alpha_out T", CR LF) when `report` is given; with `dips`
// giving an anvil's orientation, the rows an anvil dips left out (or, kept, only
// counted) as the correction pass leaves them, and the report's two more columns.
struct XdsCorrected {
    CorrectResult result;
    std::string bytes;
};
XdsCorrected correct_xds_rows(const ForeignInput& in, const XdsMeasured& beams, const AbsorptionModel& model,
                              const RunAxisTable* runs, std::string* report, const RowDips* dips = nullptr);

// The correct job on an XDS file, as the correct job does it on a SHELX file: the
// parameters (the header's cell and wavelength where none were given), the model,
// every record's beams checked, then OUTPUT (the file in its own format, each kept
// row's IOBS and SIGMA multiplied by T_ref / T; the header and every other byte as
// they were) and the report written whole or not at all, and the same summary lines.
// A row whose corrected numbers have no room in its columns is left out and counted
// as too large (NotAllWritten): XDS files are not divided by a power of ten.
JobResult correct_xds_job(const JobRequest& rq, JobSink& sink);

// The axis job on an XDS file: the load axis of every loading from the rows' beams,
// its report, and the per-run axes file (the runs by record number) when asked for.
JobResult axis_xds_job(const JobRequest& rq, JobSink& sink);

}  // namespace zen
