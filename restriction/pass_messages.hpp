// The restriction pass's status messages, shared by the pass over a record file
// and the pass over the generated set (internal to the restriction library).
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen::pass_detail {

inline constexpr int kMessageLength = 80;

// A status message built in a fixed buffer: the words and counts of a message such as
// ('PROGRAM COMPLETED: ',I5,' REFLECTIONS INPUT',I5,' OUTPUT'), blank-filled to 80
// characters. A count that fits its I5 is written as I5; a larger one (which I5 would
// show as asterisks) is written in full after one blank, so that it is never lost.
class Message {
public:
    Message& text(std::string_view words) {
        std::memcpy(buf_ + len_, words.data(), words.size());
        len_ += words.size();
        return *this;
    }
    Message& count(std::int64_t n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        const auto nd = static_cast<std::size_t>(end - digits);
        const std::size_t width = nd <= 5 ? 5 : nd + 1;
        std::memset(buf_ + len_, ' ', width - nd);
        std::memcpy(buf_ + len_ + width - nd, digits, nd);
        len_ += width;
        return *this;
    }
    std::string_view view() {
        const std::size_t shown = std::max(len_, static_cast<std::size_t>(kMessageLength));
        std::memset(buf_ + len_, ' ', shown - len_);
        return {buf_, shown};
    }

private:
    // The longest message: four words of at most 40 characters and three counts of
    // at most 21 (a blank, a sign and 19 digits).
    char buf_[4 * 40 + 3 * 21 + kMessageLength]{};
    std::size_t len_ = 0;
};

// The end message of a pass.
inline std::string_view completed(Message& m, const PassCounts& c) {
    m.text("PROGRAM COMPLETED: ").count(c.IREFIN).text(" REFLECTIONS INPUT").count(c.IREFOUT).text(" OUTPUT");
    if (c.too_large != 0) m.count(c.too_large).text(" TOO LARGE TO WRITE");
    return m.view();
}

// The message of a failed write; `line` is the input line count at the record that
// did not reach the file.
inline std::string_view write_error(Message& m, std::int64_t line) {
    return m.text("  ERROR WRITING OUTPUT FILE AFTER LINE ").count(line).view();
}

// A pass stopped by a failed write: the message, IRUNERR = 1 and the counts marked.
inline PassCounts report_write_failed(StatusLine& status, RunState& st, PassCounts& c, std::int64_t line) {
    Message m;
    status.WLINE(write_error(m, line));
    st.FLAGS.IRUNERR = 1;
    c.write_failed = true;
    return c;
}

// A pass stopped because the status line asked for it (StatusLine::stop_requested):
// "RUN STOPPED AFTER LINE n", n the records taken, IRUNERR = 1 and the counts marked.
// What was written is left to the caller, who discards the output.
inline PassCounts report_stopped(StatusLine& status, RunState& st, PassCounts& c) {
    Message m;
    status.WLINE(m.text("  RUN STOPPED AFTER LINE ").count(c.IREFIN).view());
    st.FLAGS.IRUNERR = 1;
    c.stopped = true;
    return c;
}

// How many records a pass takes between two questions to its status line whether
// to stop: a virtual call and a clock reading per this many cost nothing next to
// the records, and a few thousand take well under a millisecond.
inline constexpr std::int64_t kStopCheckRecords = 4096;

// Progress counts are handed on as an INTEGER, held at the largest one.
inline int shown(std::int64_t count) {
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

}  // namespace zen::pass_detail
