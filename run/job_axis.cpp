// The axis job: the load axis of every loading read from the measured beams of a
// SHELX F-squared file (or a CIF that holds one, or an unmerged MTZ file), its report as text or JSON, and the
// per-run axes file when asked for.
#include <memory>
#include <new>
#include <optional>

#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "run/job.hpp"
#include "run/job_beams.hpp"
#include "run/job_steps.hpp"
#include "run/job_xds.hpp"
#include "run/outputs.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

namespace {

// The per-run axes file is an output as any other: never one of the files read,
// the input among them.
bool open_axes_output(JobRequest& rq, JobOutputs& outputs, std::string& why) {
    if (rq.axis.write_axes.empty()) return true;
    if (const auto id = file_id(rq.input)) rq.reads.insert(rq.reads.begin(), ReadFile{*id, "the same file as INPUT"});
    return open_output("--write-axes", rq.axis.write_axes, rq.reads, outputs.add(), why);
}

// A refusal of the load-axis reader as the job's result: a record that cannot be
// read is a run error, anything else (a file, a record's cosines, beams that fit no
// small set of axes) a refusal.
JobResult plan_refusal(const plan::PlanError& e) {
    JobResult r = job_refused(e.what());
    if (e.status() == plan::kPlanReadFailed) r.status = JobStatus::RunError;
    return r;
}

// The loadings found, reported, and their axes file written and put in place.
JobResult find_loadings(const JobRequest& rq, const std::string& path, const plan::RecordPlace* place,
                        JobOutputs& outputs, const MtzBeamInput* mtz) {
    const plan::MeasuredLoadings m =
        mtz ? mtz_loadings(rq.state, *mtz, rq.input)
            : plan::measured_loadings(rq.state.CELL.CELL, rq.state.PARAMS.WAVE, path, place);
    std::string why;
    if (!outputs.all().empty() &&
        (write_bytes(*outputs.all().back(), plan::measured_axes_file(m)) != 0 || outputs.commit(why) != 0)) {
        outputs.discard();
        JobResult failed;
        failed.status = JobStatus::RunError;
        failed.why = rq.axis.write_axes + " could not be written";
        return failed;
    }
    JobResult result;
    result.axis_report =
        plan::format_measured_loadings(m, rq.axis.format == "json" ? plan::Format::Json : plan::Format::Text);
    if (m.loadings.size() == 1) result.axis = m.loadings.front().axis.uvw;
    result.loadings = m.loadings;
    return result;
}

}  // namespace

JobResult execute_axis(const JobRequest& request, JobSink& sink) {
    // An XDS file's beams come from its own header.
    if (foreign_format(request.input) == ForeignFormat::XdsAscii) return axis_xds_job(request, sink);
    JobRequest rq = request;
    std::optional<CifJobInput> cif;
    std::shared_ptr<MtzBeamInput> mtz;
    std::string why;
    if (!take_front_end_parameters(rq, why) || !open_beam_input(rq, "axis", false, cif, why, &mtz) ||
        !take_beam_parameters(rq, cif, sink, why, mtz.get()))
        return job_refused(why);
    if (auto refused = prepare_or_refuse(rq.state)) return *refused;
    // A CIF's records are read from a copy of our own, named by the CIF's own lines.
    std::string path = rq.input;
    plan::RecordPlace place;
    if (cif) {
        if (!cif->write_records(why)) return job_refused(why);
        path = cif->records_path();
        place = {rq.input, cif->records_line_offset()};
    }
    JobOutputs outputs;  // discarded unless put in place
    if (!open_axes_output(rq, outputs, why)) return job_refused(why);
    try {
        JobResult r = find_loadings(rq, path, cif ? &place : nullptr, outputs, mtz.get());
        if (r.status == JobStatus::RunError) sink.note(r.why);
        return r;
    } catch (const plan::PlanError& e) {
        outputs.discard();
        JobResult r = plan_refusal(e);
        if (r.status == JobStatus::RunError) sink.note(r.why);
        return r;
    } catch (const std::bad_alloc&) {
        outputs.discard();
        return job_refused("not enough memory for the records of " + rq.input);
    }
}

}  // namespace zen
