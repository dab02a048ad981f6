// The measured-beams input of the correct and axis jobs: the checks made before any
// output is opened, and the parameters the input file gives.
#include "run/job_beams.hpp"

#include "restriction/parameters.hpp"
#include "run/job_cell.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

std::string no_cosines_format(const std::string& path, const std::string& what) {
    const ForeignFormat f = foreign_format(path);
    if (f == ForeignFormat::None) return {};
    return what + " reads the direction cosines of a SHELX F-squared file (or of a CIF holding one): " + path + " is " +
           (f == ForeignFormat::Mtz ? "an MTZ file" : "an XDS_ASCII file") + ", which holds none";
}

JobResult refused_job(std::string why) {
    JobResult r;
    r.status = JobStatus::Refused;
    r.why = std::move(why);
    return r;
}

bool take_front_end_parameters(JobRequest& rq, std::string& why) {
    return !rq.take_parameters || rq.take_parameters(rq, why);
}

bool open_beam_input(const JobRequest& rq, const std::string& what, bool to_cif, BeamJobInput& in, std::string& why) {
    in.state = rq.state;
    in.given = rq.given;
    in.reads = rq.reads;
    in.description = rq.description;
    if (why = no_cosines_format(rq.input, what); !why.empty()) return false;
    if (why = block_without_cif(rq.input, rq.block); !why.empty()) return false;
    if (!is_cif_input(rq.input)) return true;
    in.cif.emplace();
    return in.cif->read(rq.input, rq.block, to_cif, why) && in.cif->may_carry_cosines(what, why);
}

bool take_beam_parameters(const JobRequest& rq, BeamJobInput& in, JobSink& sink, std::string& why) {
    if (in.cif && !take_file_cell(in.cif->file_cell(), rq.quiet, in.given, in.state, sink, why)) return false;
    if (const ParameterFault fault = check_parameters(in.state); fault.which != Parameter::None) {
        why = rq.parameter_message ? rq.parameter_message(in.state, fault)
                                   : std::string("invalid parameter: ") + fault.why;
        return false;
    }
    say_default_values(in.state, in.given, sink);
    return true;
}

bool prepare_beam_cell(RunState& st, JobResult& result) {
    const RunResult r = prepare_run(st);
    if (r.outcome != RunOutcome::SingularCell) return true;
    result.status = JobStatus::SingularCell;
    result.determinant = r.determinant;
    result.why = singular_cell_line1(r.determinant) + "\n" + std::string(kProgramHalted);
    return false;
}

}  // namespace zen
