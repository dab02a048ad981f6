// The desktop program's Run next to the core's speed, on a million F-squared records:
//
//   DesktopRun/run    the Run button of the real dialog (shown), after the input and
//                     output were chosen through the Input and Output buttons (not
//                     timed), parameters typed into the fields: the run with its
//                     status line, the output file replaced and the settings saved,
//                     as the user gets it
//   DesktopRun/core   the same pass through run_prepared with a status line that
//                     only keeps the last message, as the batch command runs it
//   DesktopRun/core_dialog_status
//                     the same with the dialog's status line: the pass and what
//                     its progress messages cost, without the Run's other work
//   DesktopRun/progress_calls
//                     a million progress calls to the dialog's status line alone
//
// All write the bytes of a first Run made before anything is timed, and report the
// same end message. The machine is shared: to pair the runs in time, interleave them:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_desktop_run --benchmark_enable_random_interleaving=true
// Any Qt platform will do; offscreen needs no display.
//
// The input is built in a temporary directory from bench/data/sucrose_1200.hkl (or
// ZEN_BENCH_SOURCE): its reflections, without the 0 0 0 line, repeated up to a
// million CR LF lines. Everything is removed when the program ends.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialog/controls.hpp"
#include "dialog/program.hpp"
#include "dialog/status_label.hpp"
#include "dialog/toolkit.hpp"
#include "editing/layout.hpp"
#include "files/file_selection.hpp"
#include "repeated_reflections.hpp"
#include "restriction/records.hpp"
#include "restriction/status_line.hpp"
#include "run/run.hpp"
#include "state/run_state.hpp"

