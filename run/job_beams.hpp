// The input of a job that reads measured beams (correct, axis): a SHELX F-squared
// file with direction cosines, or a CIF that holds one, checked and with the cell and
// wavelength it carries taken into the job's parameters.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/cif_input.hpp"
#include "run/job.hpp"
#include "state/run_state.hpp"

namespace zen {

// The refusal of an XDS_ASCII or MTZ file by a job that reads measured beams
// (`what`: "--beams", "axis", "correct"): they hold no direction cosines. Empty for
// any other file.
std::string no_cosines_format(const std::string& path, const std::string& what);

// A job's result that did nothing, for `why`.
JobResult refused_job(std::string why);

// The parameters of a job as it runs them: the request's, then the input file's
// cell and wavelength where the front end gave none.
struct BeamJobInput {
    RunState state;
    GivenParameters given;
    std::vector<ReadFile> reads;
    CellDescription description;
    std::optional<CifJobInput> cif;  // the input is a CIF: its embedded records
};

// The front end's own parameters (JobRequest::take_parameters), taken before the
// input is looked at: where the batch command has always taken them. False with the
// refusal in `why`.
bool take_front_end_parameters(JobRequest& rq, std::string& why);

// The first steps of a job on measured beams (`what` names it in messages), in the
// order the batch command has always refused in: an XDS_ASCII or MTZ input; --block
// for a file that is not a CIF; a CIF that cannot be read (`to_cif`: the output is a
// copy of it) or whose reflections are a loop. False with the refusal in `why`.
bool open_beam_input(const JobRequest& rq, const std::string& what, bool to_cif, BeamJobInput& in, std::string& why);

// A CIF's cell and wavelength taken where the request gave none, the shared check of
// the parameters, and the note on defaults. False with the refusal in `why`.
bool take_beam_parameters(const JobRequest& rq, BeamJobInput& in, JobSink& sink, std::string& why);

// The cell's metric tensors formed (prepare_run): false with `result` set to the
// singular cell's refusal.
bool prepare_beam_cell(RunState& st, JobResult& result);

}  // namespace zen
