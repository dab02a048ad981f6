// The absorption correction of a reflection file: every record's F^2 and sigma(F^2)
// multiplied by T_ref / T of its measured beams (F and sigma(F) of the F list by
// the square root), the records whose beams the cell blocks left out, every other
// byte of a line carried as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "editing/record_file.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"

namespace zen {

struct CorrectResult {
    std::int64_t records = 0;  // records read before the end marker or the file's end
    std::int64_t written = 0;  // corrected records written
    BeamDropped dropped;
    std::int64_t blocked = 0;     // T_ref / T above the model's largest correction: left out
    std::int64_t too_large = 0;   // corrected values that fit their columns at no allowed scale: left out
    BeamFault fault;              // a record that refuses the file: nothing written
    std::int64_t unreadable = 0;  // the line that could not be read (0: none)
    bool read_error = false;      // the file could not be read: nothing written
    bool write_failed = false;    // an output could not be written (or a value in it)
    bool stopped = false;         // the status line asked the run to stop (StatusLine::stop_requested)
    bool end_marker = false;      // the data ended at a 0 0 0 line (carried as it is)
    std::int64_t after_end = 0;   // lines after the end marker, not read
    int scale_exponent = 0;       // every corrected value divided by 10^k to fit its columns
    int scale_cap = 0;            // the largest k allowed (see CORRECT_ABSORPTION)
    double smallest = 0.0, median = 0.0, largest = 0.0;  // of T_ref / T over the written records
    // The written records by ln(T_ref / T), in bins of 1 / kCorrectionBinsPerUnit from
    // 0 (the last bin holds everything beyond): the histogram the median comes from.
    std::vector<std::int64_t> histogram;
};

inline constexpr int kCorrectionBinsPerUnit = 1024;

// The F-squared fields of a SHELX record, columns 13-28: " F7.d F7.d" (the F list's
// F and sigma(F), columns 10-25: " F9.d F5.d"), with the decimals DYNAMIC_FT chooses
// for each value, lowered while the rounded text would not fit. False when a value
// does not fit its field.
bool put_corrected_fields(char* dst, int type, float value, float sigma);

// Reads `in` (layout `type`, from its start) and writes the kept records to `out`,
// and, when `report` is given, a line "h k l alpha_in alpha_out T" (tab-separated,
// degrees) for every record. Every record up to the end marker is checked against
// the frame (as restrict --beams does) before the run counts as done: on a fault,
// an unreadable line or a failed write the outputs hold part of the records and the
// caller discards them.
//
// What a record cannot be given is never written as if it were: a record whose
// T_ref / T exceeds model.max_correction is left out and counted as blocked. When a
// corrected value would not fit its columns, every value of the file is divided by
// the same power of ten, the least at which every written value fits; that power
// serves ordinary values only: at most 10^(n + 2) for a largest factor of at most
// 10^n (F^2: T_ref / T, F: its square root), which fits any value that fills its
// input columns. A record whose values fit at no power up to that one is left out
// and counted as too large, and takes no part in the choice.
//
// `rewritable` says that the outputs can be emptied and written again (temporary
// files): then one pass decides and writes, and a second is made only when the
// scale grew after records were written. Into a stream nothing is written before
// every record has passed, so the records are read twice; `in` must then be a file
// that can be read again from its start. Memory stays flat: the corrections go in
// file order to a spill (an unnamed temporary file past a block), from which the
// second pass and the median take them. `options` chooses the threads and blocks of
// the first pass as for the restriction pass; the output is the same either way.
//
// With `runs` (keyed by batch number), each record's beams are taken about its own
// run's axis (the model's openings, plates and gasket about that axis); a record of
// no run is a fault (NoRunAxis).
//
// `status` is asked whether to stop before the first block and every few thousand
// records of either pass; asked to, the run ends at once with `stopped` set and
// outputs the caller discards.
CorrectResult CORRECT_ABSORPTION(RecordFile& in, int type, const BeamFrame& frame, const AbsorptionModel& model,
                                 RecordFile& out, RecordFile* report, bool rewritable, StatusLine& status,
                                 const PassOptions& options = {}, const RunAxisTable* runs = nullptr);

}  // namespace zen
