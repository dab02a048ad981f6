// The pass's work on a block of whole lines, with no side effect: each record read,
// tested and formatted, its fate noted for the caller, who counts, reports and writes
// the records in order. Blocks are independent, so two of them can be worked on at
// once on two cores and their results carried out one after the other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "restriction/access.hpp"
#include "state/run_state.hpp"

namespace zen {

// What became of one record of a block.
enum class RecordFate : std::uint8_t {
    Inaccessible,          // read, not accessible: counted as input only
    Written,               // accessible, its text is the next one in BlockResult::text
    WrittenSigmaReplaced,  // the same, its uncertainty replaced because it did not fit its columns
    TooLarge,              // accessible, but a field does not fit its columns
    EndMarker,             // 0 0 0 (or a blank line): the pass ends after counting it
    Unreadable,            // a field does not read: the pass ends with a read error, not counting it
    NegativeBatch,         // a negative batch number, in a pass that watches for one: it ends there
};

// A growing run of bytes written in place (a string would fill what it grows by).
class TextBuffer {
public:
    // Room for n more bytes at the end; write them there, then commit.
    char* room(std::size_t n) {
        if (cap_ - size_ < n) grow(n);
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return {data_.get(), size_}; }

private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

struct BlockResult {
    std::vector<RecordFate> fates;    // one per record, in order; the last may end the pass
    TextBuffer text;                  // the written records' texts, each with its CR LF
    std::vector<std::uint32_t> ends;  // end of each written record's text (after the CR LF)
    std::size_t used = 0;             // bytes of the block up to the end of the last record taken
    // The least power of ten at which every TooLarge record of the block would fit
    // (scale_to_fit over those that some scale fits; 0 when none does).
    int scale_needed = 0;
    void clear() {
        fates.clear();
        text.clear();
        ends.clear();
        used = 0;
        scale_needed = 0;
    }
};

class BlockPass {
public:
    // `access` must outlive the BlockPass; both are only read, so one BlockPass may
    // work on several blocks at once.
    // `watch_batches`: a record with a negative batch number ends the pass
    // (RecordFate::NegativeBatch).
    // `scale_exponent`: every F^2 and sigma divided by 10^k before it is written.
    BlockPass(const RunState& st, const AccessTest& access, bool watch_batches = false, int scale_exponent = 0);

    // Appends to `result` the records of `block`, up to the first one that ends the
    // pass. A record ends at LF or CR; a run of CRs with an optional LF is one line
    // end; the block's end ends its last record.
    void run(std::string_view block, BlockResult& result) const;
    // The same for a single record (which may be empty: a blank line).
    void run_line(std::string_view line, BlockResult& result) const;

private:
    class Work;
    const AccessTest& access_;
    int in_type_;
    int out_type_;
    bool watch_batches_;
    int scale_;
};

}  // namespace zen
