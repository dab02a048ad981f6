// The rows of a reflection file in another program's format (XDS_ASCII, MTZ)
// decided as the restriction pass decides the records of a SHELX file, and written
// as SHELX records when a fixed layout is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "restriction/pass.hpp"
#include "state/run_state.hpp"

namespace zen {

// Per row 1 when the reflection is accessible: the pass's own test (AccessTest, in
// single precision, the same floats), after prepare_run. A row indexed 0 0 0 is no
// reflection (a SHELX file ends there) and is never kept.
std::vector<std::uint8_t> accessible_rows(const RunState& st, const std::vector<Miller>& indices);

// The counts of a pass over such rows: every row input, the kept ones output.
PassCounts row_counts(const std::vector<std::uint8_t>& kept);

// The pass's end message for these counts ("PROGRAM COMPLETED: ...").
std::string completed_message(const PassCounts& counts);

// The rows as SHELX F-squared records (3I4, F^2 and sigma(F^2) in F8, one line
// each), written as the pass writes them; a value too large for its columns is
// written whole, and the pass then counts it too large. Rows indexed 0 0 0 (which
// would end the file) and rows whose F^2 or sigma is missing (NaN) are left out;
// `left_out` counts them.
// With `rests`, each row's record carries its text after the sigma column.
std::string rows_as_shelx(const std::vector<Miller>& indices, const std::vector<float>& fsq,
                          const std::vector<float>& sigma, std::size_t& left_out,
                          const std::vector<std::string>* rests = nullptr);

}  // namespace zen
