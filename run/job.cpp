// The job executor's dispatch by kind, and the exit statuses of the batch command.
#include "run/job.hpp"

#include <locale.h>
#include <clocale>

namespace zen {

namespace {

// A job's numbers in files and messages are the C locale's ("0.71073"), whatever
// locale the front end's process took (a Python program's locale.setlocale, a
// toolkit's): the C numeric locale for the calling thread while the job runs.
class CNumericLocale {
public:
    CNumericLocale() {
        const locale_t base = duplocale(LC_GLOBAL_LOCALE);
        c_ = base != locale_t{} ? newlocale(LC_NUMERIC_MASK, "C", base) : locale_t{};
        if (c_ == locale_t{} && base != locale_t{}) freelocale(base);
        if (c_ != locale_t{}) previous_ = uselocale(c_);
    }
    ~CNumericLocale() {
        if (c_ == locale_t{}) return;
        uselocale(previous_);
        freelocale(c_);
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t c_{};
    locale_t previous_{};
};

}  // namespace

JobResult execute(const JobRequest& request, JobSink& sink) {
    const CNumericLocale c_numbers;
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
