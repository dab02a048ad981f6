// Planning: the direction map of the monoclinic worked case at 1 degree, and the
// completeness of a 30 A P1 cell at lambda 0.4, Psi max 40 (about 3.7 million unique
// reflections), sphere included.
#include <benchmark/benchmark.h>

#include "planning/completeness.hpp"
#include "planning/map.hpp"
#include "planning/nearest.hpp"
#include "planning/ranking.hpp"
#include "planning/scene.hpp"
#include "planning/sphere.hpp"

namespace {

using namespace zen::plan;

PlanSetup worked() {
    PlanSetup s;
    s.cell = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    s.wave = 0.71073f;
    s.psimax = 35.0f;
    s.space_group = "P21/c";
    s.dmin = 1.0f / 1.2f;
    return s;
}

void BM_MapWorkedCaseOneDegree(benchmark::State& state) {
    const Sphere sp(worked());
    const Engine e(sp);
    std::size_t points = 0;
    for (auto _ : state) {
        const Map m = compute_map(e, 1.0, Region::Unique);
        points = m.points.size();
        benchmark::DoNotOptimize(m.accessible.data());
    }
    state.counters["directions"] = static_cast<double>(points);
}
BENCHMARK(BM_MapWorkedCaseOneDegree)->Unit(benchmark::kMillisecond);

void BM_CompleteP1Cell30(benchmark::State& state) {
    PlanSetup s;
    s.cell = {30.0f, 30.0f, 30.0f, 90.0f, 90.0f, 90.0f};
    s.wave = 0.4f;
    s.psimax = 40.0f;
    std::size_t unique = 0;
    for (auto _ : state) {
        const Sphere sp(s);
        const Engine e(sp);
        const Completeness c = completeness(e, Axis{false, {0.0f, 0.0f, 1.0f}}, {});
        unique = sp.unique();
        benchmark::DoNotOptimize(c.total.accessible);
    }
    state.counters["unique"] = static_cast<double>(unique);
}
BENCHMARK(BM_CompleteP1Cell30)->Unit(benchmark::kMillisecond);

// What the Plan window recalculates after an edit at its default 2-degree step: the
// sphere, the map on the Laue-unique region and on the upper hemisphere, the shells
// for the dialog's axis and the ranking of faces and directions up to index 3.
void BM_PlanWindowRecalculation(benchmark::State& state) {
    for (auto _ : state) {
        const Sphere sp(worked());
        const Engine e(sp);
        const Map unique = compute_map(e, 2.0, Region::Unique);
        const MapScene scene = map_scene(e, unique, false);
        const Completeness c = completeness(e, Axis{false, {0.0f, 1.0f, 0.0f}}, {});
        const auto faces = rank_axes(e, low_index_axes(sp, 3, true), 0.0);
        const auto dirs = rank_axes(e, low_index_axes(sp, 3, false), 0.0);
        benchmark::DoNotOptimize(scene.hemisphere.accessible.data());
        benchmark::DoNotOptimize(c.total.accessible);
        benchmark::DoNotOptimize(faces.data());
        benchmark::DoNotOptimize(dirs.data());
    }
}
BENCHMARK(BM_PlanWindowRecalculation)->Unit(benchmark::kMillisecond);

}  // namespace

// The hover of the Plan window: the nearest [uvw] and (hkl) with indices up to 6 for
// one direction, from the candidate lists of a triclinic cell made once; and making
// those lists (once per cell).
void BM_NearestAxesHover(benchmark::State& state) {
    const NearestAxes near({5.1f, 6.2f, 7.3f, 81.0f, 95.0f, 107.0f});
    double phi = 0.0;
    for (auto _ : state) {
        phi = phi + 7.3 > 360.0 ? 0.0 : phi + 7.3;
        const Vec3d v = unit_vector(57.0, phi);
        benchmark::DoNotOptimize(near.direct(v).angle + near.reciprocal(v).angle);
    }
}
BENCHMARK(BM_NearestAxesHover)->Unit(benchmark::kMicrosecond);

void BM_NearestAxesLists(benchmark::State& state) {
    for (auto _ : state) {
        const NearestAxes near({5.1f, 6.2f, 7.3f, 81.0f, 95.0f, 107.0f});
        benchmark::DoNotOptimize(&near);
    }
}
BENCHMARK(BM_NearestAxesLists)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
