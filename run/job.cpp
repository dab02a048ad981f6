// The job executor's dispatch by kind, and the exit statuses of the batch command.
#include "run/job.hpp"

namespace zen {

JobResult execute(const JobRequest& request, JobSink& sink) {
    switch (request.kind) {
    case JobKind::Restrict:
    case JobKind::Generate: return execute_restrict(request, sink);
    case JobKind::Correct: return execute_correct(request, sink);
    case JobKind::Axis: return execute_axis(request, sink);
    case JobKind::Anvils: return execute_anvils(request, sink);
    }
    JobResult r;
    r.status = JobStatus::Refused;
    r.why = "no such job";
    return r;
}

int exit_status(JobStatus status) {
    switch (status) {
    case JobStatus::Completed: return 0;
    case JobStatus::NotAllWritten: return 4;
    case JobStatus::RunError: return 1;
    case JobStatus::Refused: return 2;
    case JobStatus::SingularCell: return 3;
    case JobStatus::Stopped: return 130;
    }
    return 1;
}

}  // namespace zen
