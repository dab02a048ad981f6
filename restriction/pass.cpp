#include "restriction/pass.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "editing/fields.hpp"
#include "restriction/access.hpp"
#include "restriction/block_pass.hpp"
#include "restriction/generated_pass.hpp"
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
    Pass(RunState& st, Units& units, StatusLine& status)
        : st_(st), out_(units[st.FILES.IOUTUNIT]), status_(status), access_(st) {}

    // The records of a file, read in blocks of whole lines (worked on by `threads`
    // threads) and carried out in order.
    PassCounts run_file(RecordFile& in, int threads, std::size_t block_bytes);

private:
    enum class Go { On, Ended, Stopped };
    // Counts, reports and writes the records of a worked block, in order, as the
    // record-by-record loop does; the written records go to the file together, with
    // the buffer flushed after the same records, so a failed write stops the count
    // at the same record.
    Go carry_out(const BlockResult& r) {
        const PassCounts before = c_;
        tags_.clear();
        Go go = Go::On;
        for (const RecordFate fate : r.fates) {
            if (fate == RecordFate::Unreadable) {
                go = Go::Stopped;
                break;
            }
            ++c_.IREFIN;
            if (fate == RecordFate::EndMarker) {
                go = Go::Ended;
                break;
            }
            status_.PROCESS_INDICATOR(shown(c_.IREFIN));
            if (fate == RecordFate::Written) {
                tags_.push_back(c_.IREFIN);
                ++c_.IREFOUT;
            } else if (fate == RecordFate::TooLarge) {
                ++c_.too_large;
            }
        }
        std::size_t accepted = 0;
        if (out_.write_records(r.text, r.ends.data(), tags_.data(), tags_.size(), accepted) != kReadOk) {
            // The counts as they stood at the record whose write failed.
            const std::int64_t failed_at = tags_[accepted];
            c_ = before;
            for (const RecordFate fate : r.fates) {
                if (++c_.IREFIN == failed_at) break;
                if (fate == RecordFate::Written) ++c_.IREFOUT;
                if (fate == RecordFate::TooLarge) ++c_.too_large;
            }
            write_failed(out_.failed_tag());
            return Go::Stopped;
        }
        if (go == Go::Stopped) read_failed();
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
    std::vector<std::int64_t> tags_;  // input line of each record of a block written
    PassCounts c_;
};

}  // namespace

PassCounts Pass::run_file(RecordFile& in, int threads, std::size_t block_bytes) {
    const BlockPass blocks(st_, access_);
    // Blocks read ahead, in file order; each is worked on by whichever thread is free
    // and carried out here, in order. With one thread one block is read at a time,
    // so a block's bytes are still buffered when the reading position goes back.
    struct Slot {
        std::string block;
        std::int64_t start = 0;  // file offset of the block's first byte
        BlockResult result;
        enum class State { Read, Working, Done } state = State::Read;
    };
    const std::size_t depth = threads > 1 ? 4 : 1;
    std::vector<Slot> slots(depth);
    std::vector<Slot*> idle;
    for (Slot& s : slots) idle.push_back(&s);
    std::deque<Slot*> queue;
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;

    // Works on the first block nobody has taken; false when there is none.
    auto work_next = [&](std::unique_lock<std::mutex>& lock) {
        for (Slot* s : queue) {
            if (s->state != Slot::State::Read) continue;
            s->state = Slot::State::Working;
            lock.unlock();
            s->result.clear();
            blocks.run(s->block, s->result);
            lock.lock();
            s->state = Slot::State::Done;
            cv.notify_all();
            return true;
        }
        return false;
    };
    std::thread helper;
    // The helper ends with the pass, however the pass ends.
    struct Join {
        std::mutex& mu;
        std::condition_variable& cv;
        bool& quit;
        std::thread& helper;
        ~Join() {
            if (!helper.joinable()) return;
            {
                const std::lock_guard<std::mutex> lock(mu);
                quit = true;
            }
            cv.notify_all();
            helper.join();
        }
    } join{mu, cv, quit, helper};
    if (threads > 1) {
        helper = std::thread([&] {
            std::unique_lock<std::mutex> lock(mu);
            while (!quit)
                if (!work_next(lock)) cv.wait(lock);
        });
    }

    // Reading stops at a read error, or where the next record must come from
    // next_record (no whole line in sight: a long line, CR line ends, the end).
    bool read_error = false;
    bool by_line = false;
    auto read_ahead = [&] {
        while (!read_error && !by_line && !idle.empty()) {
            Slot* s = idle.back();
            s->block.clear();
            if (in.read_lines(s->block, block_bytes) != kReadOk) {
                read_error = true;
            } else if (s->block.empty()) {
                by_line = true;
            } else {
                s->start = in.position() - static_cast<std::int64_t>(s->block.size());
                s->state = Slot::State::Read;
                idle.pop_back();
                const std::lock_guard<std::mutex> lock(mu);
                queue.push_back(s);
                cv.notify_all();
            }
        }
    };

    PassCounts counts;
    BlockResult line_result;
    for (;;) {
        read_ahead();
        std::unique_lock<std::mutex> lock(mu);
        if (queue.empty()) {
            lock.unlock();
            if (read_error) {
                counts = read_failed();
                break;
            }
            std::string_view line;
            const int s = in.next_record(line);
            if (s == kReadEnd) {
                counts = finished();
                break;
            }
            if (s != kReadOk) {
                counts = read_failed();
                break;
            }
            line_result.clear();
            blocks.run_line(line, line_result);
            const Go go = carry_out(line_result);
            if (go != Go::On) {
                counts = go == Go::Ended ? finished() : c_;
                break;
            }
            by_line = false;
            continue;
        }
        Slot* front = queue.front();
        if (front->state != Slot::State::Done) {
            // This thread also reads and writes, so it works on a block only when
            // the helper is behind (alone, it works on every block).
            const auto waiting = std::count_if(queue.begin(), queue.end(),
                                               [](const Slot* q) { return q->state == Slot::State::Read; });
            if ((threads > 1 && waiting < 2) || !work_next(lock))
                cv.wait(lock, [front] { return front->state == Slot::State::Done; });
            continue;
        }
        queue.pop_front();
        lock.unlock();
        const Go go = carry_out(front->result);
        if (go != Go::On) {
            // The next record to read is the one after the last taken.
            in.seek_to(front->start + static_cast<std::int64_t>(front->result.used));
            counts = go == Go::Ended ? finished() : c_;
            break;
        }
        idle.push_back(front);
    }
    return counts;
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
    Pass pass(st, units, status);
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
