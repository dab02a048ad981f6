// The restrict job on an XDS_ASCII or MTZ file: each row kept or dropped as the pass
// decides its reflection and the file written in its own format, or (with an output
// type) the rows converted to SHELX records that the pass restricts into that layout.
#include <fstream>
#include <optional>
#include <string>

#include "cell/openings.hpp"
#include "editing/layout.hpp"
#include "formats/mtz_beams.hpp"
#include "restriction/mtz_beam_rows.hpp"
#include "restriction/reflection_rows.hpp"
#include "run/job_mtz_beams.hpp"
#include "run/job_steps.hpp"
#include "run/job_xds.hpp"

namespace zen {

namespace {

// The status message, the failure of a write and the counts, as a run in another
// format ends.
JobResult finish_foreign(const PassCounts& counts, bool written, const std::string& message,
                         const std::string& commit_why, const CommandOutput& target, const std::string& output,
                         JobSink& sink) {
    JobResult done;
    done.counts = counts;
    done.status_to_stderr = target.to_stdout;
    done.status_message = written ? message : std::string(trim_right(write_error_message(counts.IREFIN)));
    sink.message(done.status_message, target.to_stdout);
    if (!written) {
        done.status = JobStatus::RunError;
        done.why = commit_why + "; " + output + " was not written";
        sink.note(done.why);
        return done;
    }
    done.status = note_counts(counts, output, sink);
    return done;
}

// A fixed layout from the rows: SHELX records that the pass restricts and writes, as
// it does a SHELX file.
JobResult converted_rows(JobRequest& job, const ForeignInput& in, JobOutputs& outputs, JobSink& sink) {
    RunState& st = job.state;
    if (!job.quiet && !in.values_from.empty())
        sink.note("F^2 and sigma(F^2) from the columns " + in.values_from + " of " + job.input);
    // With --cosines each record carries the direction cosines of its beams.
    std::vector<std::string> rests;
    std::string why;
    if (job.cosines &&
        !(in.mtz ? mtz_cosine_columns(job.input, in, st, rests, why) : xds_cosine_columns(job, in, rests, why)))
        return job_refused(why);
    std::size_t left_out = 0;
    const std::string records = rows_as_shelx(in.indices, in.fsq, in.sigma, left_out, job.cosines ? &rests : nullptr);
    if (left_out > 0)
        sink.note(std::to_string(left_out) + " rows of " + job.input +
                  " without a value (or indexed 0 0 0) are not converted");
    const std::string cannot = "cannot write a temporary copy of the reflections of " + job.input;
    ScratchFile scratch;
    if (!scratch.ok()) return job_refused(cannot);
    {
        std::ofstream f(scratch.path(), std::ios::binary | std::ios::trunc);
        f.write(records.data(), static_cast<std::streamsize>(records.size()));
        if (!f) return job_refused(cannot);
    }
    Units units;
    RecordFile& rf = units[st.FILES.INUNIT];
    if (rf.open(scratch.path(), OpenMode::Existing) != 0)
        return job_refused("cannot read the reflections of " + job.input);
    CommandOutput& target = outputs.add(&units[st.FILES.IOUTUNIT]);
    if (!open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    st.FILES.IOUTSTATE = 1;
    WatchedStatus status(sink.status(), false);
    const RunResult r = run_prepared(st, units, status);
    rf.close();
    if (r.outcome != RunOutcome::Completed) {
        outputs.discard();
        sink.message(status.last(), target.to_stdout);
        JobResult done;
        done.counts = r.counts;
        done.status = r.counts.stopped ? JobStatus::Stopped : JobStatus::RunError;
        done.status_message = status.last();
        done.why = "the run did not complete; " + job.output + " was not written";
        if (!r.counts.stopped) sink.note(done.why);
        return done;
    }
    std::string commit_why;
    const bool written = outputs.commit(commit_why) == 0;
    return finish_foreign(r.counts, written, status.last(), commit_why, target, job.output, sink);
}

// An unmerged MTZ file's rows kept by their measured beams (from its batch headers),
// as restrict --beams keeps records: false with the reason (naming the file) when a
// row belongs to no run; `written` false when the copy cannot be made.
bool mtz_kept_by_beams(const JobRequest& job, ForeignInput& in, const MtzBeams& beams, std::string& bytes,
                       PassCounts& counts, BeamDropped& dropped, bool& written, std::string& why) {
    written = true;
    const RunState& st = job.state;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    RunAxisTable runs;
    if (job.run_axes && !runs.build(*job.run_axes, frame, why)) {
        why = job.run_axes_path + ": " + why;
        return false;
    }
    BeamRowsResult kept;
    const BeamLimits limits = beam_limits(frame, st, job.description.gasket);
    const RowDips dips =
        row_dips(job.description, frame, frame.wave(), limits.axis, job.run_axes ? &runs : nullptr, job.keep_dipped);
    if (!beam_rows(limits, {beams.beams, beams.batch}, job.run_axes ? &runs : nullptr, kept, why, &dips)) {
        why = job.input + ": " + why + " (" + job.run_axes_path + ")";
        return false;
    }
    counts = kept.counts;
    dropped = kept.dropped;
    written = in.mtz->write_kept(kept.kept, bytes, why);
    return true;
}

// The copy of the input in its own format with the rows kept by their indices or,
// with beams, by their measured beams (and what the beams dropped said).
enum class Kept { Made, Refused, Unwritten };
Kept kept_rows(const JobRequest& job, ForeignFormat format, ForeignInput& in, const MtzBeams* beams, std::string& bytes,
               PassCounts& counts, BeamDropped& dropped, JobSink& sink, std::string& why) {
    if (beams == nullptr) return foreign_kept(job.state, format, in, bytes, counts, why) ? Kept::Made : Kept::Unwritten;
    bool made = true;
    if (!mtz_kept_by_beams(job, in, *beams, bytes, counts, dropped, made, why)) return Kept::Refused;
    if (!made) return Kept::Unwritten;
    sink.note(beams_dropped_note(dropped, tests_dips(job.description), job.keep_dipped));
    return Kept::Made;
}

// The input's own format: each row kept or dropped as the pass decides its
// reflection (or, with beams, by its measured beams), everything else as it was.
JobResult own_format_rows(JobRequest& job, ForeignFormat format, ForeignInput& in, const MtzBeams* beams,
                          JobOutputs& outputs, JobSink& sink) {
    CommandOutput& target = outputs.add();
    std::string why;
    if (!open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    std::string bytes;
    PassCounts counts;
    BeamDropped dropped;
    const Kept kept = kept_rows(job, format, in, beams, bytes, counts, dropped, sink, why);
    if (kept == Kept::Refused) {
        outputs.discard();
        return job_refused(why);
    }
    if (kept == Kept::Unwritten) {
        outputs.discard();
        JobResult done;
        done.status = JobStatus::RunError;
        done.why = "cannot write " + job.output + " as MTZ: " + why;
        sink.note(done.why);
        return done;
    }
    std::string commit_why;
    const bool written = write_bytes(target, bytes) == 0 && outputs.commit(commit_why) == 0;
    if (!written) {
        outputs.discard();
        if (commit_why.empty()) commit_why = "cannot write it";
    }
    JobResult done = finish_foreign(counts, written, completed_message(counts), commit_why, target, job.output, sink);
    done.dropped = dropped;
    return done;
}

// The input's own format into the front end's own output (JobRequest::open_units).
JobResult own_format_open(JobRequest& job, ForeignFormat format, ForeignInput& in, const MtzBeams* beams,
                          JobSink& sink) {
    std::string bytes;
    PassDone pass;
    std::string why;
    if (kept_rows(job, format, in, beams, bytes, pass.run.counts, pass.dropped, sink, why) != Kept::Made)
        return job_refused(why);
    RecordFile& out = (*job.open_units)[job.state.FILES.IOUTUNIT];
    if (out.empty() != kReadOk || write_bytes(out, bytes) != kReadOk) {
        pass.run.outcome = RunOutcome::PassFailed;
        return finish_open_run(pass, std::string(trim_right(write_error_message(pass.run.counts.IREFIN))), sink);
    }
    const std::string message = completed_message(pass.run.counts);
    sink.status().WLINE(message);
    return finish_open_run(pass, message, sink);
}

}  // namespace

JobResult restrict_foreign(JobRequest& job, ForeignFormat format, JobSink& sink) {
    std::string why;
    ForeignInput in;
    if (!read_foreign(job.input, format, in, why)) return job_refused(why);
    const bool convert = job.out_type.has_value();
    if (job.cosines && job.out_type != kTypeFSquared)
        return job_refused("--cosines writes the beams of " + job.input +
                           " into SHELX F-squared records: give --out-type hkl");
    if (!job.beams && !job.run_axes_path.empty() && format == ForeignFormat::XdsAscii)
        return job_refused("--axis-per-run takes the measured beams: give --beams");
    // The measured beams decide the rows, and the file is written in its own format.
    if (job.beams && convert)
        return job_refused("--beams writes " + job.input +
                           " in its own format: --out-type converts rows by their indices");
    // An unmerged MTZ file's beams from its batch headers, before anything is taken.
    std::optional<MtzBeams> beams;
    if (job.beams && format == ForeignFormat::Mtz && !mtz_beams(in.mtz->rows(), beams.emplace(), why))
        return job_refused(job.input + ": " + why);
    if (convert && !in.values_why.empty())
        return job_refused(job.input + ": no values for --out-type " +
                           (*job.out_type == kTypeFList ? std::string("abs") : std::string("hkl")) + ": " +
                           in.values_why);
    // The file's cell and wavelength, unless given by an option or a cell file.
    const FileCell file{in.has_cell,   in.cell,   in.has_wavelength,
                        in.wavelength, in.source, job.input + ": the file gives no cell; give --cell"};
    if (!take_job_parameters(job, &file, sink, why)) return job_refused(why);
    {
        RecordFile original;
        if (original.open(job.input, OpenMode::Existing) == 0) {
            if (const auto id = original.id())
                job.reads.insert(job.reads.begin(), ReadFile{*id, "the same file as INPUT"});
            original.close();
        }
    }
    RunState& st = job.state;
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE = job.out_type.value_or(kTypeFSquared);
    st.FILES.INSTATE = 1;
    if (auto refused = prepare_or_refuse(st)) return *refused;
    JobOutputs outputs;
    if (job.beams && format == ForeignFormat::XdsAscii) return restrict_xds_beams(job, in, outputs, sink);
    const MtzBeams* by_beams = beams ? &*beams : nullptr;
    if (job.open_units != nullptr) return own_format_open(job, format, in, by_beams, sink);
    return convert ? converted_rows(job, in, outputs, sink) : own_format_rows(job, format, in, by_beams, outputs, sink);
}

}  // namespace zen
