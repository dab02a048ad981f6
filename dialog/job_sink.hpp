// A job run from the desktop program: its status line is the window's (the pass's
// messages and progress, and whether the user asked it to stop); the notes the batch
// command prints on standard error have no place in the dialog.
#pragma once

#include <string_view>

#include "restriction/status_line.hpp"
#include "run/job.hpp"

namespace zen {

class DialogJobSink : public JobSink {
public:
    explicit DialogJobSink(StatusLine& status) : status_(status) {}
    StatusLine& status() override { return status_; }
    void note(std::string_view /*line*/) override {}

private:
    StatusLine& status_;
};

// A status line that shows nothing and never asks to stop: for a short job whose
// window shows only its result.
class QuietStatus : public StatusLine {
public:
    void WLINE(std::string_view /*message*/) override {}
};

}  // namespace zen
