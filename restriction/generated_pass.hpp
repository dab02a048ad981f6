// The restriction pass over the generated set: the generator's walk, the access
// test and the writing of records in one loop over blocks of candidates.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "editing/record_file.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen {

// The text of generated records in output layout `type` (1 F list, any other value
// the F-squared list). A generated record differs from the next only in its indices
// (F^2, sigma, BETA and ILT are 0, the rest blank), so everything after the indices
// is formatted once, by format_reflection itself.
class GeneratedRecordText {
public:
    explicit GeneratedRecordText(int type);
    // The line for IH without its line end, valid until the next call; false when
    // format_reflection would refuse the record as too large for its columns.
    bool line(const Miller& IH, std::string_view& text) {
        if (!tail_fits_) return false;
        for (int v : IH)
            if (v < least_ || v > greatest_) return false;
        char* p = buf_.data();
        for (int v : IH) {
            std::memcpy(p, texts_[v].data() + skip_, static_cast<std::size_t>(width_));
            p += width_;
        }
        text = buf_;
        return true;
    }

private:
    int width_;                         // I4 (F-squared list) or I3 (F list)
    int least_, greatest_;              // what Iw holds: w digits, or a minus sign and w-1 digits
    int skip_;                          // an I3 text is the last three characters of the I4 text
    const std::array<char, 4>* texts_;  // I4 texts by index, from least_ to greatest_
    bool tail_fits_ = false;
    std::string buf_;  // the indices' columns, then the constant rest
};

// RESTRICT_DATA with INTYPE -1: the records, counts, messages, progress calls and
// generator state of GET_NEXT_DATA, AccessTest and write_reflection taken record by
// record, from wherever the generator's walk stands.
PassCounts restrict_generated(RunState& st, RecordFile& out, StatusLine& status);

}  // namespace zen
