// The restriction pass over a twin file (SHELX HKLF 5): the intensity observed for
// overlapping reflections of several domains is one group of consecutive records,
// every record but the last with a negative batch number (-m for a contribution of
// domain m) and the last with a positive one. A group is kept or dropped whole: a
// group that lost some of its lines would claim another overlap.
//
// A group is decided by its domain-1 record (the domain whose axis was given). A
// group without one is decided by one of its reflections brought into domain 1 with
// the twin law: the law R gives domain m's indices from domain 1's as
// h_m = R^(m-1) h_1 (rows r11 r12 r13, r21 ..., new h = r11 h + r12 k + r13 l), so
// h_1 = (R^(m-1))^-1 h_m. Without a given law each domain's matrix M_m is fitted by
// least squares to the groups holding both a domain-1 and a domain-m record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editing/record_file.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen {

using Matrix3 = std::array<double, 9>;  // row by row

// The batch number of an F-squared record: columns 29-32 (I4), 0 when blank. False
// when those columns hold something else.
bool record_batch(std::string_view line, int& batch);

// True when a record of the F-squared file, up to its end marker (0 0 0 or a blank
// line), carries a negative batch number: the file is a twin file. Reads from where
// the file stands.
bool has_negative_batch(RecordFile& in);

// A fitted domain-m matrix: h_m ~ M h_1 over `pairs` groups; `rms` and `largest` are
// the residuals of the indices (the largest below 1/2 means one law gives every
// pair's indices when rounded to integers).
struct FittedLaw {
    int domain = 0;
    Matrix3 M{};
    std::int64_t pairs = 0;
    double rms = 0.0;
    double largest = 0.0;
};
// The least-squares matrix M of h_m = M h_1, M = (sum h_m h_1^T)(sum h_1 h_1^T)^-1;
// nothing when the h_1 do not span three dimensions.
std::optional<FittedLaw> fit_twin_law(const std::vector<std::array<Miller, 2>>& pairs);

struct TwinOptions {
    std::optional<Matrix3> law;  // --twin-law; fitted from the file when absent
};

struct TwinPassResult {
    PassCounts counts;
    std::int64_t groups_kept = 0;
    std::int64_t groups_dropped = 0;
    std::int64_t open_lines = 0;    // lines after the last positive batch, taken as one group
    std::vector<FittedLaw> fitted;  // the laws fitted from the file, when needed
    // Why the file cannot be worked on (no pass was made, nothing written): a record
    // whose batch does not read, or a domain with no law for a group that needs one.
    std::string fault;
    std::int64_t fault_line = 0;  // the record's line, 0 when the fault is no line's
};

// The pass over a twin file: reads units[INUNIT] (F-squared records) whole, then
// writes the records of the kept groups to units[IOUTUNIT] in the output layout.
// The counts and status messages are those of RESTRICT_DATA, record by record.
TwinPassResult RESTRICT_TWIN(RunState& st, Units& units, StatusLine& status, const TwinOptions& options);

}  // namespace zen
