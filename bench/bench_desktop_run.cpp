// The desktop program's Run next to the core's speed, on a million F-squared records:
//
//   DesktopRun/run    the Run button of the real dialog (shown), the input and output
//                     chosen through the Input and Output buttons, parameters typed
//                     into the fields: the run with its status line, the output file
//                     replaced and the settings saved, as the user gets it
//   DesktopRun/core   the same pass through run_prepared with a status line that
//                     only keeps the last message, as the batch command runs it
//
// Both write the same bytes (checked before anything is timed) and report the same
// end message. The ratio of the two is what the dialog's status line costs. Any Qt
// platform will do; without a display:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_desktop_run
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
    std::string gui_bytes;  // the output of the first Run, for the core to match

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
    }
    ~Desk() { zen::DIALOG_RELEASE(program.dlg); }
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // One Run as the user makes it; the end message shown, or empty if Run could
    // not be pressed.
    std::string run_once() {
        zen::DialogRecord& dlg = *program.dlg;
        click(zen::kIdSelectInput);
        click(zen::kIdSelectOutput);
        zen::DIALOG_FLUSH(dlg);
        if (!zen::dialog_control(dlg, zen::kIdRun)->isEnabled()) return {};
        click(zen::kIdRun);
        return shown_status();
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
        const char* chosen = std::getenv("ZEN_BENCH_SOURCE");
        const std::string source = chosen != nullptr && *chosen != '\0' ? chosen : ZEN_BENCH_SOURCE;
        std::ifstream src(source, std::ios::binary);
        if (!src) return "cannot read " + source;
        std::vector<std::string> lines;
        zen::ReflectionRecord rec;
        for (std::string line; std::getline(src, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(' ') == std::string::npos) continue;
            if (zen::parse_reflection(line, zen::kTypeFSquared, rec) != 0)
                return source + " holds a line that is not a reflection: \"" + line + "\"";
            if (rec.IH == zen::Miller{0, 0, 0}) break;
            lines.push_back(line);
        }
        if (lines.empty()) return source + " holds no reflection";
        std::string text;
        text.reserve(static_cast<std::size_t>(kRecords) * 30);
        for (int n = 0; n < kRecords; ++n) {
            text += lines[static_cast<std::size_t>(n) % lines.size()];
            text += "\r\n";
        }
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
        last = d.run_once();
        if (last.rfind("PROGRAM COMPLETED:", 0) != 0) {
            state.SkipWithError(("the Run did not complete: " + last).c_str());
            return;
        }
    }
    const std::string bytes = slurp(d.chooser.output);
    if (d.gui_bytes.empty()) d.gui_bytes = bytes;
    if (bytes != d.gui_bytes) {
        state.SkipWithError("two Runs wrote different files");
        return;
    }
    state.SetLabel(last);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The pass through run_prepared, files opened as the batch command opens them, with
// the parameters the dialog's Run took (the Program's run state after it).
void core_run(benchmark::State& state) {
    if (!ready(state)) return;
    Desk& d = *g_desk;
    if (d.gui_bytes.empty()) {
        state.SkipWithError("DesktopRun/run has not run first");
        return;
    }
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
        KeepLast status;
        const zen::RunResult r = zen::run_prepared(st, units, status);
        if (r.outcome != zen::RunOutcome::Completed || units[st.FILES.IOUTUNIT].close() != 0) {
            state.SkipWithError(("the pass did not complete: " + status.last).c_str());
            return;
        }
        units[st.FILES.INUNIT].close();
        last = status.last;
    }
    if (slurp(out) != d.gui_bytes) {
        state.SkipWithError("the core wrote other bytes than the desktop Run");
        return;
    }
    state.SetLabel(last);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(desktop_run)
    ->Name("DesktopRun/run")
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(core_run)
    ->Name("DesktopRun/core")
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
