// Reading a record file in blocks of whole lines, split here: the loop of the passes
// over measured beams (restrict --beams, the absorption correction), which read every
// record before they write any.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "editing/line_ends.hpp"
#include "editing/record_file.hpp"
#include "editing/status.hpp"

namespace zen {

// What a line's reader says: go on, the end marker was taken, the line cannot be
// read, or the record refuses the whole file.
enum class LineStep { On, End, Unreadable, Fault };

struct LineScan {
    LineStep step = LineStep::On;  // the step that ended the scan (On: the file's end)
    bool read_error = false;
    bool stopped = false;  // after_block asked to stop
};

// Hands every line of `in` (from its reading position) to take(line) until a step
// other than On, the file's end or a read error; after each block, after_block()
// (false stops the scan). Blocks of whole lines come from read_lines; a record that
// read_lines cannot give (no LF in sight) from next_record. When a line ends the
// scan, the file's reading position is put after the last line taken (at the line
// that could not be read), so that what follows is read as before.
template <class Take, class AfterBlock>
LineScan scan_lines(RecordFile& in, Take&& take, AfterBlock&& after_block) {
    LineScan r;
    std::string block;
    while (r.step == LineStep::On) {
        block.clear();
        if (in.read_lines(block, std::size_t{1} << 18) != kReadOk) {
            r.read_error = true;
            break;
        }
        if (block.empty()) {
            std::string_view line;
            const int s = in.next_record(line);
            if (s == kReadEnd) break;
            if (s != kReadOk) {
                r.read_error = true;
                break;
            }
            r.step = take(line);
        } else {
            const std::int64_t start = in.position() - static_cast<std::int64_t>(block.size());
            const char* const p = block.data();
            std::size_t pos = 0;
            while (pos < block.size() && r.step == LineStep::On) {
                const std::size_t end = line_end(p, pos, block.size());
                r.step = take(std::string_view(p + pos, end - pos));
                if (r.step != LineStep::Unreadable) pos = past_line_end(p, end, block.size());
            }
            // The next record to read is the one after the last taken.
            if (r.step != LineStep::On) in.seek_to(start + static_cast<std::int64_t>(pos));
        }
        if (r.step == LineStep::On && !after_block()) {
            r.stopped = true;
            break;
        }
    }
    return r;
}

}  // namespace zen
