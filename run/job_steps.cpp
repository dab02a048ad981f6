// The steps every job shares (job_steps.hpp).
#include "run/job_steps.hpp"

#include <string>

#include "editing/layout.hpp"
#include "formats/mtz_file.hpp"
#include "generator/generator.hpp"
#include "restriction/parameters.hpp"

namespace zen {

// Carries a job from its parameters to its final status. Parameters are taken, checked and
// prepared first; a pass then fills a PassDone, which the finishing steps turn into a JobResult.
// Refusals leave early with a reason, through job_refused except for a singular cell, which has
// its own status. Outputs gathered in JobOutputs are settled once, by a commit when the pass
// completed or by a discard otherwise.
JobResult job_refused(std::string why) {
    JobResult r;
    r.status = JobStatus::Refused;
    r.why = std::move(why);
    return r;
}

// The order matters: the caller's hook fills the job first, the file's cell is taken next with
// job.given at hand, and only then is the state checked, so the check sees the values the run will
// use.
bool take_job_parameters(JobRequest& job, const FileCell* file, JobSink& sink, std::string& why) {
    if (job.take_parameters && !job.take_parameters(job, why)) return false;
    if (file != nullptr && !take_file_cell(*file, job.quiet, job.given, job.state, sink, why)) return false;
    const ParameterFault fault = check_parameters(job.state);
    if (fault.which != Parameter::None) {
        why = job.parameter_message ? job.parameter_message(job.state, fault) : std::string(fault.why);
        return false;
    }
    // Comes last so that a refused job announces no default values.
    say_default_values(job.state, job.given, sink);
    return true;
}

// An empty result means go on. A singular cell keeps its determinant in the result, for a caller
// that wants the number and not just the two-line message.
std::optional<JobResult> prepare_or_refuse(RunState& st) {
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome == RunOutcome::SingularCell) {
        JobResult r;
        r.status = JobStatus::SingularCell;
        r.determinant = prepared.determinant;
        r.why = singular_cell_line1(prepared.determinant) + "\n" + std::string(kProgramHalted);
        return r;
    }
    if (prepared.outcome == RunOutcome::GenerateRefused) return job_refused(generate_status_message(prepared.generate));
    return std::nullopt;
}

// Each entry is held by pointer, so the returned reference stays good when a later add grows the
// list; restrict_fixed keeps its target while the report's output is added.
CommandOutput& JobOutputs::add(RecordFile* file) {
    outputs_.push_back(std::make_unique<CommandOutput>());
    if (file != nullptr) outputs_.back()->file = file;
    return *outputs_.back();
}

int JobOutputs::commit(std::string& why) {
    const int status = commit_outputs(outputs_, why);
    // Set even when the commit failed, so a later discard does nothing.
    done_ = true;
    return status;
}

void JobOutputs::discard() {
    if (done_) return;
    done_ = true;
    discard_outputs(outputs_);
}

// The kept copy loses its trailing blanks because it becomes the result's status message; the
// front end gets the text as it came.
void WatchedStatus::WLINE(std::string_view message) {
    last_ = std::string(trim_right(message));
    front_.WLINE(message);
}

// Only the progress indicator can be switched off; WLINE messages go through regardless.
void WatchedStatus::PROCESS_INDICATOR(int n) {
    if (progress_) front_.PROCESS_INDICATOR(n);
}

// The fault fields and `dropped` are not set here: indexed_pass fills in the fault itself, and
// beam_pass the dropped count.
void take_reading(const RecordsRun& r, PassDone& done) {
    done.run = r.result;
    done.reading = r.reading;
    done.reading_why = r.why;
    done.structure = r.structure;
    done.twin = r.twin;
    done.scale_exponent = r.scale_exponent;
}

// Leaves counts and status to the callers, which decide them differently.
void take_reading_of(const PassDone& pass, JobResult& done) {
    done.reading = pass.reading;
    done.reading_why = pass.reading_why;
    done.structure = pass.structure;
    done.twin = pass.twin;
    done.scale_exponent = pass.scale_exponent;
    done.dropped = pass.dropped;
}

JobResult input_refused(const PassDone& pass, std::string why) {
    JobResult r = job_refused(std::move(why));
    r.input_fault = pass.fault;
    r.input_fault_line = pass.fault_line;
    // A refused input still reports how it was read, as far as the pass got.
    take_reading_of(pass, r);
    return r;
}

// Nothing is committed or discarded here, because the output unit belongs to the front end. A pass
// that completed but had values too large for their columns ends as NotAllWritten, not Completed.
JobResult finish_open_run(const PassDone& pass, const std::string& status_message, JobSink& sink) {
    JobResult done;
    done.counts = pass.run.counts;
    take_reading_of(pass, done);
    done.status_message = status_message;
    sink.message(status_message, false);
    if (pass.run.outcome != RunOutcome::Completed)
        done.status = pass.run.counts.stopped ? JobStatus::Stopped : JobStatus::RunError;
    else
        done.status = pass.run.counts.too_large > 0 ? JobStatus::NotAllWritten : JobStatus::Completed;
    return done;
}

