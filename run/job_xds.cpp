// The XDS files' measured beams in the jobs: the beams from the header checked, the
// rows kept by the openings or corrected, and the file written in its own format.
#include "run/job_xds.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>

#include "editing/layout.hpp"
#include "planning/error.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/measured_rows.hpp"
#include "restriction/reflection_rows.hpp"
#include "run/cif_input.hpp"
#include "run/job_beams.hpp"
#include "run/job_cell.hpp"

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
    // Success with `table` left empty is how callers learn that one axis serves all rows; they
    // then pass a null pointer where a table is expected.
    if (job.run_axes_path.empty() && !job.run_axes) return true;
    if (job.given.axis) {
        why = "--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all";
        return false;
    }
    RunAxes axes;
    // Axes handed over already parsed win over the path, which is then not read.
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
    // The table must exist before it can be built, so after a failed build the optional still
    // holds a value. Callers have to go by the return value and not by whether `table` is set.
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
    // Has to run before an output is opened, because `open_output` is given `job.reads` to compare
    // with. A path that yields no file identity adds nothing to the list.
    if (job.run_axes_path.empty()) return;
    if (const auto id = file_id(job.run_axes_path)) job.reads.push_back(ReadFile{*id, "the axes file"});
}

// The note on what the beams dropped.
void say_dropped(const BeamDropped& d, const JobRequest& job, JobSink& sink) {
    sink.note(beams_dropped_note(d, tests_dips(job.description), job.keep_dipped));
}

// The kept rows into the front end's own output (JobRequest::open_units), which the
// front end puts in place.
JobResult into_open_output(JobRequest& job, const BeamRows& rows, const std::string& bytes, JobSink& sink) {
    PassDone pass;
    pass.run.counts = rows.counts;
    pass.dropped = rows.dropped;
    RecordFile& out = (*job.open_units)[job.state.FILES.IOUTUNIT];
    // `empty()` is an action here, not a question: it clears the unit and returns a read code. The
    // bytes are written only when that succeeded, and a failure of either step ends the run as
    // PassFailed.
    if (out.empty() != kReadOk || write_bytes(out, bytes) != kReadOk) {
        pass.run.outcome = RunOutcome::PassFailed;
        return finish_open_run(pass, std::string(trim_right(write_error_message(rows.counts.IREFIN))), sink);
    }
    const std::string message = completed_message(rows.counts);
    // The completed message goes to the status line first, then the end of the run is said, and
    // the note on dropped rows comes last.
    sink.status().WLINE(message);
    JobResult done = finish_open_run(pass, message, sink);
    say_dropped(rows.dropped, job, sink);
    return done;
}

std::string index_words(const Miller& h) {
    return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

}  // namespace

// `in.indices`, `in.xds.records` and the rebuilt beams run in parallel, so entry i of `rests`
// belongs to row i of the file. On a refusal `rests` may hold only the rows before the failing one
// and must not be used.
bool xds_cosine_columns(const JobRequest& job, const ForeignInput& in, std::vector<std::string>& rests,
                        std::string& why) {
    const RunState& st = job.state;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    XdsMeasured m;
    if (!xds_input_beams(job.input, in, frame, m, why)) return false;
    rests.clear();
    rests.reserve(m.beams.size());
    for (std::size_t i = 0; i < m.beams.size(); ++i) {
        MeasuredBeams b;
        // The rebuilt beams need not meet the Bragg condition exactly, so each pair is replaced by
        // an exact one before its cosines are written. The message takes the line from the record,
        // because i counts rows and not the lines of the file.
        if (!bragg_beams(frame, static_cast<double>(st.PARAMS.WAVE), in.indices[i], m.beams[i], b)) {
            why = job.input + ":" + std::to_string(in.xds.records[i].line) + ": reflection " +
                  index_words(in.indices[i]) + " has no beams that meet the Bragg condition at this wavelength";
            return false;
        }
        rests.push_back(cosine_columns(frame, b, 1));
    }
    return true;
}

