// Speed of a full walk of the generator's index cube, in candidates per second; and
// of the whole restriction pass over a generated set (the batch command's
// `generate`), next to the same pass taken record by record (GET_NEXT_DATA,
// AccessTest and write_reflection for each reflection, as it ran before the pass had
// its own loop). The pass writes to /dev/null, so the figures hold no disk time.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdint>
#include <string>

#include "editing/record_file.hpp"
#include "generator/generator.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/status_line.hpp"

namespace {

struct WalkResult {
    std::int64_t delivered = 0;
    std::int64_t index_sum = 0;  // a checksum of the order and content
};

WalkResult full_walk(zen::RunState& st) {
    WalkResult r;
    zen::SET_GENERATE_DATA(st);
    zen::Miller IH{};
    int IEND = 0;
    for (;;) {
        zen::GET_NEXT_DATA(st, IH, IEND);
        if (IEND == 1) break;
        ++r.delivered;
        r.index_sum += (r.delivered % 7) * (IH[0] * 10007 + IH[1] * 101 + IH[2]);
    }
    return r;
}

void walk_cube(benchmark::State& state, float edge, float psimax, float wave) {
    zen::RunState st;
    st.CELL.CELL = {edge, edge, edge, 90, 90, 90};
    st.PARAMS.WAVE = wave;
    st.PARAMS.PSIMAX = psimax;
    if (zen::METRIC_TENSOR(st) != 0) {
        state.SkipWithError("cell refused");
        return;
    }
    if (zen::SET_GENERATE_DATA(st) != zen::GenerateStatus::Ok) {
        state.SkipWithError("generator set-up refused");
        return;
    }
    const std::int64_t side = 2 * static_cast<std::int64_t>(st.DUMMY.HMAX) + 1;
    const std::int64_t candidates = side * side * side;

    // The answer first: a non-empty set, the same on a second walk.
    const WalkResult first = full_walk(st);
    if (first.delivered == 0 || first.delivered >= candidates) {
        state.SkipWithError("implausible number of generated reflections");
        return;
    }
    for (auto _ : state) {
        const WalkResult r = full_walk(st);
        if (r.delivered != first.delivered || r.index_sum != first.index_sum) {
            state.SkipWithError("walk is not reproducible");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["HMAX"] = static_cast<double>(st.DUMMY.HMAX);
    state.counters["delivered"] = static_cast<double>(first.delivered);
    state.SetItemsProcessed(state.iterations() * candidates);
}

// a = b = c = 20, Psi max 40, Mo K-alpha: HMAX 45, 753571 candidates.
void BM_GeneratorWalk_Cubic20(benchmark::State& state) { walk_cube(state, 20.0f, 40.0f, 0.7093f); }
BENCHMARK(BM_GeneratorWalk_Cubic20)->Unit(benchmark::kMillisecond);

// Psi max 90: every candidate within the d limit is delivered, so the delivery path
// (one call per reflection) dominates.
void BM_GeneratorWalk_Cubic20_Psi90(benchmark::State& state) { walk_cube(state, 20.0f, 90.0f, 0.7093f); }
BENCHMARK(BM_GeneratorWalk_Cubic20_Psi90)->Unit(benchmark::kMillisecond);

// The batch command's status line with --quiet: the progress call costs a virtual
// call and a test, the last message is kept.
class QuietStatus : public zen::StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(message); }
    void PROCESS_INDICATOR(int n) override { shown += (n & 0xfff) == 1; }
    std::string last;
    int shown = 0;
};

// The Python module's status line without Python: each question whether to stop
// (every few thousand records) reads the clock, and every 50 ms would look for a
// signal; it never stops the pass.
class ClockedStatus : public QuietStatus {
public:
    bool stop_requested() override {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ >= std::chrono::milliseconds(50)) {
            last_ = now;
            ++shown;
        }
        return false;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

struct PassResult {
    zen::PassCounts counts;
    std::string message;
};

// One whole pass over the generated set: set-up, the pass, the output file closed.
template <class Pass, class Status = QuietStatus>
PassResult generated_pass(zen::RunState& st, Pass&& pass) {
    if (zen::SET_GENERATE_DATA(st) != zen::GenerateStatus::Ok) return {};
    zen::Units units;
    if (units[2].open("/dev/null", zen::OpenMode::Replace) != 0) return {};
    Status status;
    PassResult r;
    r.counts = pass(st, units, status);
    units[2].close();
    r.message = status.last;
    benchmark::DoNotOptimize(status.shown);
    return r;
}

zen::PassCounts fast_pass(zen::RunState& st, zen::Units& units, zen::StatusLine& status) {
    return zen::RESTRICT_DATA(st, units, status);
}

zen::PassCounts record_by_record(zen::RunState& st, zen::Units& units, zen::StatusLine& status) {
    zen::PassCounts c;
    const zen::AccessTest access(st);
    zen::ReflectionRecord rec;
    std::string line;
    for (;;) {
        zen::Miller IH{};
        int IEND = 0;
        zen::GET_NEXT_DATA(st, IH, IEND);
        if (IEND == 1) break;
        ++c.IREFIN;
        status.PROCESS_INDICATOR(static_cast<int>(c.IREFIN));
        if (!access.accessible(IH)) continue;
        zen::set_generated(rec, IH);
        switch (zen::write_reflection(units[2], st.FILES.IOUTTYPE, rec, line, c.IREFIN)) {
        case zen::WriteResult::Written: ++c.IREFOUT; break;
        case zen::WriteResult::TooLarge: ++c.too_large; break;
        case zen::WriteResult::Failed: return c;
        }
    }
    status.WLINE("done");
    return c;
}

// The batch command's `generate OUT --cell 30 30 30 90 90 90 --wave 0.4 --psimax 40`:
// HMAX 120, 14.0 M candidates, 3.75 M inside the limit, 0.70 M written. Items are
// candidates of the cube.
template <class Pass, class Status = QuietStatus>
void pass_cube30(benchmark::State& state, Pass pass, int out_type) {
    zen::RunState st;
    st.CELL.CELL = {30, 30, 30, 90, 90, 90};
    st.PARAMS.WAVE = 0.4f;
    st.PARAMS.PSIMAX = 40.0f;
    st.PARAMS.UVW = {0, 0, 1};
    st.FILES.INTYPE = zen::kTypeGenerated;
    st.FILES.IOUTTYPE = out_type;
    if (zen::METRIC_TENSOR(st) != 0) {
        state.SkipWithError("cell refused");
        return;
    }
    // The answer first: both passes give the counts of the batch command.
    zen::RunState check = st;
    const PassResult expect = generated_pass(check, record_by_record);
    const PassResult first = generated_pass<Pass&, Status>(st, pass);
    if (expect.counts.IREFIN != 3754472 || first.counts.IREFIN != expect.counts.IREFIN ||
        first.counts.IREFOUT != expect.counts.IREFOUT || first.counts.too_large != expect.counts.too_large) {
        state.SkipWithError("the passes do not give the expected counts");
        return;
    }
    for (auto _ : state) {
        const PassResult r = generated_pass<Pass&, Status>(st, pass);
        if (r.counts.IREFOUT != first.counts.IREFOUT) {
            state.SkipWithError("pass is not reproducible");
            return;
        }
    }
    const std::int64_t side = 2 * static_cast<std::int64_t>(st.DUMMY.HMAX) + 1;
    state.counters["written"] = static_cast<double>(first.counts.IREFOUT);
    state.SetItemsProcessed(state.iterations() * side * side * side);
}

void BM_GeneratedPass_Cubic30(benchmark::State& state) { pass_cube30(state, fast_pass, zen::kTypeFSquared); }
BENCHMARK(BM_GeneratedPass_Cubic30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeneratedPass_Cubic30_RecordByRecord(benchmark::State& state) {
    pass_cube30(state, record_by_record, zen::kTypeFSquared);
}
BENCHMARK(BM_GeneratedPass_Cubic30_RecordByRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass asked by its status line whether to stop, as the Python module asks
// it (the clock read each time): next to BM_GeneratedPass_Cubic30, the cost of asking.
void BM_GeneratedPass_Cubic30_AskedToStop(benchmark::State& state) {
    pass_cube30<decltype(&fast_pass), ClockedStatus>(state, fast_pass, zen::kTypeFSquared);
}
BENCHMARK(BM_GeneratedPass_Cubic30_AskedToStop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The F-list layout: indices below -99 do not fit I3 and are counted, not written.
void BM_GeneratedPass_Cubic30_FList(benchmark::State& state) { pass_cube30(state, fast_pass, zen::kTypeFList); }
BENCHMARK(BM_GeneratedPass_Cubic30_FList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
