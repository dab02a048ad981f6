// The status line through which the pass reports: a progress message per
// reflection and the final or error message. The GUI makes it the dialog's status
// line; the batch command a progress bar and a line on standard output.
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
};

// ('PROCESSING REFLECTION ',I5) as an 80-character message.
std::string progress_message(int n);

}  // namespace zen
