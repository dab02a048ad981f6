// parallel_for: the planning core's one way to share a loop among threads.
//
// The range [0, n) is cut into `threads` contiguous parts of nearly equal size (part k
// is [n k / t, n (k + 1) / t)); the first part runs on the calling thread, each other
// on a thread of its own, and the call returns when every part is done. The body must
// write nothing that another part reads: each index's result lands in its own slot, so
// the results are the same whatever the number of threads. (The record-file passes,
// whose results must be carried out in file order, use the ordered-block pipeline
// instead.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace zen::plan {

// body(begin, end) over the parts of [0, n). With `threads` 0 or 1, or fewer indices
// than threads, fewer parts are made: never an empty one.
template <class Body>
void parallel_for(std::size_t n, unsigned threads, Body&& body) {
    const std::size_t t = std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(n, 1));
    if (t == 1) {
        if (n > 0) body(std::size_t{0}, n);
        return;
    }
    // A std::jthread joins when it goes out of scope, also when the first part throws.
    std::vector<std::jthread> workers;
    workers.reserve(t - 1);
    for (std::size_t k = 1; k < t; ++k) workers.emplace_back([&body, k, n, t] { body(n * k / t, n * (k + 1) / t); });
    body(std::size_t{0}, n / t);
}

}  // namespace zen::plan
