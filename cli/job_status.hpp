// A job's result as the batch command ends with it: the reason on standard error and
// the exit status.
#pragma once

#include <cstdio>

#include "parameters.hpp"
#include "run/job.hpp"

namespace zen::cli {

// Says why a job did not complete ("zenvoral-cli: <why>", or the singular cell's two
// lines as the restriction run says them) and returns the command's exit status.
inline int job_exit(const JobResult& r) {
    switch (r.status) {
    case JobStatus::Completed:
    case JobStatus::NotAllWritten: break;
    case JobStatus::SingularCell: return singular_cell_error(r.determinant);
    case JobStatus::Refused:
    case JobStatus::RunError:
    case JobStatus::Stopped: std::fprintf(stderr, "zenvoral-cli: %s\n", r.why.c_str()); break;
    }
    return exit_status(r.status);
}

}  // namespace zen::cli