// The refusals for axes, report, beams and runs all come before an output is added, and the kept
// file is built whole in memory before OUTPUT is opened. Keep that order, so that a bad record
// late in the input cannot leave a partly written result.
JobResult restrict_xds_beams(JobRequest& job, ForeignInput& in, JobOutputs& outputs, JobSink& sink) {
    RunState& st = job.state;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    std::string why;
    std::optional<RunAxisTable> runs;
    if (!xds_run_axes(job, frame, runs, why)) return job_refused(why);
    read_axes_file(job);
    if (!job.dips_report.empty())
        return job_refused(
            "--report of the anvils' deviations takes a SHELX F-squared file with direction cosines "
            "(or a CIF that holds one): " +
            job.input + " is an XDS file");
    XdsMeasured m;
    if (!xds_input_beams(job.input, in, frame, m, why)) return job_refused(why);
    const BeamLimits limits = beam_limits(frame, st, job.description.gasket);
    // `limits.axis` is the one axis for all rows; a per-run table, when there is one, is passed
    // beside it and names the axis of each run.
    const RowDips dips = row_dips(job.description, frame, static_cast<double>(st.PARAMS.WAVE), limits.axis,
                                  runs ? &*runs : nullptr, job.keep_dipped);
    const BeamRows rows = beam_rows(limits, in.indices, m.beams, runs ? &*runs : nullptr, &dips);
    // `fault.line` is a record number counted from 1, not a line of the file. Record 7 is
    // therefore `records[6]`, whose own `line` gives the place to print; both numbers appear in
    // the message, since the axes file names runs by record number.
    if (rows.fault.kind == BeamFault::Kind::NoRunAxis)
        return job_refused(job.input + ":" +
                           std::to_string(in.xds.records[static_cast<std::size_t>(rows.fault.line - 1)].line) +
                           ": reflection " + index_words(rows.fault.IH) + ": its record number " +
                           std::to_string(rows.fault.line) + " is in no run of " + job.run_axes_path);
    const std::string bytes = xds_ascii_kept(in.text, in.xds, rows.kept);
    if (job.open_units != nullptr) return into_open_output(job, rows, bytes, sink);
    CommandOutput& target = outputs.add();
    if (!open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    std::string commit_why;
    // The `&&` keeps a failed write from being committed. `commit_why` is then still empty, which
    // is how the message below tells a failed write from a failed commit.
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
    say_dropped(rows.dropped, job, sink);
    // The final status comes from `note_counts`, which may lower a finished run to NotAllWritten.
    done.status = note_counts(rows.counts, job.output, sink);
    return done;
}

XdsCorrected correct_xds_rows(const ForeignInput& in, const XdsMeasured& beams, const AbsorptionModel& model,
                              const RunAxisTable* runs, std::string* report, const RowDips* dips) {
    XdsCorrected out;
    CorrectResult& r = out.result;
    // One factor for each row, T_ref / T, in the order of the file; a row left out has no positive
    // factor. A fault returns at once with `bytes` empty, so callers must look at `result.fault`
    // before they use them.
    std::vector<double> c = row_corrections(model, in.indices, beams.beams, r, runs, dips);
    if (r.fault.kind != BeamFault::Kind::None) return out;
    out.bytes = xds_ascii_scaled(in.text, in.xds, c, r.too_large);
    summarize_corrections(c, r);
    if (report == nullptr) return out;
    // As the correction pass writes its report: every row, T = 0 for one left out.
    constexpr double kDeg = 180.0 / std::numbers::pi;
    const double t_ref = reference_transmission(model);
    char buf[32];
    // `to_chars` gives the shortest text that reads back as the same double, whatever the locale.
    // That is at most 24 characters, so `buf` has room; no terminator is written, hence the end
    // pointer.
    const auto put = [&](double v) {
        const auto e = std::to_chars(buf, buf + sizeof buf, v);
        report->append(buf, e.ptr);
    };
    for (std::size_t i = 0; i < c.size(); ++i) {
        const MeasuredBeams& b = beams.beams[i];
        // Record numbers start at 1, so row i is record i + 1. The run found is used as an index
        // without a check, relying on the early return above for a record that no run covers.
        const Vec3r& axis =
            runs != nullptr
                ? runs->axis(static_cast<std::size_t>(runs->run_of_record(static_cast<std::int64_t>(i) + 1, {})))
                : model.axis;
        for (int k = 0; k < 3; ++k) {
            *report += std::to_string(in.indices[i][static_cast<std::size_t>(k)]);
            *report += '\t';
        }
        // Rounding can push a dot product slightly past 1, where `acos` gives NaN, so it is
        // clamped first. A dot product of 0.5 is written as 60 degrees.
        put(std::acos(std::clamp(dot(b.s0, axis), -1.0, 1.0)) * kDeg);
        *report += '\t';
        put(std::acos(std::clamp(dot(b.s1, axis), -1.0, 1.0)) * kDeg);
        *report += '\t';
        // The factor is T_ref / T, so dividing back gives T: with a reference of 0.8 and a factor
        // of 1.25, T is 0.64. The test also keeps a factor of 0 from being divided by.
        put(c[i] > 0.0 ? t_ref / c[i] : 0.0);
        // With the anvils' orientations: the smallest deviation on each side.
        if (dips != nullptr && dips->dips) {
            // The limits are chosen by the same run as the axis above; without a per-run table one
            // set serves the whole file.
            const DipLimits& d =
                runs != nullptr
                    ? dips->per_run[static_cast<std::size_t>(runs->run_of_record(static_cast<std::int64_t>(i) + 1, {}))]
                    : *dips->dips;
            const RecordDips x = record_dips(d, b);
            // The tab is written even when a side has no value, so the detector's column stays in
            // place when the source's is blank.
            for (const std::optional<double>& v : {x.source, x.detector}) {
                *report += '\t';
                if (v) put(*v);
            }
        }
        *report += "\r\n";
    }
    return out;
}

}  // namespace zen

