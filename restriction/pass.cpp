// RESTRICT_DATA: the pass over a record file or the generated set, its progress and
// end messages.
#include "restriction/pass.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "editing/fields.hpp"
#include "restriction/access.hpp"
#include "restriction/block_pass.hpp"
#include "restriction/generated_pass.hpp"
#include "restriction/ordered_blocks.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/records.hpp"

namespace zen {

using pass_detail::completed;
using pass_detail::Message;
using pass_detail::shown;

std::string progress_message(int n) {
    Message m;
    return std::string(m.text("PROCESSING REFLECTION ").count(n).view());
}

void StatusLine::PROCESS_INDICATOR(int n) {
    Message m;
    WLINE(m.text("PROCESSING REFLECTION ").count(n).view());
}

namespace {

// One pass over a record file: its counts, its messages and the output file.
class Pass {
public:
    Pass(RunState& st, Units& units, StatusLine& status, bool watch_batches, int scale_exponent)
        : st_(st),
          out_(units[st.FILES.IOUTUNIT]),
          status_(status),
          access_(st),
          watch_batches_(watch_batches),
          scale_(scale_exponent) {}

    // The records of a file, read in blocks of whole lines (worked on by `threads`
    // threads) and carried out in order.
    PassCounts run_file(RecordFile& in, int threads, std::size_t block_bytes);

private:
    // Counts, reports and writes the records of a worked block, in order, as the
    // record-by-record loop does; the written records go to the file together, with
    // the buffer flushed after the same records, so a failed write stops the count
    // at the same record.
    BlockGo carry_out(const BlockResult& r) {
        if (c_.IREFIN >= next_stop_check_) {
            next_stop_check_ = c_.IREFIN + pass_detail::kStopCheckRecords;
            if (status_.stop_requested()) {
                pass_detail::report_stopped(status_, st_, c_);
                return BlockGo::Stopped;
            }
        }
        const PassCounts before = c_;
        tags_.clear();
        BlockGo go = BlockGo::On;
        for (const RecordFate fate : r.fates) {
            if (fate == RecordFate::Unreadable) {
                go = BlockGo::Stopped;
                break;
            }
            if (fate == RecordFate::NegativeBatch) {
                c_.negative_batch = true;
                go = BlockGo::Stopped;
                break;
            }
            ++c_.IREFIN;
            if (fate == RecordFate::EndMarker) {
                go = BlockGo::Ended;
                break;
            }
            status_.PROCESS_INDICATOR(shown(c_.IREFIN));
            if (fate == RecordFate::Written || fate == RecordFate::WrittenSigmaReplaced) {
                tags_.push_back(c_.IREFIN);
                ++c_.IREFOUT;
                if (fate == RecordFate::WrittenSigmaReplaced) ++c_.sigma_replaced;
            } else if (fate == RecordFate::TooLarge) {
                ++c_.too_large;
            }
        }
        c_.scale_needed = std::max(c_.scale_needed, r.scale_needed);
        std::size_t accepted = 0;
        if (out_.write_records(r.text, r.ends.data(), tags_.data(), tags_.size(), accepted) != kReadOk) {
            // The counts as they stood at the record whose write failed.
            const std::int64_t failed_at = tags_[accepted];
            c_ = before;
            for (const RecordFate fate : r.fates) {
                if (++c_.IREFIN == failed_at) break;
                if (fate == RecordFate::Written || fate == RecordFate::WrittenSigmaReplaced) ++c_.IREFOUT;
                if (fate == RecordFate::WrittenSigmaReplaced) ++c_.sigma_replaced;
                if (fate == RecordFate::TooLarge) ++c_.too_large;
            }
            write_failed(out_.failed_tag());
            return BlockGo::Stopped;
        }
        if (go == BlockGo::Stopped && !c_.negative_batch) read_failed();
        return go;
    }
    // The input could not be read: records written before stay in the output file.
    PassCounts read_failed() {
        if (out_.flush() != kReadOk) return write_failed(out_.failed_tag());
        Message m;
        status_.WLINE(m.text("  ERROR READING FILE AFTER LINE ").count(c_.IREFIN).view());
        st_.FLAGS.IRUNERR = 1;
        return c_;
    }
    PassCounts finished() {
        if (out_.flush() != kReadOk) return write_failed(out_.failed_tag());
        Message m;
        status_.WLINE(completed(m, c_));
        return c_;
    }

    // Which record a failed write belongs to: the input line count at its write.
    PassCounts write_failed(std::int64_t line) { return pass_detail::report_write_failed(status_, st_, c_, line); }

    RunState& st_;
    RecordFile& out_;
    StatusLine& status_;
    const AccessTest access_;
    const bool watch_batches_;
    const int scale_;
    std::vector<std::int64_t> tags_;  // input line of each record of a block written
    PassCounts c_;
    // The record count at which the status line is next asked whether to stop: before
    // the first block, then once a block (or every kStopCheckRecords single records).
    std::int64_t next_stop_check_ = 0;
};

}  // namespace

PassCounts Pass::run_file(RecordFile& in, int threads, std::size_t block_bytes) {
    const BlockPass blocks(st_, access_, watch_batches_, scale_);
    switch (run_ordered_blocks<BlockResult>(
        in, threads, block_bytes, [&](std::string_view block, BlockResult& r) { blocks.run(block, r); },
        [&](std::string_view line, BlockResult& r) { blocks.run_line(line, r); },
        [&](const BlockResult& r) { return carry_out(r); })) {
    case BlocksEnd::FileEnd:
    case BlocksEnd::Ended: return finished();
    case BlocksEnd::ReadError: return read_failed();
    case BlocksEnd::Stopped: break;
    }
    return c_;
}

std::string write_error_message(std::int64_t line) {
    pass_detail::Message m;
    return std::string(pass_detail::write_error(m, line));
}

PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status) {
    return RESTRICT_DATA(st, units, status, PassOptions{});
}

PassCounts RESTRICT_DATA(RunState& st, Units& units, StatusLine& status, const PassOptions& options) {
    if (st.FILES.INTYPE == kTypeGenerated) return restrict_generated(st, units[st.FILES.IOUTUNIT], status);
    Pass pass(st, units, status, options.stop_at_negative_batch, options.scale_exponent);
    RecordFile& in = units[st.FILES.INUNIT];
    int threads = options.threads;
    if (threads <= 0) {
        // A second thread for a large regular file (whose reading position can go
        // back after read-ahead) when there is a second core.
        threads = in.remaining() > PassOptions::kTwoThreadBytes && std::thread::hardware_concurrency() > 1 ? 2 : 1;
    }
    if (threads > 1 && !in.is_regular()) threads = 1;
    return pass.run_file(in, threads, options.block_bytes);
}

}  // namespace zen
