// The absorption correction of a reflection file: every record's F^2 and sigma(F^2)
// multiplied by T_ref / T of its measured beams (F and sigma(F) of the F list by
// the square root), the records whose beams the cell blocks left out, every other
// byte of a line carried as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editing/record_file.hpp"
#include "restriction/absorption.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/beams.hpp"
#include "restriction/status_line.hpp"

namespace zen {

struct CorrectResult {
    std::int64_t records = 0;  // records read before the end marker or the file's end
    std::int64_t written = 0;  // corrected records written
    BeamDropped dropped;
    BeamFault fault;                 // a record that refuses the file: nothing written
    std::int64_t unreadable = 0;     // the line that could not be read (0: none)
    bool read_error = false;         // the file could not be read: nothing written
    bool write_failed = false;       // an output could not be written
    bool end_marker = false;         // the data ended at a 0 0 0 line (carried as it is)
    std::int64_t after_end = 0;      // lines after the end marker, not read
    int scale_exponent = 0;          // every corrected value divided by 10^k to fit its columns
    double smallest = 0.0, median = 0.0, largest = 0.0;  // of T_ref / T over the written records
};

// The F-squared fields of a SHELX record, columns 13-28: " F7.d F7.d" (the F list's
// F and sigma(F), columns 10-25: " F9.d F5.d"), with the decimals DYNAMIC_FT chooses
// for each value, lowered while the rounded text would not fit. False when a value
// does not fit its field.
bool put_corrected_fields(char* dst, int type, float value, float sigma);

// Two passes over `in` (layout `type`, from its start): the first reads every record
// up to the end marker, checks its cosines against the frame (as restrict --beams
// does) and works out its transmission; only when every record passed are the kept
// ones written to `out`, and, when `report` is given, a line "h k l alpha_in
// alpha_out T" (tab-separated, degrees) for every record. When a corrected value
// would not fit its columns, every value of the file is divided by the same power
// of ten. `in` must be a file that can be read again from its start. Memory stays
// flat: the second pass works every correction out again, and the median comes from
// a histogram of the first pass and the values of its middle bins in the second.
CorrectResult CORRECT_ABSORPTION(RecordFile& in, int type, const BeamFrame& frame, const AbsorptionModel& model,
                                 RecordFile& out, RecordFile* report, StatusLine& status);

}  // namespace zen
