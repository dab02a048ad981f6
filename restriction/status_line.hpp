// The status line through which the pass reports: a progress message per
// reflection and the final or error message. The GUI makes it the dialog's status
// line; the batch command a progress bar and a line on standard output. It is also
// how a pass learns that the user wants it stopped.
#pragma once

#include <string>
#include <string_view>

namespace zen {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Shows an 80-character message (trailing blanks are not part of what is shown).
    virtual void WLINE(std::string_view message) = 0;
    // Shows ('PROCESSING REFLECTION ',I5) for the n-th reflection (a count beyond
    // five columns in full after one blank), formatted without allocating.
    virtual void PROCESS_INDICATOR(int n);
    // True when the run should stop now. A pass asks between blocks of records
    // (every few thousand), so an answer may take a moment but should not block; a
    // stopped pass ends as a failed one: IRUNERR = 1, PassCounts::stopped, the
    // message "RUN STOPPED AFTER LINE n", and an output its caller discards.
    virtual bool stop_requested() { return false; }
};

// ('PROCESSING REFLECTION ',I5) as an 80-character message.
std::string progress_message(int n);

}  // namespace zen