namespace {

constexpr int kRecords = 1'000'000;

// The sucrose measurement, 40 degrees around [001], typed into the dialog.
constexpr std::array<std::pair<int, std::string_view>, 11> kRunFields{{
    {zen::kIdWave, "0.71073"},
    {zen::kIdPsiMax, "40"},
    {zen::kIdCell1, "7.7727"},
    {zen::kIdCell1 + 1, "8.7216"},
    {zen::kIdCell1 + 2, "10.8637"},
    {zen::kIdCell1 + 3, "90"},
    {zen::kIdCell1 + 4, "102.983"},
    {zen::kIdCell1 + 5, "90"},
    {zen::kIdAxis1, "0"},
    {zen::kIdAxis1 + 1, "0"},
    {zen::kIdAxis1 + 2, "1"},
}};

class Chooser : public zen::FileChooser {
public:
    bool choose(const zen::FileRequest& request, std::string& file_name) override {
        file_name = request.save ? output : input;
        return true;
    }
    std::string input, output;
};

class KeepLast : public zen::StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(zen::trim_right(message)); }
    void PROCESS_INDICATOR(int) override {}
    std::string last;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Desk {
    QTemporaryDir dir;
    zen::Program program;
    Chooser chooser;
    QWidget* dialog = nullptr;
    std::string error;      // why nothing can be timed; empty when all is ready
    std::string gui_bytes;  // the output of the first Run, which every run must match

    Desk() {
        if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
            error = "no temporary directory to work in";
            return;
        }
        error = make_input();
        if (!error.empty()) return;
        if (!zen::DIALOG_INIT(zen::kParameterDialog, program.dlg, nullptr)) {
            error = "dialog template not found";
            return;
        }
        program.files.chooser = &chooser;
        zen::attach_routines(program, *program.dlg);
        zen::GET_DEFAULTS(program);
        dialog = zen::dialog_widget(*program.dlg);
        dialog->show();
        QElapsedTimer waited;
        waited.start();
        while ((dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::processEvents();
        zen::DialogRecord& dlg = *program.dlg;
        for (const auto& [id, text] : kRunFields) zen::DIALOG_SET_TEXT(dlg, id, text);
        zen::DIALOG_SET_CHECKED(dlg, zen::kIdDirectAxis, true);
        zen::DIALOG_SET_CHECKED(dlg, zen::kIdReciprocalAxis, false);
        // The answer before any timing: a completed Run, whose file every timed run
        // must write again.
        if (!choose_files()) {
            error = "Run stays disabled after choosing the files";
            return;
        }
        run_seconds();
        const std::string last = shown_status();
        if (last.rfind("PROGRAM COMPLETED:  1000000 REFLECTIONS INPUT", 0) != 0) {
            error = "the first Run did not complete: " + last;
            return;
        }
        gui_bytes = slurp(chooser.output);
    }
    ~Desk() { zen::DIALOG_RELEASE(program.dlg); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // The input and the output chosen as the user chooses them; false when Run
    // stays disabled.
    bool choose_files() {
        zen::DialogRecord& dlg = *program.dlg;
        click(zen::kIdSelectInput);
        click(zen::kIdSelectOutput);
        zen::DIALOG_FLUSH(dlg);
        return zen::dialog_control(dlg, zen::kIdRun)->isEnabled();
    }
    // The Run button pressed; the seconds until the routine returned.
    double run_seconds() {
        QElapsedTimer t;
        t.start();
        click(zen::kIdRun);
        return static_cast<double>(t.nsecsElapsed()) * 1e-9;
    }

    std::string shown_status() const {
        auto* label = qobject_cast<zen::StatusLabel*>(zen::dialog_control(*program.dlg, zen::kIdStatus));
        return label == nullptr ? std::string() : label->text().toStdString();
    }

private:
    void click(int id) {
        if (auto* b = qobject_cast<QAbstractButton*>(zen::dialog_control(*program.dlg, id))) b->click();
    }

    std::string make_input() {
        std::string text;
        if (std::string why = repeated_reflections(kRecords, text); !why.empty()) return why;
        chooser.input = QDir(dir.path()).filePath(QStringLiteral("million.hkl")).toStdString();
        chooser.output = QDir(dir.path()).filePath(QStringLiteral("restricted.hkl")).toStdString();
        std::ofstream dst(chooser.input, std::ios::binary | std::ios::trunc);
        dst.write(text.data(), static_cast<std::streamsize>(text.size()));
        dst.close();
        return dst ? std::string() : "cannot write " + chooser.input;
    }
};

Desk* g_desk = nullptr;

bool ready(benchmark::State& state) {
    if (g_desk == nullptr || !g_desk->error.empty()) {
        state.SkipWithError(g_desk == nullptr ? "no dialog" : g_desk->error.c_str());
        return false;
    }
    return true;
}

void desktop_run(benchmark::State& state) {
    if (!ready(state)) return;
    Desk& d = *g_desk;
    std::string last;
    for (auto _ : state) {
        if (!d.choose_files()) {
            state.SkipWithError("Run stays disabled after choosing the files");
            return;
        }
        state.SetIterationTime(d.run_seconds());
        last = d.shown_status();
        if (last.rfind("PROGRAM COMPLETED:", 0) != 0) {
            state.SkipWithError(("the Run did not complete: " + last).c_str());
            return;
        }
    }
    if (slurp(d.chooser.output) != d.gui_bytes) {
        state.SkipWithError("two Runs wrote different files");
        return;
    }
    state.SetLabel(last);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The pass through run_prepared, files opened as the batch command opens them, with
// the parameters the dialog's Run took (the Program's run state after it), reporting
// to a status line that keeps the last message, or (dialog_status) to the dialog's.
void core_run(benchmark::State& state, bool dialog_status) {
    if (!ready(state)) return;
    Desk& d = *g_desk;
    zen::RunState st = d.program.st;
    st.FILES.INTYPE = zen::kTypeFSquared;
    st.FILES.IOUTTYPE = zen::kTypeFSquared;
    const std::string out = QDir(d.dir.path()).filePath(QStringLiteral("core.hkl")).toStdString();
    std::string last;
    for (auto _ : state) {
        zen::Units units;
        if (units[st.FILES.INUNIT].open(d.chooser.input, zen::OpenMode::Existing) != 0 ||
            units[st.FILES.IOUTUNIT].open(out, zen::OpenMode::Replace) != 0) {
            state.SkipWithError("cannot open the files");
            return;
        }
        st.FILES.INSTATE = 1;
        st.FILES.IOUTSTATE = 1;
        KeepLast keep;
        zen::DialogStatus shown(*d.program.dlg);
        zen::StatusLine& status = dialog_status ? static_cast<zen::StatusLine&>(shown) : keep;
        const zen::RunResult r = zen::run_prepared(st, units, status);
        last = dialog_status ? d.shown_status() : keep.last;
        if (r.outcome != zen::RunOutcome::Completed || units[st.FILES.IOUTUNIT].close() != 0) {
            state.SkipWithError(("the pass did not complete: " + last).c_str());
            return;
        }
        units[st.FILES.INUNIT].close();
    }
    if (slurp(out) != d.gui_bytes) {
        state.SkipWithError("the core wrote other bytes than the desktop Run");
        return;
    }
    state.SetLabel(last);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The dialog's status line alone: a million progress calls, as a run makes them,
// painted counts included; the last one shown is checked. With the interval at 0
// every look at the clock paints, which gives the cost of one painted count.
void progress_calls(benchmark::State& state) {
    if (!ready(state)) return;
    Desk& d = *g_desk;
    const auto interval = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        zen::DialogStatus status(*d.program.dlg, interval);
        for (int n = 1; n <= kRecords; ++n) status.PROCESS_INDICATOR(n);
    }
    const std::string shown = d.shown_status();
    if (shown.rfind("PROCESSING REFLECTION ", 0) != 0) {
        state.SkipWithError(("the status line shows no count: " + shown).c_str());
        return;
    }
    state.SetLabel(shown);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(progress_calls)
    ->Name("DesktopRun/progress_calls")
    ->ArgName("interval_ms")
    ->Arg(zen::DialogStatus::kProgressInterval.count())
    ->Arg(0)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(desktop_run)
    ->Name("DesktopRun/run")
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(core_run, core, false)
    ->Name("DesktopRun/core")
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(core_run, core_dialog_status, true)
    ->Name("DesktopRun/core_dialog_status")
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Desk desk;
    g_desk = &desk;
    benchmark::AddCustomContext("qt_platform", QGuiApplication::platformName().toStdString());
    if (!desk.error.empty()) benchmark::AddCustomContext("dialog", desk.error);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_desk = nullptr;
    return 0;
}
