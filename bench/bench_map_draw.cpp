// The completeness map drawn as the window and the PNG draw it (QPainter on a 900 x
// 720 image): raster, smoothed contours, label placement and colour bar, for the
// worked monoclinic case at grid steps of 2 and 1 degrees. Any Qt platform;
// QT_QPA_PLATFORM=offscreen without a display:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_map_draw
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "planning/draw/map_draw.hpp"
#include "planning/engine.hpp"
#include "planning/map.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"

namespace {

using namespace zen::plan;

void BM_DrawWorkedCaseMap(benchmark::State& state) {
    PlanSetup s;
    s.cell = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    s.wave = 0.71073f;
    s.psimax = 35.0f;
    s.space_group = "P21/c";
    s.dmin = 1.0f / 1.2f;
    const Sphere sp(s);
    const Engine e(sp);
    const double step = static_cast<double>(state.range(0)) / 2.0;
    const MapScene scene = map_scene(e, compute_map(e, step, Region::Unique), false);
    QImage img(900, 720, QImage::Format_ARGB32);
    for (auto _ : state) {
        QPainter p(&img);
        draw_map(p, scene, QRectF(0, 0, 900, 720));
    }
    state.SetLabel("step " + std::to_string(step) + " degrees");
}
BENCHMARK(BM_DrawWorkedCaseMap)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
