// Speed of a full walk of the generator's index cube, in candidates per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "generator/generator.hpp"
#include "geometry/metric.hpp"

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

}  // namespace

BENCHMARK_MAIN();
