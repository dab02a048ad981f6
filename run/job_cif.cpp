// The restrict job on a CIF that holds reflections: its embedded SHELX records (or a
// _refln_ loop's rows as such records) through the pass that fits them, written back
// into a copy of the CIF or to the fixed layout the output's name gives.
#include <memory>
#include <string>

#include "restriction/beam_pass.hpp"
#include "run/cif_input.hpp"
#include "run/job_steps.hpp"
#include "run/job_twin.hpp"

namespace zen {

namespace {

// The beams or the indices decide the CIF's records; false with the reason, which
// names the CIF's own line.
bool cif_pass(JobRequest& job, const CifJobInput& cif, Units& units, WatchedStatus& status, RecordFile* report,
              PassDone& r, JobSink& sink, std::string& why) {
    RunState& st = job.state;
    if (job.beams)
        return beam_pass(
            job, units, status, nullptr, report, [&cif](std::int64_t line) { return cif.where(line); }, r, sink, why);
    // The block's own space group and HKLF instruction, unless a cell file states them.
    StatedSymmetry stated = stated_symmetry(job.cell_from);
    if (stated.source.empty()) {
        stated.space_group = cif.cif().rb.cell.space_group;
        stated.hklf = cif.cif().rb.cell.hklf;
        stated.source = job.input;
    }
    RecordsOptions ro = job.records;
    if (!twin_records_options(job.twin, stated, ro, why)) return false;
    // A _refln_ loop's rows carry no batch numbers.
    if (cif.cif().rb.loop) ro.hklf = 4;
    const RecordsRun run = run_records(st, units, status, ro);
    reading_notes(run, job.input, run.fault.empty() && run.result.outcome == RunOutcome::Completed, sink);
    if (!run.fault.empty()) {
        take_reading(run, r);
        r.fault = run.fault;
        r.fault_line = run.fault_line;
        why = cif.where(run.fault_line) + ": " + run.fault;
        return false;
    }
    if (run.scale_exponent > 0)
        sink.note("every F^2 and its sigma divided by 1e" + std::to_string(run.scale_exponent) +
                  " so that the accessible values fit their columns (--scale-to-fit)");
    take_reading(run, r);
    return true;
}

// The end of a run on a CIF: the status message first, then the copy of the CIF with
// the kept records (when the output is one), the outputs put in place, the counts.
JobResult finish_cif(const PassDone& pass, CifJobInput& cif, Units& units, const JobRequest& job, JobOutputs& outputs,
                     CommandOutput& target, const std::string& message, JobSink& sink) {
    const RunResult& r = pass.run;
    sink.message(message, target.to_stdout);
    JobResult done;
    done.counts = r.counts;
    take_reading_of(pass, done);
    done.status_message = message;
    done.status_to_stderr = target.to_stdout;
    const auto failed = [&](std::string why) {
        outputs.discard();
        done.status = r.counts.stopped ? JobStatus::Stopped : JobStatus::RunError;
        done.why = std::move(why);
        if (!r.counts.stopped) sink.note(done.why);
        return done;
    };
    if (r.outcome != RunOutcome::Completed)
        return failed("the run did not complete; " + job.output + " was not written");
    if (cif.to_cif()) {
        std::string out;
        if (!cif.spliced(units[job.state.FILES.IOUTUNIT], false, "restriction", job.output, out, sink)) {
            outputs.discard();
            return job_refused("cannot write a temporary file for the reflections");
        }
        if (write_bytes(target, out) != 0) return failed("cannot write " + job.output);
    }
    std::string commit_why;
    if (outputs.commit(commit_why) != 0) return failed(commit_why + "; " + job.output + " was not written");
    done.status = note_counts(r.counts, job.output, sink);
    return done;
}

// The end of a run on a CIF into the front end's own output (JobRequest::open_units):
// the copy of the CIF with the kept records, or the records as the pass wrote them,
// written into the output unit.
JobResult finish_cif_open(const PassDone& pass, CifJobInput& cif, Units& units, const JobRequest& job,
                          const std::string& message, JobSink& sink) {
    if (pass.run.outcome != RunOutcome::Completed) return finish_open_run(pass, message, sink);
    RecordFile& result = units[job.state.FILES.IOUTUNIT];
    std::string bytes;
    const bool read = cif.to_cif() ? cif.spliced(result, false, "restriction", job.output, bytes, sink)
                                   : cif.result_text(result, bytes);
    if (!read) return input_refused(pass, "cannot read the restricted reflections of " + job.input);
    RecordFile& out = (*job.open_units)[job.state.FILES.IOUTUNIT];
    PassDone written = pass;
    if (out.empty() != kReadOk || write_bytes(out, bytes) != kReadOk) written.run.outcome = RunOutcome::PassFailed;
    return finish_open_run(written, message, sink);
}

int cif_out_type(const JobRequest& job, bool to_cif) {
    if (to_cif) return kTypeFSquared;
    return job.out_type.value_or(type_from_name(job.output));
}

}  // namespace

JobResult restrict_cif(JobRequest& job, JobSink& sink) {
    std::string why;
    CifJobInput cif;
    const bool to_cif = !job.out_type && ends_with_cif(job.output);
    if (!cif.read(job.input, job.block, to_cif, why)) return job_refused(why);
    if (job.beams && !cif.may_carry_cosines("--beams", why)) return job_refused(why);
    // The cell and wavelength of the block, unless given by an option or a cell file.
    const FileCell file = cif.file_cell();
    if (!take_job_parameters(job, &file, sink, why)) return job_refused(why);
    RunState& st = job.state;
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE = cif_out_type(job, to_cif);
    st.FILES.INSTATE = 1;
    Units units;
    RecordFile& in = units[st.FILES.INUNIT];
    if (!cif.open_records(in, job.reads, why)) return job_refused(why);
    if (auto refused = prepare_or_refuse(st)) return *refused;
    // Into the front end's own output, the pass writes a file of our own whose text
    // then goes into it.
    const bool open = job.open_units != nullptr;
    JobOutputs outputs;
    CommandOutput& target = outputs.add(to_cif || open ? nullptr : &units[st.FILES.IOUTUNIT]);
    if ((to_cif || open) && !cif.open_result(units[st.FILES.IOUTUNIT], why)) return job_refused(why);
    if (!open && !open_output("OUTPUT", job.output, job.reads, target, why)) return job_refused(why);
    RecordFile* report = nullptr;
    if (!open_dips_report(job, outputs, report, why)) return job_refused(why);
    st.FILES.IOUTSTATE = 1;
    WatchedStatus status(sink.status(), open);
    PassDone r;
    if (!cif_pass(job, cif, units, status, report, r, sink, why)) return input_refused(r, why);
    in.close();
    if (open) return finish_cif_open(r, cif, units, job, status.last(), sink);
    return finish_cif(r, cif, units, job, outputs, target, status.last(), sink);
}

}  // namespace zen
