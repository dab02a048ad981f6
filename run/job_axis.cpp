// The axis job: the load axis of every loading read from the measured beams of a
// SHELX F-squared file (or a CIF that holds one), its report as text or JSON, and the
// per-run axes file when asked for.
#include <memory>
#include <new>
#include <optional>

#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "run/job.hpp"
#include "run/job_beams.hpp"
#include "run/outputs.hpp"

namespace zen {

namespace {

// The per-run axes file is an output as any other: never one of the files read,
// the input among them.
bool open_axes_output(const JobRequest& rq, BeamJobInput& in, std::vector<std::unique_ptr<CommandOutput>>& outputs,
                      std::string& why) {
    if (rq.axis.write_axes.empty()) return true;
    if (const auto id = file_id(rq.input)) in.reads.insert(in.reads.begin(), ReadFile{*id, "the same file as INPUT"});
    outputs.push_back(std::make_unique<CommandOutput>());
    if (!open_output("--write-axes", rq.axis.write_axes, in.reads, *outputs.back(), why)) {
        outputs.clear();
        return false;
    }
    return true;
}

// A refusal of the load-axis reader as the job's result: a record that cannot be
// read is a run error, anything else (a file, a record's cosines, beams that fit no
// small set of axes) a refusal.
JobResult plan_refusal(const plan::PlanError& e) {
    JobResult r = refused_job(e.what());
    if (e.status() == plan::kPlanReadFailed) r.status = JobStatus::RunError;
    return r;
}

// The loadings found, reported, and their axes file written and put in place.
JobResult find_loadings(const JobRequest& rq, const BeamJobInput& in, const std::string& path,
                        const plan::RecordPlace* place, std::vector<std::unique_ptr<CommandOutput>>& outputs) {
    const plan::MeasuredLoadings m = plan::measured_loadings(in.state.CELL.CELL, in.state.PARAMS.WAVE, path, place);
    JobResult result;
    result.axis_report =
        plan::format_measured_loadings(m, rq.axis.format == "json" ? plan::Format::Json : plan::Format::Text);
    if (m.loadings.size() == 1) result.axis = m.loadings.front().axis.uvw;
    std::string why;
    if (!outputs.empty() &&
        (write_bytes(*outputs.back(), plan::measured_axes_file(m)) != 0 || commit_outputs(outputs, why) != 0)) {
        discard_outputs(outputs);
        result.status = JobStatus::RunError;
        result.why = rq.axis.write_axes + " could not be written";
        result.axis_report.clear();
        result.axis.reset();
    }
    return result;
}

}  // namespace

JobResult execute_axis(const JobRequest& request, JobSink& sink) {
    JobRequest rq = request;
    std::string why;
    if (!take_front_end_parameters(rq, why)) return refused_job(why);
    BeamJobInput in;
    if (!open_beam_input(rq, "axis", false, in, why) || !take_beam_parameters(rq, in, sink, why))
        return refused_job(why);
    JobResult result;
    if (!prepare_beam_cell(in.state, result)) return result;
    // A CIF's records are read from a copy of our own, named by the CIF's own lines.
    std::string path = rq.input;
    plan::RecordPlace place;
    if (in.cif) {
        if (!in.cif->write_records(why)) return refused_job(why);
        path = in.cif->records_path();
        place = {rq.input, in.cif->records_line_offset()};
    }
    std::vector<std::unique_ptr<CommandOutput>> outputs;
    if (!open_axes_output(rq, in, outputs, why)) return refused_job(why);
    try {
        return find_loadings(rq, in, path, in.cif ? &place : nullptr, outputs);
    } catch (const plan::PlanError& e) {
        discard_outputs(outputs);
        return plan_refusal(e);
    } catch (const std::bad_alloc&) {
        discard_outputs(outputs);
        return refused_job("not enough memory for the records of " + rq.input);
    }
}

}  // namespace zen
