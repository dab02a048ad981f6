// The Plan window's answer to an edit, as the user sees it: from a changed Psi max in
// the dialog to the repainted map, in the real window (any Qt platform; offscreen
// needs no display):
//
//   PlanWindow/first/<cell>    until the window shows the new result and its map has
//                              been painted (the edit's own pause for typing included) (a coarser map first when the
//                              map at the requested step would take long)
//   PlanWindow/refined/<cell>  until the map at the requested 2 degree step is painted
//
//   PlanWindow/replace         a 70 A cubic P1 cell (minutes of work) typed and left
//                              to compute for 300 ms, then the sucrose cell typed:
//                              until the sucrose map is painted (the long calculation
//                              must stop first: the window runs one at a time)
//
// Cells: 0 the sucrose measurement (P21, 7.8 x 8.7 x 10.9 A), 1 a 25 A cubic cell in
// P1, 2 a 25 x 20 x 15 A monoclinic cell in P21/c; lambda 0.71073, Psi max 35/36
// alternately, axis [001].
//   QT_QPA_PLATFORM=offscreen build/bench/bench_plan_window
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <string>

#include "dialog/controls.hpp"
#include "dialog/plan_window.hpp"
#include "dialog/program.hpp"
#include "dialog/toolkit.hpp"

namespace {

struct Case {
    std::array<const char*, 6> cell;
    const char* group;
};
const Case kCases[] = {
    {{"7.7727", "8.7216", "10.8637", "90", "102.983", "90"}, "P21"},
    {{"25", "25", "25", "90", "90", "90"}, "P1"},
    {{"25", "20", "15", "90", "105", "90"}, "P21/c"},
};

struct Desk {
    QTemporaryDir dir;
    zen::Program program;
    QWidget* window = nullptr;
    std::string error;

    Desk() {
        if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
            error = "no temporary directory to work in";
            return;
        }
        if (!zen::DIALOG_INIT(zen::kParameterDialog, program.dlg, nullptr)) {
            error = "dialog template not found";
            return;
        }
        zen::attach_routines(program, *program.dlg);
        zen::GET_DEFAULTS(program);
        zen::dialog_widget(*program.dlg)->show();
        set(zen::kIdWave, "0.71073");
        set(zen::kIdPsiMax, "35");
        set(zen::kIdAxis1, "0");
        set(zen::kIdAxis1 + 1, "0");
        set(zen::kIdAxis1 + 2, "1");
        zen::DIALOG_SET_CHECKED(*program.dlg, zen::kIdDirectAxis, true);
        zen::DIALOG_SET_CHECKED(*program.dlg, zen::kIdReciprocalAxis, false);
        auto* open = zen::dialog_widget(*program.dlg)->findChild<QAbstractButton*>("openPlan");
        if (open == nullptr) {
            error = "no Plan button";
            return;
        }
        open->click();
        window = zen::plan_window(*program.dlg);
        if (window == nullptr) error = "the Plan window did not open";
    }
    ~Desk() { zen::DIALOG_RELEASE(program.dlg); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    void set(int id, const char* text) { zen::DIALOG_SET_TEXT(*program.dlg, id, text); }
    QString message() const { return window->findChild<QLabel*>("planMessage")->text(); }
    QWidget* map() const { return window->findChild<QWidget*>("planMap"); }

    // Waits until the message satisfies `done`; false after 60 s.
    template <class Done>
    bool wait(Done done) {
        QElapsedTimer t;
        t.start();
        while (!done(message())) {
            if (t.elapsed() > 60000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return true;
    }
    // Lets the window take the last edit (its 20 ms pause for typing), then waits for
    // the refined result.
    bool settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return wait(refined);
    }
    static bool shown(const QString& m) { return !m.isEmpty() && m[0].isDigit(); }
    static bool refined(const QString& m) { return shown(m) && !m.contains("refining"); }

    std::string load(const Case& c) {
        for (int i = 0; i < 6; ++i) set(zen::kIdCell1 + i, c.cell[static_cast<std::size_t>(i)]);
        auto* sg = window->findChild<QLineEdit*>("planSpaceGroup");
        sg->setText(c.group);
        if (!settle()) return "no result for the case: " + message().toStdString();
        return {};
    }
};

Desk* g_desk = nullptr;

void plan_window(benchmark::State& state, bool until_refined) {
    if (g_desk == nullptr || !g_desk->error.empty()) {
        state.SkipWithError(g_desk == nullptr ? "no window" : g_desk->error.c_str());
        return;
    }
    Desk& d = *g_desk;
    if (const std::string why = d.load(kCases[state.range(0)]); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        // The other of the two values (the library calls this function more than once).
        const bool psi35 = zen::DIALOG_GET_TEXT(*d.program.dlg, zen::kIdPsiMax, 20).rfind("36", 0) == 0;
        const QString before = d.message();
        QElapsedTimer t;
        t.start();
        d.set(zen::kIdPsiMax, psi35 ? "35" : "36");
        // The edit is taken after the window's 20 ms pause for typing (timed too); its
        // result differs from the one before (another Psi max, another sphere).
        if (!d.wait(
                [&](const QString& m) { return m != before && (until_refined ? Desk::refined(m) : Desk::shown(m)); })) {
            state.SkipWithError(("no result within 60 s: " + d.message().toStdString()).c_str());
            return;
        }
        // The map's paint for the new result, if it is still pending.
        QApplication::processEvents();
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) * 1e-9);
        // The next edit starts from a finished calculation.
        d.settle();
    }
}

void replace(benchmark::State& state) {
    if (g_desk == nullptr || !g_desk->error.empty()) {
        state.SkipWithError(g_desk == nullptr ? "no window" : g_desk->error.c_str());
        return;
    }
    Desk& d = *g_desk;
    if (const std::string why = d.load(kCases[0]); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const QString sucrose = d.message();
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) d.set(zen::kIdCell1 + i, "70");
        d.set(zen::kIdCell1 + 4, "90");
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer t;
        t.start();
        const Case& c = kCases[0];
        for (int i = 0; i < 6; ++i) d.set(zen::kIdCell1 + i, c.cell[static_cast<std::size_t>(i)]);
        if (!d.wait([&](const QString& m) { return m == sucrose; })) {
            state.SkipWithError(("no result within 60 s: " + d.message().toStdString()).c_str());
            return;
        }
        QApplication::processEvents();
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) * 1e-9);
    }
}

void first_map(benchmark::State& state) { plan_window(state, false); }
void refined_map(benchmark::State& state) { plan_window(state, true); }

BENCHMARK(first_map)->Name("PlanWindow/first")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(replace)->Name("PlanWindow/replace")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(refined_map)->Name("PlanWindow/refined")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Desk desk;
    g_desk = &desk;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_desk = nullptr;
    return 0;
}
