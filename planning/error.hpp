// What the planning core answers when it refuses: a status with the words for it.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace zen::plan {

// The statuses are the programs' exit statuses for the same faults.
enum StatusCode : int {
    kPlanOk = 0,
    kPlanReadFailed = 1,  // a record of a reflection file could not be read
    kPlanRefused = 2,     // a value (or a file name) was refused; the message names it
    kPlanSingular = 3,    // the cell's metric tensor is singular; `determinant` is its determinant
};

struct Status {
    int code = kPlanOk;
    std::string message;
    float determinant = 0.0f;
    bool ok() const { return code == kPlanOk; }
};

inline Status refused(std::string message) { return Status{kPlanRefused, std::move(message), 0.0f}; }

// The same fault where a function has no status to return (a constructor, a reader
// called deep inside a calculation). The front ends check a request first
// (check_request), so that a checked calculation does not meet one.
class PlanError : public std::runtime_error {
public:
    explicit PlanError(const std::string& what, int status = kPlanRefused, float determinant = 0.0f)
        : std::runtime_error(what), status_(status), determinant_(determinant) {}
    explicit PlanError(const Status& s) : PlanError(s.message, s.code, s.determinant) {}
    int status() const { return status_; }
    float determinant() const { return determinant_; }
    Status as_status() const { return Status{status_, what(), determinant_}; }

private:
    int status_;
    float determinant_;
};

// A request to stop a calculation that is no longer wanted. The loops of the sphere,
// the engine's set-up, the map and the ranking look at it between small pieces of
// work; a stopped calculation returns early with a partial result, which the caller
// (who set the flag) throws away.
using CancelFlag = std::atomic<bool>;
inline bool cancelled(const CancelFlag* flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace zen::plan
