// The restriction pass: every reflection of the input file (or of the generated
// set) is tested, and the accessible ones are written to the output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "editing/record_file.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen {

// Counts of the last pass, for callers that want them as numbers. They are held
// wide because a generated set can exceed 2^31 reflections. The messages show a
// count in five columns when it fits and in full after one blank when it does not.
struct PassCounts {
    std::int64_t IREFIN = 0;          // records taken from the source, a terminating 0 0 0 included
    std::int64_t IREFOUT = 0;         // accessible reflections written
    std::int64_t too_large = 0;       // accessible reflections whose fields do not fit their columns
    std::int64_t sigma_replaced = 0;  // written records whose uncertainty did not fit (999999 or 9999 instead)
    // The least power of ten that, dividing every F^2 and sigma, would make the too
    // large ones fit (those that some power fits); 0 when none needs one.
    int scale_needed = 0;
    bool write_failed = false;    // the pass stopped because the output could not be written
    bool negative_batch = false;  // the pass stopped at a negative batch number (stop_at_negative_batch)
    bool stopped = false;         // the status line asked the pass to stop (StatusLine::stop_requested)
};

// Reads from units[INUNIT] (or the generator when INTYPE is -1) and writes to
// units[IOUTUNIT], from wherever those files stand. On a read or write error, or
// when the status line asks it to stop, it shows the error message and sets
// IRUNERR = 1; otherwise it shows the end message.
PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status);

// How the records of an input file are worked on. By default a second thread joins
// for a regular file of more than kTwoThreadBytes when the machine has a second core;
// the output and the messages are the same either way.
struct PassOptions {
    static constexpr std::int64_t kTwoThreadBytes = std::int64_t{4} << 20;
    int threads = 0;                                 // 0: as above; 1 or 2: that many
    std::size_t block_bytes = std::size_t{1} << 18;  // lines read and worked on together
    // An F-squared file whose records carry a negative batch number (columns 29-32)
    // before its end marker is a twin file, whose groups another pass keeps whole:
    // with this set the pass stops at the first such record, says nothing, and sets
    // PassCounts::negative_batch, for the caller to throw its output away and run
    // that pass instead. Watching costs the pass next to nothing, where a scan of
    // the whole file before it would read a plain file twice.
    bool stop_at_negative_batch = false;
    // Every F^2 and sigma(F^2) divided by 10^k before it is written (scaled_values).
    int scale_exponent = 0;
};
PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status, const PassOptions& options);

// The message of an output that could not be written, as the pass shows it for a
// write that failed after input line `line` (for a caller whose output failed once
// the pass was over, such as the final rename of the output file).
std::string write_error_message(std::int64_t line);

}  // namespace zen
