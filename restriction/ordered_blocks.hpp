// The passes' pipeline over a record file: blocks of whole lines read ahead in file
// order, each worked on by whichever of one or two threads is free, and carried out
// on the calling thread in order. Working on a block has no side effect beyond its
// result, so two blocks can be worked on at once; everything that depends on order
// (counts, messages, writes) happens in carry_out.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "editing/record_file.hpp"
#include "editing/status.hpp"

namespace zen {

// What carrying out a result says: go on, the data ended (an end marker), or stop.
enum class BlockGo { On, Ended, Stopped };

// How the pipeline ended: the file's end, a read error (after every block read before
// it was carried out), or a carry_out that said Ended or Stopped.
enum class BlocksEnd { FileEnd, ReadError, Ended, Stopped };

namespace ordered_blocks_detail {

// The pipeline's blocks (at most four read ahead with two threads, one with one) and
// the helper thread that works on them beside the calling thread. The helper ends
// with the pipeline, however the pipeline ends.
template <class Result>
struct Pipeline {
    struct Slot {
        std::string block;
        std::int64_t start = 0;  // file offset of the block's first byte
        Result result;
        enum class State { Read, Working, Done } state = State::Read;
    };
    int threads;
    std::vector<Slot> slots;
    std::vector<Slot*> idle;
    std::deque<Slot*> queue;
    std::mutex mu;
    std::condition_variable cv;
    bool quit = false;
    std::thread helper;
    // Reading stops at a read error, or where the next record must come from
    // next_record (no whole line in sight).
    bool read_error = false;
    bool by_line = false;

    explicit Pipeline(int thread_count) : threads(thread_count), slots(thread_count > 1 ? 4 : 1) {
        for (Slot& s : slots) idle.push_back(&s);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() {
        if (!helper.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mu);
            quit = true;
        }
        cv.notify_all();
        helper.join();
    }

    // Works on the first block nobody has taken; false when there is none.
    template <class Work>
    bool work_next(std::unique_lock<std::mutex>& lock, Work& work) {
        for (Slot* s : queue) {
            if (s->state != Slot::State::Read) continue;
            s->state = Slot::State::Working;
            lock.unlock();
            s->result.clear();
            work(std::string_view(s->block), s->result);
            lock.lock();
            s->state = Slot::State::Done;
            cv.notify_all();
            return true;
        }
        return false;
    }

    template <class Work>
    void start_helper(Work& work) {
        helper = std::thread([this, &work] {
            std::unique_lock<std::mutex> lock(mu);
            while (!quit)
                if (!work_next(lock, work)) cv.wait(lock);
        });
    }

    void read_ahead(RecordFile& in, std::size_t block_bytes) {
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
    }

    // True when the front block is done, to be carried out. Otherwise this thread
    // works on a block (only when the helper is behind, since this thread also reads
    // and writes; alone, it works on every block) or waits for the front one, and the
    // caller reads ahead and looks again.
    template <class Work>
    bool front_done(std::unique_lock<std::mutex>& lock, Work& work) {
        Slot* front = queue.front();
        if (front->state == Slot::State::Done) return true;
        const auto waiting =
            std::count_if(queue.begin(), queue.end(), [](const Slot* q) { return q->state == Slot::State::Read; });
        if ((threads > 1 && waiting < 2) || !work_next(lock, work))
            cv.wait(lock, [front] { return front->state == Slot::State::Done; });
        return false;
    }
};

inline BlocksEnd ended(BlockGo go) { return go == BlockGo::Ended ? BlocksEnd::Ended : BlocksEnd::Stopped; }

}  // namespace ordered_blocks_detail

// Runs the pipeline over `in` from its reading position.
//   work(std::string_view block, Result&)    a block of whole lines (any thread)
//   work_line(std::string_view line, Result&) one record that read_lines could not give
//                                             (no line end in sight: a long line, CR
//                                             line ends, the last line), on this thread
//   carry_out(Result&) -> BlockGo             each result in file order, on this thread
// Result has clear() and `used`: the bytes of its block up to the end of the last
// record taken. When carry_out ends the pipeline on a block, the file's reading
// position is put there, so that what follows is read as before. With one thread one
// block is read at a time, so a block's bytes are still buffered when the reading
// position goes back; with two, `in` must be a regular file.
template <class Result, class Work, class WorkLine, class CarryOut>
BlocksEnd run_ordered_blocks(RecordFile& in, int threads, std::size_t block_bytes, Work&& work, WorkLine&& work_line,
                             CarryOut&& carry_out) {
    using ordered_blocks_detail::ended;
    ordered_blocks_detail::Pipeline<Result> p(threads);
    if (threads > 1) p.start_helper(work);
    Result line_result;
    for (;;) {
        p.read_ahead(in, block_bytes);
        std::unique_lock<std::mutex> lock(p.mu);
        if (p.queue.empty()) {
            lock.unlock();
            if (p.read_error) return BlocksEnd::ReadError;
            std::string_view line;
            const int s = in.next_record(line);
            if (s == kReadEnd) return BlocksEnd::FileEnd;
            if (s != kReadOk) return BlocksEnd::ReadError;
            line_result.clear();
            work_line(line, line_result);
            if (const BlockGo go = carry_out(line_result); go != BlockGo::On) return ended(go);
            p.by_line = false;
            continue;
        }
        if (!p.front_done(lock, work)) continue;
        auto* front = p.queue.front();
        p.queue.pop_front();
        lock.unlock();
        if (const BlockGo go = carry_out(front->result); go != BlockGo::On) {
            // The next record to read is the one after the last taken.
            in.seek_to(front->start + static_cast<std::int64_t>(front->result.used));
            return ended(go);
        }
        p.idle.push_back(front);
    }
}

}  // namespace zen
