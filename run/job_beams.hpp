// The input of a job that reads measured beams (correct, axis): a SHELX F-squared
// file with direction cosines, or a CIF that holds one, checked, and the cell and
// wavelength it carries taken into the job's parameters.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "run/cif_input.hpp"
#include "run/job.hpp"
#include "run/job_mtz_beams.hpp"
#include "run/job_steps.hpp"

namespace zen {

// The front end's own parameters (the request's take_parameters hook, when set),
// taken before the input is looked at, where the batch command's correct and axis
// have always taken theirs; the hook is then cleared, so that take_job_parameters
// does not call it again. False with the refusal in `why`.
bool take_front_end_parameters(JobRequest& job, std::string& why);

// The crystal of finite size, when the description gives one, inside the gasket's
// hole; false with the refusal in `why`.
bool check_crystal(const CellDescription& d, std::string& why);

// A correction's OUTPUT and report file (JobRequest::correct.report), opened only now
// that every file the job reads is known; false with the refusal in `why`.
bool open_correct_outputs(const JobRequest& rq, JobOutputs& outputs, std::string& why);

// A figure of the correction in %.6g, as the batch command has always written them.
std::string number_g6(double v);

// The correction's two summary lines, said as the status message where the records
// are not and kept in `result`: the records corrected and those left out for each
// reason (the anvils' dips where an orientation is given, those blocked by the cell
// beyond `max_correction`), then the range of T_ref / T when any was written.
void say_correction_summary(const JobRequest& rq, const CorrectResult& r, double max_correction, bool records_on_stdout,
                            JobResult& result, JobSink& sink);

// The first looks at the input of a job on measured beams (`what` names it in
// messages), in the order the batch command has always refused in: an XDS_ASCII or
// MTZ file; a data block asked of a file that is not a CIF; a CIF that cannot be
// read (`to_cif`: the output is a copy of it) or whose reflections are a loop. The
// CIF, when the input is one, goes to `cif`. With `mtz`, an MTZ file is read and its
// rows' beams worked out from its batch headers into it (refused when it has none).
// False with the refusal in `why`.
bool open_beam_input(const JobRequest& job, const std::string& what, bool to_cif, std::optional<CifJobInput>& cif,
                     std::string& why, std::shared_ptr<MtzBeamInput>* mtz = nullptr);

// The CIF's or MTZ file's cell and wavelength where the request gave none, the shared
// check of the parameters and the note on defaults (take_job_parameters). False with
// the refusal.
bool take_beam_parameters(JobRequest& job, const std::optional<CifJobInput>& cif, JobSink& sink, std::string& why,
                          const MtzBeamInput* mtz = nullptr);

}  // namespace zen