JobStatus note_counts(const PassCounts& c, const std::string& output, JobSink& sink) {
    // The totals are noted from 100000 input reflections on; 99999 gives no note.
    if (c.IREFIN > 99999)
        sink.note(std::to_string(c.IREFIN) + " reflections input, " + std::to_string(c.IREFOUT) + " output, " +
                  std::to_string(c.too_large) + " too large to write");
    if (c.sigma_replaced > 0)
        sink.note(std::to_string(c.sigma_replaced) + " written reflection" + (c.sigma_replaced == 1 ? "" : "s") +
                  " had an uncertainty too large for its columns, written as 999999 (sigma(F^2)) or 9999 (sigma(F)) "
                  "instead");
    if (c.too_large > 0) {
        sink.note(std::to_string(c.too_large) +
                  " accessible reflections were too large for their columns and are not in " + output +
                  (c.scale_needed > 0 ? "; --scale-to-fit divides every F^2 and sigma by one power of ten so that "
                                        "they fit"
                                      : ""));
        return JobStatus::NotAllWritten;
    }
    return JobStatus::Completed;
}

// Outputs are settled before any status is reported, so the message can tell of a failed commit. A
// failed pass is handled before a failed commit, and the notes on counts are reached only when the
// output is in place.
JobResult finish_run(const PassDone& pass, JobOutputs& outputs, bool records_on_stdout,
                     const std::string& status_message, const std::string& output, JobSink& sink,
                     const std::function<void(const RunResult&)>& after_commit) {
    const RunResult& r = pass.run;
    int commit_status = 0;
    std::string commit_why;
    if (r.outcome == RunOutcome::Completed) {
        commit_status = outputs.commit(commit_why);
        // Runs only after a successful commit; restrict_fixed uses it to read on through the input
        // and count the lines after the end marker.
        if (commit_status == 0 && after_commit) after_commit(r);
    } else {
        outputs.discard();
    }
    JobResult done;
    done.counts = r.counts;
    take_reading_of(pass, done);
    // With the records on standard output, the status line has to go elsewhere or it would mix
    // with them.
    done.status_to_stderr = records_on_stdout;
    // Records that could not be put in place are a failed write, whatever the pass said.
    done.status_message =
        commit_status != 0 ? std::string(trim_right(write_error_message(r.counts.IREFIN))) : status_message;
    sink.message(done.status_message, records_on_stdout);
    // A failed run wrote nothing: its counts (the records taken and formatted before
    // the failure showed) are not what OUTPUT holds, so only the message's line is said.
    if (r.outcome == RunOutcome::PassFailed) {
        done.status = r.counts.stopped ? JobStatus::Stopped : JobStatus::RunError;
        done.why = "the run did not complete; " + output + " was not written";
        // A stopped run gets no note, though `why` still says that the output was not written.
        if (!r.counts.stopped) sink.note(done.why);
        return done;
    }
    // commit_status stays 0 when the outputs were discarded, so this branch means a completed pass
    // whose files could not be put in place.
    if (commit_status != 0) {
        done.status = JobStatus::RunError;
        done.why = commit_why + "; " + output + " was not written";
        sink.note(done.why);
        return done;
    }
    done.status = note_counts(r.counts, output, sink);
    return done;
}

// The measured beams' pass: a record without cosines, or whose cosines do not fit,
// refuses the whole input before anything is put in place (`where` names a record's
// line as the user knows it).
bool beam_pass(JobRequest& job, Units& units, WatchedStatus& status, const RunAxisTable* runs, RecordFile* report,
               const std::function<std::string(std::int64_t)>& where, PassDone& result, JobSink& sink,
               std::string& why) {
    RunState& st = job.state;
    // The input is read from its first record and the output starts empty, whatever was done with
    // the units before.
    units[st.FILES.INUNIT].rewind();
    units[st.FILES.IOUTUNIT].empty();
    // Must be cleared before the pass: the flag is read afterwards as its verdict, and a leftover
    // value would turn a good pass into a failed one.
    st.FLAGS.IRUNERR = 0;
    const BeamPassResult b =
        RESTRICT_BEAMS(st, units, status, job.description.gasket, runs, {&job.description, job.keep_dipped, report});
    if (b.fault.kind != BeamFault::Kind::None) {
        // The run table's key is read only for NoRunAxis; `runs` is null when the job has no
        // per-run axes, so that fault must arise only with a table.
        const std::string said =
            b.fault.kind == BeamFault::Kind::NoCosines
                ? no_cosines_text(b.fault.IH)
                : (b.fault.kind == BeamFault::Kind::NoRunAxis
                       ? no_run_axis_text(b.fault.IH, runs->key(), b.run_number) + " " + job.run_axes_path
                       : mismatch_text(b.fault.IH, b.fault.mismatch));
        why = where(b.fault.line) + ": " + said;
        return false;
    }
    result.run.counts = b.counts;
    // A failed pass still returns true: false is kept for refused input, and finish_run discards
    // the outputs when it sees PassFailed.
    result.run.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
    result.dropped = b.dropped;
    if (result.run.outcome == RunOutcome::Completed)
        sink.note(beams_dropped_note(b.dropped, tests_dips(job.description), job.keep_dipped));
    return true;
}

std::string record_place(const std::string& input, std::int64_t line) {
    std::string at = input;
    if (line > 0) at += ':' + std::to_string(line);
    return at;
}

// An empty string means the path is not in a foreign format and there is nothing to refuse;
// otherwise the text is a full refusal that opens with `what`.
std::string no_cosines_format(const std::string& path, const std::string& what) {
    const ForeignFormat f = foreign_format(path);
    if (f == ForeignFormat::None) return {};
    return what + " reads the direction cosines of a SHELX F-squared file (or of a CIF holding one): " + path + " is " +
           (f == ForeignFormat::Mtz ? "an MTZ file" : "an XDS_ASCII file") + ", which holds none";
}

}  // namespace zen
