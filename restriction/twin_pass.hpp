// The restriction pass over a twin file (SHELX HKLF 5), and the decision of whether
// an F-squared file is one.
//
// In a twin file the intensity observed for overlapping reflections of several
// domains is one group of consecutive records, every record but the last with a
// negative batch number (-m for a contribution of domain m) and the last with a
// positive one. A group is kept or dropped whole: a group that lost some of its
// lines would claim another overlap.
//
// A group is decided by its domain-1 record (the domain whose axis was given). A
// group without one is decided by one of its reflections brought into domain 1 with
// the twin law: the law R gives domain m's indices from domain 1's as
// h_m = R^(m-1) h_1 (rows r11 r12 r13, r21 ..., new h = r11 h + r12 k + r13 l), so
// h_1 = (R^(m-1))^-1 h_m. Without a given law each domain's matrix M_m is fitted to
// the groups holding both a domain-1 and a domain-m record (restriction/twin_law).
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
#include "restriction/twin_law.hpp"
#include "state/run_state.hpp"

namespace zen {

// The batch number of an F-squared record: columns 29-32 (I4), 0 when blank. False
// when those columns hold something else.
bool record_batch(std::string_view line, int& batch);

// The largest domain number a twin file is taken to hold by its structure alone.
inline constexpr int kMaxTwinDomain = 9;

// What an F-squared file's records say of it, up to its end marker (0 0 0 or a blank
// line). It is a twin file when columns 29-32 of every record hold an integer other
// than 0, some of them negative, no larger than kMaxTwinDomain, and no domain comes
// twice in one group (a domain contributes once to an observed intensity). Otherwise
// it is read record by record, and `ruled_out_line` with `ruled_out` name the first
// record that shows it is no twin file (0 and "" when no record carries a negative
// batch number: nothing then suggested one).
struct ShelxStructure {
    bool twin = false;
    std::int64_t records = 0;    // records before the end marker (or the first unreadable one)
    std::int64_t negatives = 0;  // of them, those with a negative batch number
    std::int64_t ruled_out_line = 0;
    std::string ruled_out;
};
// Reads the file from its first record to its end marker and leaves it rewound.
ShelxStructure read_shelx_structure(RecordFile& in);

// A stream of F-squared records copied to an unnamed temporary file for a reading
// that needs the file twice (RecordFile::spool): up to the first record that does
// not read, before the end marker; every line after the end marker as it stands.
int spool_fsquared(RecordFile& in);

// A twin law fitted for one domain.
struct FittedLaw {
    int domain = 0;
    TwinLawFit fit;
};

struct TwinOptions {
    std::optional<Matrix3> law;  // --twin-law; fitted from the file when absent
    // The Laue group's rotations acting on indices (h' = R h, row order), for the fit:
    // a domain's indices may be written as any equivalent form. Empty: Friedel mates
    // only (the identity and the inversion).
    std::vector<std::array<int, 9>> laue;
    // The pairs of domain 1 and domain m kept for the fit: a sample of this many,
    // drawn evenly from the whole file, whatever its size.
    std::size_t sample = std::size_t{1} << 16;
    int scale_exponent = 0;  // every F^2 and sigma divided by 10^k before it is written (scaled_values)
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

// The largest group the pass holds: far above the domains a twin file has, so that
// a file that is not one (given as one with --hklf 5) cannot fill the memory.
inline constexpr std::size_t kMaxTwinGroup = 4096;

// The pass over a twin file: reads units[INUNIT] (F-squared records) from its first
// record twice, once for the batch numbers and the pairs a fit needs, once to write
// the records of the kept groups to units[IOUTUNIT] in the output layout; one group
// at a time is held. The counts and status messages are those of RESTRICT_DATA,
// record by record.
TwinPassResult RESTRICT_TWIN(RunState& st, Units& units, StatusLine& status, const TwinOptions& options);

}  // namespace zen