namespace zen {

namespace {}  // namespace

bool take_xds_input(JobRequest& job, ForeignInput& in, JobSink& sink, std::string& why) {
    // An empty string means no objection, so the assignment inside the condition both stores the
    // reason and tests it.
    if (why = block_without_cif(job.input, job.block); !why.empty()) return false;
    if (!read_foreign(job.input, ForeignFormat::XdsAscii, in, why)) return false;
    const FileCell file{in.has_cell,   in.cell,   in.has_wavelength,
                        in.wavelength, in.source, job.input + ": the file gives no cell; give --cell"};
    // The file has to be read first, because its header's cell and wavelength are offered here for
    // parameters that the request did not give.
    if (!take_job_parameters(job, &file, sink, why)) return false;
    // The input is put ahead of the files already listed, and before any caller opens an output.
    if (const auto id = file_id(job.input))
        job.reads.insert(job.reads.begin(), ReadFile{*id, "the same file as INPUT"});
    return true;
}

namespace {

// What a completed correction did, said as the correction of a SHELX file says it.
JobResult correction_said(const JobRequest& job, const CorrectResult& r, const AbsorptionModel& model,
                          bool records_on_stdout, JobSink& sink) {
    JobResult result;
    result.counts.IREFIN = r.records;
    result.counts.IREFOUT = r.written;
    result.counts.too_large = r.too_large;
    result.dropped = r.dropped;
    // The summary is given `result` to fill, so the NotAllWritten below must be set after it or
    // could be lost.
    say_correction_summary(job, r, model.max_correction, records_on_stdout, result, sink);
    if (r.too_large > 0) {
        const bool one = r.too_large == 1;
        sink.note(std::to_string(r.too_large) + " record" + (one ? "" : "s") + " left out: corrected, " +
                  (one ? "its IOBS or SIGMA has" : "their IOBS or SIGMA have") + " no room in " +
                  (one ? "its" : "their") + " columns");
        result.status = JobStatus::NotAllWritten;
    }
    return result;
}

// Every check before an output is opened; the beams and the model. False with the
// refusal.
bool prepare_xds_correction(JobRequest& job, ForeignInput& in, JobSink& sink, std::optional<RunAxisTable>& runs,
                            XdsMeasured& m, AbsorptionModel& model, JobResult& refused) {
    std::string why;
    // Reads `why` by reference when called, so each check must set the reason first. It always
    // returns false, which lets a check refuse in one statement.
    const auto refuse = [&] {
        refused = job_refused(why);
        return false;
    };
    // Needs only the request, so it is answered before the file is read.
    if (job.in_type == kTypeFList) {
        why = "--in-type abs: " + job.input + " holds intensities (IOBS), not F";
        return refuse();
    }
    if (!take_xds_input(job, in, sink, why)) return refuse();
    // The crystal given to the correct job replaces the description's before `check_crystal` looks
    // at it, so the check sees the values that the model will use.
    if (!job.correct.crystal.empty()) job.description.crystal = Crystal{job.correct.crystal[0], job.correct.crystal[1]};
    if (!check_crystal(job.description, why)) return refuse();
    // Comes after the parameters are taken and before the frame is built from the cell and
    // wavelength. The result is passed on as it is, because it carries its own status and reason.
    if (auto r = prepare_or_refuse(job.state)) {
        refused = *r;
        return false;
    }
    const BeamFrame frame(job.state.CELL.CELL, job.state.PARAMS.WAVE);
    if (!xds_run_axes(job, frame, runs, why)) return refuse();
    read_axes_file(job);
    if (!absorption_model(frame, job.state, job.description, {job.correct.mu_anvil, job.correct.mu_seat}, model, why))
        return refuse();
    // `absorption_model` fills the model, so the request's limit has to be set after it.
    if (job.correct.max_correction) model.max_correction = *job.correct.max_correction;
    if (!xds_input_beams(job.input, in, frame, m, why)) return refuse();
    return true;
}

}  // namespace

JobResult correct_xds_job(const JobRequest& rq, JobSink& sink) {
    // A copy, because the steps below change the parameters, the description and the list of files
    // read, while the request is const.
    JobRequest job = rq;
    ForeignInput in;
    std::optional<RunAxisTable> runs;
    XdsMeasured m;
    AbsorptionModel model;
    JobResult refused;
    if (!prepare_xds_correction(job, in, sink, runs, m, model, refused)) return refused;
    std::string report;
    const RowDips dips =
        row_dips(job.description, BeamFrame(job.state.CELL.CELL, job.state.PARAMS.WAVE),
                 static_cast<double>(job.state.PARAMS.WAVE), model.axis, runs ? &*runs : nullptr, job.keep_dipped);
    // A null report pointer skips the report's rows altogether; the corrected bytes are the same
    // either way.
    const XdsCorrected c =
        correct_xds_rows(in, m, model, runs ? &*runs : nullptr, job.correct.report.empty() ? nullptr : &report, &dips);
    if (c.result.fault.kind == BeamFault::Kind::NoRunAxis) {
        const XdsRecord& r = in.xds.records[static_cast<std::size_t>(c.result.fault.line - 1)];
        return job_refused(job.input + ":" + std::to_string(r.line) + ": reflection " + index_words(r.IH) +
                           ": its record number " + std::to_string(c.result.fault.line) + " is in no run of " +
                           job.run_axes_path);
    }
    // With the front end's own units no JobOutputs is made, and nothing is committed here. The
    // pass's result goes back with a failure as well as with a success.
    if (job.open_units != nullptr) {
        // Into the front end's own output, which it puts in place.
        RecordFile& out = (*job.open_units)[job.state.FILES.IOUTUNIT];
        if (out.empty() != kReadOk || write_bytes(out, c.bytes) != kReadOk) {
            JobResult failed;
            failed.status = JobStatus::RunError;
            failed.why = "an output could not be written; " + job.output + " was not written";
            failed.correct_pass = c.result;
            return failed;
        }
        JobResult done = correction_said(job, c.result, model, false, sink);
        done.correct_pass = c.result;
        return done;
    }
    JobOutputs outputs;
    std::string why;
    if (!open_correct_outputs(job, outputs, why)) return job_refused(why);
    const auto& all = outputs.all();
    // The first output is OUTPUT and the last is the report, present only when there are two. The
    // `||` stops at the first failure, so the commit is reached only after both are written, and
    // the two files are replaced together.
    if (write_bytes(*all.front(), c.bytes) != 0 || (all.size() > 1 && write_bytes(*all.back(), report) != 0) ||
        outputs.commit(why) != 0) {
        outputs.discard();
        JobResult failed;
        failed.status = JobStatus::RunError;
        // `why` is still empty when a write failed, since only the commit gives a reason.
        failed.why = (why.empty() ? std::string("an output could not be written") : why) + "; " + job.output +
                     " was not written";
        return failed;
    }
    return correction_said(job, c.result, model, all.front()->to_stdout, sink);
}

JobResult axis_xds_job(const JobRequest& rq, JobSink& sink) {
    JobRequest job = rq;
    ForeignInput in;
    std::string why;
    if (!take_xds_input(job, in, sink, why)) return job_refused(why);
    if (auto r = prepare_or_refuse(job.state)) return *r;
    const BeamFrame frame(job.state.CELL.CELL, job.state.PARAMS.WAVE);
    XdsMeasured m;
    if (!xds_input_beams(job.input, in, frame, m, why)) return job_refused(why);
    JobOutputs outputs;
    // Opened before the loadings are worked out, so a path that cannot be used is refused first.
    // Its content goes in only at the end, and a return before the commit discards it through the
    // destructor of `outputs`.
    if (!job.axis.write_axes.empty() &&
        !open_output("--write-axes", job.axis.write_axes, job.reads, outputs.add(), why))
        return job_refused(why);
    JobResult result;
    try {
        const plan::MeasuredLoadings l =
            plan::measured_loadings(job.state.CELL.CELL, job.state.PARAMS.WAVE, m.beams, m.noise, job.input);
        result.axis_report =
            plan::format_measured_loadings(l, job.axis.format == "json" ? plan::Format::Json : plan::Format::Text);
        // A single axis is given only when there is exactly one loading. With two, `axis` stays
        // unset and the caller has to read `loadings`.
        if (l.loadings.size() == 1) result.axis = l.loadings.front().axis.uvw;
        result.loadings = l.loadings;
        // Without an axes file no output was added, and both the write and the commit are skipped;
        // `back()` would not be valid on an empty list.
        if (!outputs.all().empty() &&
            (write_bytes(*outputs.all().back(), plan::measured_axes_file(l)) != 0 || outputs.commit(why) != 0)) {
            outputs.discard();
            JobResult failed;
            failed.status = JobStatus::RunError;
            failed.why = job.axis.write_axes + " could not be written";
            return failed;
        }
    } catch (const plan::PlanError& e) {
        return job_refused(e.what());
    }
    return result;
}

}  // namespace zen
