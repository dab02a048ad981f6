// The load axis of each run of a file that holds several loadings (runs measured
// after remounting the cell, concatenated into one file).
//
// A small text file, one run a line, `#` starting a comment:
//
//     batch 1-2,5 uvw 1 0.0021 -0.0004     # batch numbers (columns 29-32 of a record)
//     batch 3,4 hkl 0 0 1
//
// or, for a file whose batch numbers do not tell the runs apart, the records by
// their number in the file (1 = the first record):
//
//     records 1-3120 uvw 1 0 0
//
// The first word says what the numbers are (one kind a file), then numbers and
// ranges A-B separated by commas (no blanks), then the axis as a direct vector [uvw]
// or a plane normal (hkl), as --uvw and --hkl take it. A number in two lines is
// refused: every record has one axis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cell/beams.hpp"

namespace zen {

enum class RunKey : std::uint8_t { Batch, Record };

struct RunRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

struct RunAxis {
    std::vector<RunRange> ranges;
    std::array<float, 3> v{};  // [uvw], or (hkl) when reciprocal
    bool reciprocal = false;
    std::string comment;  // written after the axis with "# " (not read back)
};

struct RunAxes {
    RunKey key = RunKey::Batch;
    std::vector<RunAxis> runs;
};

// Reads `path` (a regular file of at most 1 MiB; LF, CR LF or CR line ends). False
// with "FILE:LINE: reason" (or "FILE: reason") in `why` for a line that is not
// `KEY LIST uvw|hkl X Y Z`, a number or range out of order or given twice, a value
// that is not a finite number, an axis of three zeros, two kinds of key, or no run.
bool read_run_axes(const std::string& path, RunAxes& out, std::string& why);

// The file's text (CR LF), numbers written shortest-exact so that they read back
// as the same floats.
std::string run_axes_text(const RunAxes& axes);

// The batch number of a SHELX record: the integer in the first four columns of the
// text after F^2 and sigma (columns 29-32); none when they are blank or not a number.
std::optional<std::int64_t> record_batch(std::string_view rest);

// Each run's unit axis in the frame, and which run a record belongs to.
class RunAxisTable {
public:
    // False with the reason when an axis has no direction in the cell's metric.
    bool build(const RunAxes& axes, const BeamFrame& frame, std::string& why);
    RunKey key() const { return key_; }
    std::size_t size() const { return axes_.size(); }
    const Vec3r& axis(std::size_t run) const { return axes_[run]; }
    // The run of a record (its batch number or its number in the file, as the key
    // says); -1 when no line of the file names it.
    int run_of(std::int64_t number) const;
    // The run of a record from its number in the file and the text after its
    // sigma column.
    int run_of_record(std::int64_t record, std::string_view rest) const;

private:
    struct Span {
        std::int64_t first = 0, last = 0;
        int run = 0;
    };
    RunKey key_ = RunKey::Batch;
    std::vector<Vec3r> axes_;
    std::vector<Span> spans_;  // sorted by first, not overlapping
};

// The words for a record that no run of the file names ("FILE:LINE: " before them).
std::string no_run_axis_text(const Miller& h, RunKey key, std::optional<std::int64_t> number);

}  // namespace zen
