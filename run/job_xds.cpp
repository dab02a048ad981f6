// The XDS files' measured beams in the jobs: the beams from the header checked, the
// rows kept by the openings or corrected, and the file written in its own format.
#include "run/job_xds.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "editing/layout.hpp"
#include "restriction/measured_rows.hpp"
#include "restriction/reflection_rows.hpp"

namespace zen {

bool xds_input_beams(const std::string& path, const ForeignInput& in, const BeamFrame& frame, XdsMeasured& out,
                     std::string& why) {
    XdsFault fault;
    if (xds_measured_beams(in.text, in.xds, frame, out, fault)) return true;
    why = path;
    if (fault.line > 0) why += ':' + std::to_string(fault.line);
    why += ": " + fault.why;
    return false;
}

bool xds_run_axes(const JobRequest& job, const BeamFrame& frame, std::optional<RunAxisTable>& table, std::string& why) {
    if (job.run_axes_path.empty() && !job.run_axes) return true;
    if (job.given.axis) {
        why = "--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all";
        return false;
    }
    RunAxes axes;
    if (job.run_axes) {
        axes = *job.run_axes;
    } else if (!read_run_axes(job.run_axes_path, axes, why)) {
        return false;
    }
    if (axes.key != RunKey::Record) {
        why = job.run_axes_path + ": the rows of " + job.input +
              " carry no batch numbers: give the runs by their record numbers (\"records\" lines)";
        return false;
    }
    table.emplace();
    if (!table->build(axes, frame, why)) {
        why = job.run_axes_path + ": " + why;
        return false;
    }
    return true;
}

namespace {

// The axes file is one of the files read, which no output may replace.
void read_axes_file(JobRequest& job) {
    if (job.run_axes_path.empty()) return;
    if (const auto id = file_id(job.run_axes_path)) job.reads.push_back(ReadFile{*id, "the axes file"});
}

}  // namespace

namespace {

std::string index_words(const Miller& h) {
    return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

}  // namespace

JobResult restrict_xds_beams(JobRequest& job, ForeignInput& in, JobOutputs& outputs, JobSink& sink) {
    RunState& st = job.state;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    std::string why;
    std::optional<RunAxisTable> runs;
    if (!xds_run_axes(job, frame, runs, why)) return job_refused(why);
    read_axes_file(job);
    XdsMeasured m;
    if (!xds_input_beams(job.input, in, frame, m, why)) return job_refused(why);
    const BeamRows rows =
        beam_rows(beam_limits(frame, st, job.description.gasket), in.indices, m.beams, runs ? &*runs : nullptr);
    if (rows.fault.kind == BeamFault::Kind::NoRunAxis)
        return job_refused(job.input + ":" +
                           std::to_string(in.xds.records[static_cast<std::size_t>(rows.fault.line - 1)].line) +
                           ": reflection " + index_words(rows.fault.IH) + ": its record number " +
                           std::to_string(rows.fault.line) + " is in no run of " + job.run_axes_path);
    CommandOutput& target = outputs.add();
    if (!open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    const std::string bytes = xds_ascii_kept(in.text, in.xds, rows.kept);
    std::string commit_why;
    const bool written = write_bytes(target, bytes) == 0 && outputs.commit(commit_why) == 0;
    JobResult done;
    done.counts = rows.counts;
    done.dropped = rows.dropped;
    done.status_to_stderr = target.to_stdout;
    if (!written) {
        outputs.discard();
        done.status = JobStatus::RunError;
        done.why =
            (commit_why.empty() ? std::string("cannot write it") : commit_why) + "; " + job.output + " was not written";
        done.status_message = std::string(trim_right(write_error_message(rows.counts.IREFIN)));
        sink.message(done.status_message, target.to_stdout);
        sink.note(done.why);
        return done;
    }
    done.status_message = completed_message(rows.counts);
    sink.message(done.status_message, target.to_stdout);
    sink.note("dropped by their measured beams: " + std::to_string(rows.dropped.source) +
              " outside the source-side opening, " + std::to_string(rows.dropped.detector) +
              " outside the detector-side opening, " + std::to_string(rows.dropped.gasket) + " shadowed by the gasket");
    done.status = note_counts(rows.counts, job.output, sink);
    return done;
}

XdsCorrected correct_xds_rows(const ForeignInput& in, const XdsMeasured& beams, const AbsorptionModel& model,
                              const RunAxisTable* runs, std::string* report) {
    XdsCorrected out;
    CorrectResult& r = out.result;
    std::vector<double> c = row_corrections(model, in.indices, beams.beams, r, runs);
    if (r.fault.kind != BeamFault::Kind::None) return out;
    out.bytes = xds_ascii_scaled(in.text, in.xds, c, r.too_large);
    summarize_corrections(c, r);
    if (report == nullptr) return out;
    // As the correction pass writes its report: every row, T = 0 for one left out.
    constexpr double kDeg = 180.0 / std::numbers::pi;
    const double t_ref = reference_transmission(model);
    char buf[32];
    const auto put = [&](double v) {
        const auto e = std::to_chars(buf, buf + sizeof buf, v);
        report->append(buf, e.ptr);
    };
    for (std::size_t i = 0; i < c.size(); ++i) {
        const MeasuredBeams& b = beams.beams[i];
        const Vec3r& axis =
            runs != nullptr
                ? runs->axis(static_cast<std::size_t>(runs->run_of_record(static_cast<std::int64_t>(i) + 1, {})))
                : model.axis;
        for (int k = 0; k < 3; ++k) {
            *report += std::to_string(in.indices[i][static_cast<std::size_t>(k)]);
            *report += '\t';
        }
        put(std::acos(std::clamp(dot(b.s0, axis), -1.0, 1.0)) * kDeg);
        *report += '\t';
        put(std::acos(std::clamp(dot(b.s1, axis), -1.0, 1.0)) * kDeg);
        *report += '\t';
        put(c[i] > 0.0 ? t_ref / c[i] : 0.0);
        *report += "\r\n";
    }
    return out;
}

}  // namespace zen
