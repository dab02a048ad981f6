// The correct job: the absorption by the cell corrected per reflection from the
// measured beams of a SHELX F-squared file (or a CIF that holds one, or an unmerged
// MTZ file), the corrected records (and the per-record report) written whole or not
// at all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "cell/run_axes.hpp"
#include "editing/layout.hpp"
#include "restriction/correct_pass.hpp"
#include "run/job.hpp"
#include "run/job_beams.hpp"
#include "run/job_steps.hpp"
#include "run/job_xds.hpp"
#include "run/outputs.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

namespace {

// What the correction reads and with which model, once every check has passed.
struct CorrectSetup {
    std::optional<CifJobInput> cif;     // the input is a CIF: its embedded records
    std::shared_ptr<MtzBeamInput> mtz;  // the input is an unmerged MTZ file, read whole
    int type = kTypeFSquared;
    RecordFile own;              // the input's records (a CIF's: a copy of our own)
    RecordFile* records = &own;  // or the front end's open input (JobRequest::open_units)
    std::optional<BeamFrame> frame;
    bool per_run = false;  // each record about its own run's axis
    RunAxisTable run_table;
    AbsorptionModel model;
};

std::string index_words(const Miller& h) {
    return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

// The input's records, opened to be read twice (the check of every record, then the
// correction): a regular file, never a pipe. The input is one of the files no output
// may replace.
bool open_records(JobRequest& rq, CorrectSetup& s, std::string& why) {
    if (s.mtz) {  // read whole already
        if (const auto id = file_id(rq.input))
            rq.reads.insert(rq.reads.begin(), ReadFile{*id, "the same file as INPUT"});
        return true;
    }
    if (rq.open_units != nullptr) {
        s.records = &(*rq.open_units)[rq.state.FILES.INUNIT];
        if (!s.records->is_regular()) {
            why = rq.input + " is read twice: give a regular file, not a pipe or device";
            return false;
        }
        if (s.records->rewind() == kReadOk) return true;
        why = "cannot read input file " + rq.input + " from its start";
        return false;
    }
    if (s.cif) return s.cif->open_records(s.own, rq.reads, why);
    if (s.own.open(rq.input, OpenMode::Existing) != 0) {
        why = "cannot open input file " + rq.input;
        return false;
    }
    if (!s.own.is_regular()) {
        why = rq.input + " is read twice: give a regular file, not a pipe or device";
        return false;
    }
    if (const auto id = s.own.id()) rq.reads.insert(rq.reads.begin(), ReadFile{*id, "the same file as INPUT"});
    return true;
}

// Each run's own axis (from `run_axes`, or read from `run_axes_path`), in place of
// the one axis of the parameters, by the batch numbers of the records.
bool take_run_axes(JobRequest& rq, CorrectSetup& s, std::string& why) {
    s.per_run = rq.run_axes.has_value() || !rq.run_axes_path.empty();
    if (!s.per_run) return true;
    if (rq.given.axis) {
        why = "--axis-per-run gives each run its axis: --uvw and --hkl give one axis for all";
        return false;
    }
    if (s.type != kTypeFSquared) {
        why = "--axis-per-run finds a record's run by its batch number: " + rq.input + " is read in the F-list layout";
        return false;
    }
    RunAxes axes;
    if (rq.run_axes)
        axes = *rq.run_axes;
    else if (!read_run_axes(rq.run_axes_path, axes, why))
        return false;
    if (axes.key != RunKey::Batch) {
        why = rq.run_axes_path + ": correct takes the runs by their batch numbers (\"batch\" lines), not by record";
        return false;
    }
    if (!s.run_table.build(axes, *s.frame, why)) {
        why = rq.run_axes_path + ": " + why;
        return false;
    }
    if (const auto id = file_id(rq.run_axes_path)) rq.reads.push_back(ReadFile{*id, "the axes file"});
    return true;
}

// Every check before an output is opened, in the order the batch command has always
// refused in; the input's records open and the model made. The refusal, if any.
std::optional<JobResult> prepare_correction(JobRequest& rq, JobSink& sink, CorrectSetup& s) {
    std::string why;
    if (!take_front_end_parameters(rq, why) ||
        !open_beam_input(rq, "correct", ends_with_cif(rq.output), s.cif, why, &s.mtz))
        return job_refused(why);
    if (s.cif && rq.in_type == kTypeFList)
        return job_refused("--in-type abs: the reflections of " + rq.input + " are a SHELX F-squared file");
    if (s.mtz && rq.in_type)
        return job_refused("--in-type is for the SHELX layouts: " + rq.input +
                           " is an MTZ file, corrected in its own columns");
    if (s.mtz && !mtz_has_intensities(*s.mtz, rq.input, why)) return job_refused(why);
    if (!take_beam_parameters(rq, s.cif, sink, why, s.mtz.get())) return job_refused(why);
    s.type = s.cif || s.mtz ? kTypeFSquared : rq.in_type.value_or(type_from_name(rq.input));
    if (!rq.correct.crystal.empty()) rq.description.crystal = Crystal{rq.correct.crystal[0], rq.correct.crystal[1]};
    if (!check_crystal(rq.description, why) || !open_records(rq, s, why)) return job_refused(why);
    if (auto refused = prepare_or_refuse(rq.state)) return refused;
    s.frame.emplace(rq.state.CELL.CELL, rq.state.PARAMS.WAVE);
    if (!take_run_axes(rq, s, why) ||
        !absorption_model(*s.frame, rq.state, rq.description, {rq.correct.mu_anvil, rq.correct.mu_seat}, s.model, why))
        return job_refused(why);
    if (rq.correct.max_correction) s.model.max_correction = *rq.correct.max_correction;
    return std::nullopt;
}

// The words for a record that refuses the whole file, after where it stands.
std::string fault_words(const JobRequest& rq, const BeamFault& fault) {
    switch (fault.kind) {
    case BeamFault::Kind::NoCosines: return no_cosines_text(fault.IH);
    case BeamFault::Kind::NoRunAxis:
        return "reflection " + index_words(fault.IH) +
               ": its batch number (columns 29-32) is missing or in no run of " + rq.run_axes_path;
    default: return mismatch_text(fault.IH, fault.mismatch);
    }
}

// A run error, said as a note as every job says its failure.
JobResult run_error(std::string why, JobSink& sink) {
    JobResult r;
    r.status = JobStatus::RunError;
    r.why = std::move(why);
    sink.note(r.why);
    return r;
}

// What a completed correction did: the counts and the range of the correction (the
// status message, said where the records are not), then its warnings.
JobResult report_correction(const JobRequest& rq, const CorrectSetup& s, const CorrectResult& r, bool records_on_stdout,
                            JobSink& sink) {
    JobResult result;
    // As a restriction counts them: the end marker, when there is one, is a record read.
    result.counts.IREFIN = r.records + (r.end_marker ? 1 : 0);
    result.counts.IREFOUT = r.written;
    result.counts.too_large = r.too_large;
    result.dropped = r.dropped;
    result.scale_exponent = r.scale_exponent;
    result.correction = {r.blocked, r.smallest, r.median, r.largest};
    if (r.scale_exponent > 0)
        sink.note(std::string("corrected values too large for their columns: every ") +
                  (s.type == kTypeFList ? "F" : "F^2") + " and its sigma divided by 1e" +
                  std::to_string(r.scale_exponent));
    say_correction_summary(rq, r, s.model.max_correction, records_on_stdout, result, sink);
    if (r.after_end > 0)
        sink.note("warning: " + std::to_string(r.after_end) + " line" + (r.after_end == 1 ? "" : "s") +
                  " after the end marker " + (r.after_end == 1 ? "was" : "were") + " not read");
    if (r.too_large > 0) {
        const bool one = r.too_large == 1;
        sink.note(std::to_string(r.too_large) + " record" + (one ? "" : "s") + " left out: corrected, " +
                  (one ? "its values are" : "their values are") + " too large for " + (one ? "its" : "their") +
                  " columns at any scale up to 1e" + std::to_string(r.scale_cap));
        result.status = JobStatus::NotAllWritten;
    }
    return result;
}

// The records written by the pass into the copy of the CIF, then every output put in
// place: the run error's reason when that fails, else empty.
std::string put_outputs(const JobRequest& rq, CorrectSetup& s, RecordFile& spliced_records, const CorrectResult& r,
                        JobOutputs& outputs, JobSink& sink) {
    if (s.cif && s.cif->to_cif()) {
        std::string bytes;
        if (!s.cif->spliced(spliced_records, r.end_marker, "correction", rq.output, bytes, sink) ||
            write_bytes(*outputs.all().front(), bytes) != 0)
            return "an output could not be written; " + rq.output + " was not written";
    }
    std::string why;
    if (outputs.commit(why) != 0) return why + "; " + rq.output + " was not written";
    return {};
}

// The pass's end when it did not complete: a record that refuses the file, a stop,
// or a read or write error. Nothing when it completed.
std::optional<JobResult> pass_failure(const JobRequest& rq, const CorrectSetup& s, const CorrectResult& r,
                                      JobSink& sink) {
    // Where a record stands for the messages: the CIF's own line.
    const auto where = [&](std::int64_t line) {
        return s.cif ? s.cif->where(line) : rq.input + ":" + std::to_string(line);
    };
    if (r.fault.kind != BeamFault::Kind::None)
        return job_refused(where(r.fault.line) + ": " + fault_words(rq, r.fault));
    if (r.stopped) {
        JobResult stopped;
        stopped.status = JobStatus::Stopped;
        stopped.why = "the run did not complete; " + rq.output + " was not written";
        return stopped;
    }
    if (!r.read_error && !r.write_failed) return std::nullopt;
    if (r.unreadable > 0) sink.note(where(r.unreadable) + ": the record cannot be read");
    return run_error(std::string(r.write_failed ? "an output could not be written" : "INPUT could not be read") + "; " +
                         rq.output + " was not written",
                     sink);
}

// An unmerged MTZ file corrected row by row: its intensity columns scaled, the copy
// (and the report) written and put in place, or into the front end's own output
// (JobRequest::open_units, left for it to put in place), and which columns were
// scaled said.
JobResult correct_mtz_rows(const JobRequest& rq, CorrectSetup& s, JobOutputs& outputs, JobSink& sink) {
    MtzCorrection c;
    std::string why;
    const bool open = rq.open_units != nullptr;
    const bool report = !open && !rq.correct.report.empty();
    const RunAxisTable* runs = s.per_run ? &s.run_table : nullptr;
    const RowDips dips = row_dips(rq.description, *s.frame, s.frame->wave(), s.model.axis, runs, rq.keep_dipped);
    if (!correct_mtz(*s.mtz, rq.input, s.model, runs, rq.run_axes_path, report, c, why, &dips)) return job_refused(why);
    const std::string unwritten = "an output could not be written; " + rq.output + " was not written";
    if (open) {
        RecordFile& out = (*rq.open_units)[rq.state.FILES.IOUTUNIT];
        if (out.empty() != kReadOk || write_bytes(out, c.bytes) != kReadOk) return run_error(unwritten, sink);
    } else if (write_bytes(*outputs.all().front(), c.bytes) != 0 ||
               (report && write_bytes(*outputs.all().back(), c.report) != 0)) {
        return run_error(unwritten, sink);
    } else if (outputs.commit(why) != 0) {
        return run_error(why + "; " + rq.output + " was not written", sink);
    }
    sink.note("corrected the columns " + c.columns + " of " + rq.input);
    JobResult done = report_correction(rq, s, c.result, !open && outputs.all().front()->to_stdout, sink);
    done.correct_pass = c.result;
    return done;
}

// The correction into the front end's own output (JobRequest::open_units): the pass
// on its open input, the output left for the front end to put in place.
JobResult correct_open(JobRequest& rq, CorrectSetup& s, JobSink& sink) {
    RecordFile& out = (*rq.open_units)[rq.state.FILES.IOUTUNIT];
    const CorrectResult r =
        CORRECT_ABSORPTION(*s.records, s.type, *s.frame, s.model, out, nullptr, !rq.output_is_stream, sink.status(), {},
                           s.per_run ? &s.run_table : nullptr, {&rq.description, rq.keep_dipped});
    std::optional<JobResult> failed = pass_failure(rq, s, r, sink);
    JobResult done = failed ? std::move(*failed) : report_correction(rq, s, r, false, sink);
    done.correct_pass = r;
    return done;
}

}  // namespace

JobResult execute_correct(const JobRequest& request, JobSink& sink) {
    // An XDS file's beams come from its own header.
    if (foreign_format(request.input) == ForeignFormat::XdsAscii) return correct_xds_job(request, sink);
    JobRequest rq = request;
    CorrectSetup s;
    if (auto refused = prepare_correction(rq, sink, s)) return *refused;
    JobOutputs outputs;  // discarded unless put in place
    if (s.mtz && rq.open_units != nullptr) return correct_mtz_rows(rq, s, outputs, sink);
    if (rq.open_units != nullptr) return correct_open(rq, s, sink);
    std::string why;
    if (!open_correct_outputs(rq, outputs, why)) return job_refused(why);
    if (s.mtz) return correct_mtz_rows(rq, s, outputs, sink);
    // Outputs written through temporary files can be emptied and written again.
    const bool rewritable = std::none_of(outputs.all().begin(), outputs.all().end(),
                                         [](const auto& out) { return out->output.is_stream(); });
    // Into a copy of the CIF, the records go to a file of our own first.
    const bool to_cif = s.cif && s.cif->to_cif();
    RecordFile spliced_records;
    if (to_cif && !s.cif->open_result(spliced_records, why)) return job_refused(why);
    RecordFile* report = rq.correct.report.empty() ? nullptr : outputs.all().back()->file;
    const CorrectResult r = CORRECT_ABSORPTION(
        *s.records, s.type, *s.frame, s.model, to_cif ? spliced_records : *outputs.all().front()->file, report,
        rewritable, sink.status(), {}, s.per_run ? &s.run_table : nullptr, {&rq.description, rq.keep_dipped});
    if (auto failed = pass_failure(rq, s, r, sink)) return *failed;
    if (why = put_outputs(rq, s, spliced_records, r, outputs, sink); !why.empty()) return run_error(why, sink);
    return report_correction(rq, s, r, outputs.all().front()->to_stdout, sink);
}

}  // namespace zen
