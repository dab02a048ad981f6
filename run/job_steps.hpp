// The steps every job shares: a refusal as a result, the parameters taken where the
// job takes them, the cell prepared, the outputs discarded unless put in place, the
// pass's status line watched, and the end of a run said as notes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "restriction/beam_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "run/job.hpp"
#include "run/job_cell.hpp"
#include "run/outputs.hpp"
#include "run/reflection_inputs.hpp"
#include "run/run.hpp"

namespace zen {

// A job that does nothing, for `why`.
JobResult job_refused(std::string why);

// The request's parameters taken (its take_parameters hook, when set), then the input
// file's own cell where nothing gave one (`file`, when the input carries one), the
// shared check (in the front end's words when it gives them), and the note on
// defaults. False with the reason.
bool take_job_parameters(JobRequest& job, const FileCell* file, JobSink& sink, std::string& why);

// prepare_run: nothing, or the result of a singular cell or a generated set that
// cannot be made.
std::optional<JobResult> prepare_or_refuse(RunState& st);

// A job's outputs: opened once every file the job reads is known, replaced together
// by commit(), and discarded (temporaries removed, streams closed) when the job
// leaves them without a commit.
class JobOutputs {
public:
    JobOutputs() = default;
    JobOutputs(const JobOutputs&) = delete;
    JobOutputs& operator=(const JobOutputs&) = delete;
    ~JobOutputs() { discard(); }
    // A new output whose bytes go to `file` (a unit of the run), or to its own file.
    CommandOutput& add(RecordFile* file = nullptr);
    // 0, or positive with the reason in `why`.
    int commit(std::string& why);
    void discard();
    const std::vector<std::unique_ptr<CommandOutput>>& all() const { return outputs_; }

private:
    std::vector<std::unique_ptr<CommandOutput>> outputs_;
    bool done_ = false;
};

// The status line a pass reports to: the front end's, with the pass's last message
// kept; progress goes on to the front end only when `progress` (the fixed layouts'
// passes, whose fraction the job gives).
class WatchedStatus : public StatusLine {
public:
    WatchedStatus(StatusLine& front, bool progress) : front_(front), progress_(progress) {}
    void WLINE(std::string_view message) override;
    void PROCESS_INDICATOR(int n) override;
    bool stop_requested() override { return front_.stop_requested(); }
    const std::string& last() const { return last_; }

private:
    StatusLine& front_;
    bool progress_;
    std::string last_;
};

// The job's progress for the front end while this lives.
class ProgressScope {
public:
    ProgressScope(JobSink& sink, const std::function<double()>& fraction) : sink_(sink) { sink_.progress_of(fraction); }
    ~ProgressScope() {
        sink_.progress_of([] { return 0.0; });
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    JobSink& sink_;
};

// What a pass gave beyond its counts: how the records were read, the scale, and the
// records the measured beams dropped for each reason.
struct PassDone {
    RunResult run;
    Reading reading = Reading::Records;
    std::string reading_why;
    ShelxStructure structure;
    TwinPassResult twin;
    int scale_exponent = 0;
    BeamDropped dropped;
    std::string fault;  // the input refused: the pass's reason and its record's line
    std::int64_t fault_line = 0;
};

// A job refused for what its input's records hold (`pass.fault`), with `why`.
JobResult input_refused(const PassDone& pass, std::string why);

// The end of a run into the front end's own output (JobRequest::open_units): nothing
// put in place; the status by the run's outcome, the status message said.
JobResult finish_open_run(const PassDone& pass, const std::string& status_message, JobSink& sink);

// The reading of a records run into what a pass gave, and what a pass gave into the
// job's result.
void take_reading(const RecordsRun& r, PassDone& done);
void take_reading_of(const PassDone& pass, JobResult& done);

// The end of a restriction run: the outputs put in place when it completed
// (`after_commit` then runs), else discarded; the status message said (a failed
// commit's as the write error of its line); the failure, or the counts beyond the
// message's columns and the records too large for theirs, as notes.
JobResult finish_run(const PassDone& pass, JobOutputs& outputs, bool records_on_stdout,
                     const std::string& status_message, const std::string& output, JobSink& sink,
                     const std::function<void(const RunResult&)>& after_commit = {});

// After a completed restriction whose records are in place: the counts beyond the
// status message's five columns, the replaced uncertainties and the reflections too
// large for their columns, as notes; Completed, or NotAllWritten when such
// reflections were left out of `output`.
JobStatus note_counts(const PassCounts& c, const std::string& output, JobSink& sink);

// The report of the records' deviations from the anvils' Bragg angles (restrict
// --beams), opened as one more of the job's outputs when the request names one: its
// file, or none. Refused (false, with the reason) without an anvil's orientation, or
// when it is OUTPUT or cannot be opened.
bool open_dips_report(const JobRequest& job, JobOutputs& outputs, RecordFile*& report, std::string& why);

// The measured beams' pass of a restrict job: a record without cosines, or whose
// cosines do not fit (or, with `runs`, whose run no axis names), refuses the whole
// input before anything is put in place, with `where` naming the record's line as
// the user knows it; else the records dropped for each reason as a note. `report`,
// when given, receives each record's deviations from the anvils' Bragg angles.
bool beam_pass(JobRequest& job, Units& units, WatchedStatus& status, const RunAxisTable* runs, RecordFile* report,
               const std::function<std::string(std::int64_t)>& where, PassDone& result, JobSink& sink,
               std::string& why);

// "INPUT:LINE" for a record's line, or INPUT alone when the line is not known (0).
std::string record_place(const std::string& input, std::int64_t line);

// The restrict job's inputs in other programs' formats (job_cif.cpp, job_foreign.cpp).
JobResult restrict_cif(JobRequest& job, JobSink& sink);
JobResult restrict_foreign(JobRequest& job, ForeignFormat format, JobSink& sink);

// The refusal of a measured-beams job for an input in a format that holds no
// direction cosines (empty for any other file); `what` names the job ("--beams").
std::string no_cosines_format(const std::string& path, const std::string& what);

}  // namespace zen
