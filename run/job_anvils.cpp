// The anvils job: each anvil's azimuth found from the records its reflections dip,
// read from the measured beams of a SHELX F-squared file with direction cosines (or a
// CIF that holds one), an XDS_ASCII file or INTEGRATE.HKL (the beams rebuilt from its
// header) or an unmerged MTZ file (from its batch headers); the search's report as
// text or JSON.
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "cell/anvil_dips.hpp"
#include "planning/anvil_azimuth.hpp"
#include "planning/error.hpp"
#include "run/job.hpp"
#include "run/job_beams.hpp"
#include "run/job_steps.hpp"
#include "run/job_xds.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {

namespace {

using RecordReader = std::function<std::vector<plan::DipRecord>(const BeamFrame& frame)>;

// A culet of 0 0 0 names no direction: the front ends refuse it in their own words,
// the job once more for any that does not.
bool culets_name_directions(const AnvilsRequest& a, std::string& why) {
    constexpr std::array<int, 3> kNone{0, 0, 0};
    for (const auto& [culet, side] : {std::pair{&a.culet_source, "source"}, std::pair{&a.culet_detector, "detector"}}) {
        if (*culet && **culet == kNone) {
            why = std::string("the ") + side + "-side anvil's culet is 0 0 0: give three integers H K L, not all zero";
            return false;
        }
    }
    return true;
}

// The records of rows whose beams were worked out from the file's own headers (XDS,
// MTZ): each row's indices, F^2 and beams.
std::vector<plan::DipRecord> rows_as_records(const ForeignInput& in, const std::vector<MeasuredBeams>& beams) {
    std::vector<plan::DipRecord> out;
    out.reserve(beams.size());
    for (std::size_t i = 0; i < beams.size(); ++i)
        out.push_back({in.indices[i], static_cast<double>(in.fsq[i]), beams[i]});
    return out;
}

// A file of other programs' rows needs a value column for the shortfalls; false with
// the refusal, naming the file.
bool rows_have_values(const ForeignInput& in, std::size_t rows, const std::string& path, std::string& why) {
    if (in.values_why.empty() && in.fsq.size() == rows && in.indices.size() == rows) return true;
    why = path + ": " + (in.values_why.empty() ? std::string("its rows do not all have a value") : in.values_why);
    return false;
}

// The search on the records `read` gives in the run's frame, and its report. The
// space group is read first, then the records: a record that cannot be read is a
// run error, anything else the planning core refuses (a file, a record's cosines,
// data that cannot tell) a refusal.
JobResult search_azimuths(const JobRequest& rq, const RecordReader& read, JobSink& sink) {
    try {
        const plan::SpaceGroup group(rq.anvils.sg);
        const BeamFrame frame(rq.state.CELL.CELL, rq.state.PARAMS.WAVE);
        const std::vector<plan::DipRecord> records = read(frame);
        plan::AzimuthSettings settings;
        settings.dmin = rq.description.dip_dmin.value_or(kDipDminDefault);
        settings.width_deg = rq.description.dip_width.value_or(kDipWidthDeg);
        const plan::AnvilSearch found =
            plan::find_anvil_azimuths(records, frame, frame.axis(rq.state), static_cast<double>(rq.state.PARAMS.WAVE),
                                      group, rq.anvils.culet_source, rq.anvils.culet_detector, settings);
        JobResult r = found.why.empty() ? JobResult{} : job_refused(found.why);
        r.anvil_search = found;
        if (found.why.empty())
            r.anvils_report =
                plan::format_anvil_search(found, rq.anvils.format == "json" ? plan::Format::Json : plan::Format::Text);
        return r;
    } catch (const plan::PlanError& e) {
        JobResult r = job_refused(e.what());
        if (e.status() == plan::kPlanReadFailed) {
            r.status = JobStatus::RunError;
            sink.note(r.why);
        }
        return r;
    } catch (const std::bad_alloc&) {
        return job_refused("not enough memory for the records of " + rq.input);
    }
}

// An XDS file: its beams rebuilt from its header for the run's cell and wavelength.
JobResult anvils_of_xds(const JobRequest& request, JobSink& sink) {
    JobRequest rq = request;
    ForeignInput in;
    std::string why;
    if (!take_front_end_parameters(rq, why) || !take_xds_input(rq, in, sink, why)) return job_refused(why);
    if (auto refused = prepare_or_refuse(rq.state)) return *refused;
    XdsMeasured m;
    if (!xds_input_beams(rq.input, in, BeamFrame(rq.state.CELL.CELL, rq.state.PARAMS.WAVE), m, why) ||
        !rows_have_values(in, m.beams.size(), rq.input, why))
        return job_refused(why);
    return search_azimuths(
        rq, [&](const BeamFrame&) { return rows_as_records(in, m.beams); }, sink);
}

}  // namespace

JobResult execute_anvils(const JobRequest& request, JobSink& sink) {
    std::string why;
    if (!culets_name_directions(request.anvils, why)) return job_refused(why);
    if (foreign_format(request.input) == ForeignFormat::XdsAscii) return anvils_of_xds(request, sink);
    JobRequest rq = request;
    std::optional<CifJobInput> cif;
    std::shared_ptr<MtzBeamInput> mtz;
    if (!take_front_end_parameters(rq, why) || !open_beam_input(rq, "anvils", false, cif, why, &mtz) ||
        !take_beam_parameters(rq, cif, sink, why, mtz.get()))
        return job_refused(why);
    if (auto refused = prepare_or_refuse(rq.state)) return *refused;
    if (mtz) {
        if (!rows_have_values(mtz->file, mtz->beams.beams.size(), rq.input, why)) return job_refused(why);
        return search_azimuths(
            rq, [&](const BeamFrame&) { return rows_as_records(mtz->file, mtz->beams.beams); }, sink);
    }
    // A CIF's records are read from a copy of our own, named by the CIF's own lines.
    std::string path = rq.input;
    plan::RecordPlace place;
    if (cif) {
        if (!cif->write_records(why)) return job_refused(why);
        path = cif->records_path();
        place = {rq.input, cif->records_line_offset()};
    }
    const plan::RecordPlace* at = cif ? &place : nullptr;
    return search_azimuths(
        rq, [&](const BeamFrame& frame) { return plan::read_dip_records(frame, path, at); }, sink);
}

}  // namespace zen
