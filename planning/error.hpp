// Refusals of the planning core.
#pragma once

#include <stdexcept>
#include <string>

namespace zen::plan {

// A refused value: the message names it. The programs show it and end with status 2.
// A singular cell has status 3 and carries the refused determinant, so that a program
// can say it as the restriction run does.
class PlanError : public std::runtime_error {
public:
    explicit PlanError(const std::string& what, int status = 2, float determinant = 0.0f)
        : std::runtime_error(what), status_(status), determinant_(determinant) {}
    int status() const { return status_; }
    float determinant() const { return determinant_; }

private:
    int status_;
    float determinant_;
};

}  // namespace zen::plan
