// Cost of the dialog's status line on a real X server: one message per reflection,
// each painted and handed to the server before the run goes on.
//
//   StatusLine/partial   the progress message of n through DialogStatus::WLINE, n
//                        counting up: the status line repaints only the characters
//                        that changed
//   StatusLine/full      the same messages, each followed by a repaint of the whole
//                        status widget, for comparison
//   StatusLine/run       the Run button on a 100,000-record F-squared file chosen
//                        through the Input and Output buttons
//
// Each iteration of the first two is one painted message. After each benchmark
// the status line on the server is compared, pixel by pixel, with what the widget
// paints itself, twice:
//   other_client_diff_px  read by a second X connection of our own, 100 ms after
//                         the last message, before anything else is asked of Qt's
//                         connection: 0 when every repaint had been sent to the
//                         server by the time it returned (nothing left waiting in
//                         the client's buffer)
//   server_diff_px        read through Qt's connection (QScreen::grabWindow, no
//                         event processed); this read pushes out whatever Qt had
//                         buffered first
// Both are 0 when every partial repaint reached the screen; -1 when the read failed
// (other_client_diff_px is always -1 in a build without libxcb's headers).
// Then "drain_ms" is the time of one round trip on Qt's connection (a one-pixel
// read back).
//
// It needs the xcb platform; under Xvfb:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_status_line
// The program does not set QT_XCB_NO_MITSHM itself (the desktop program does), so
// both ways of handing pixels to the server can be measured from the command line:
//   QT_XCB_NO_MITSHM=1 xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_status_line
//   env -u QT_XCB_NO_MITSHM xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench_status_line
// The context lines at the top name the platform, the variable's value and the
// shared-memory mappings the process holds once the dialog is on screen.
//
// Everything runs in a temporary directory (the settings file zenvoral.dat, the
// input and output files), removed when the program ends.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dialog/controls.hpp"
#include "dialog/program.hpp"
#include "dialog/status_label.hpp"
#include "dialog/toolkit.hpp"
#include "files/file_selection.hpp"
#include "repeated_reflections.hpp"
#include "restriction/records.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

#ifdef ZEN_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

constexpr int kRunRecords = 100'000;
// I5 holds 1 to 99999; the counter starts again at 1 after that, so that every
// message differs from the one before (a larger n would show the same asterisks).
constexpr int kLargestShown = 99'999;

// The cell, wavelength and axis typed into the dialog for the Run: those of the
// sucrose measurement, 40 degrees around [001].
constexpr std::array<std::pair<int, std::string_view>, 11> kRunFields{{
    {1013, "0.71073"},
    {1014, "40"},
    {1007, "7.7727"},
    {1008, "8.7216"},
    {1009, "10.8637"},
    {1010, "90"},
    {1011, "102.983"},
    {1012, "90"},
    {1002, "0"},
    {1003, "0"},
    {1004, "1"},
}};

// Input and output as the user would pick them in the file dialogs.
class ScriptedChooser : public zen::FileChooser {
public:
    bool choose(const zen::FileRequest& request, std::string& file_name) override {
        file_name = request.save ? output : input;
        return !file_name.empty();
    }
    std::string input;
    std::string output;
};

// The real parameter dialog, filled as at start and shown (not modal) for the
// whole program.
struct Gui {
    QTemporaryDir dir;
    zen::Program program;
    ScriptedChooser chooser;
    QWidget* dialog = nullptr;
    zen::StatusLabel* status = nullptr;
    std::string error;      // why the dialog is not there; empty when it is
    std::string run_error;  // why the Run input could not be made; empty when it was
    int next = 0;           // the last progress number shown

    Gui() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            error = "needs the xcb platform (run it under X, e.g. xvfb-run), not " +
                    QGuiApplication::platformName().toStdString();
            return;
        }
        if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
            error = "no temporary directory to work in";
            return;
        }
        if (!zen::DIALOG_INIT(zen::kParameterDialog, program.dlg, nullptr)) {
            error = "dialog template 101 not found";
            return;
        }
        program.files.chooser = &chooser;
        zen::attach_routines(program, *program.dlg);
        zen::GET_DEFAULTS(program);
        dialog = zen::dialog_widget(*program.dlg);
        status = qobject_cast<zen::StatusLabel*>(zen::dialog_control(*program.dlg, zen::kIdStatus));
        if (dialog == nullptr || status == nullptr) {
            error = "the dialog has no status line";
            return;
        }
        dialog->show();
        // Mapped and exposed: before that a repaint reaches no window.
        QElapsedTimer waited;
        waited.start();
        while ((dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) {
            error = "the dialog was not exposed within 5 s";
            return;
        }
        QApplication::processEvents();  // its first full paint
        run_error = make_run_input();
    }
    ~Gui() { zen::DIALOG_RELEASE(program.dlg); }
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

private:
    // sucrose.hkl's reflections (its 0 0 0 line left out) repeated up to exactly
    // kRunRecords records, each ended by CR LF, with no terminator: the pass runs to
    // the end of the file.
    std::string make_run_input() {
        std::string text;
        if (std::string why = repeated_reflections(kRunRecords, text); !why.empty()) return why;
        chooser.input = QDir(dir.path()).filePath(QStringLiteral("repeated_sucrose.hkl")).toStdString();
        chooser.output = QDir(dir.path()).filePath(QStringLiteral("restricted.hkl")).toStdString();
        std::ofstream dst(chooser.input, std::ios::binary | std::ios::trunc);
        dst.write(text.data(), static_cast<std::streamsize>(text.size()));
        dst.close();
        if (!dst) return "cannot write " + chooser.input;
        return {};
    }
};

Gui* g_gui = nullptr;

// A message as WLINE shows it: without its trailing blanks.
QString shown(const std::string& message) {
    const std::size_t end = message.find_last_not_of(' ');
    return QString::fromStdString(message.substr(0, end == std::string::npos ? 0 : end + 1));
}

// One round trip to the server (a pixel read back): when it returns, the server
// has handled every request sent before. No event is processed.
void wait_for_server(const Gui& g) { g.dialog->screen()->grabWindow(g.dialog->winId(), 0, 0, 1, 1); }

// The status line's rectangle in the dialog's window.
QRect status_rect(const Gui& g) { return {g.status->mapTo(g.dialog, QPoint(0, 0)), g.status->size()}; }

// The status line as the server holds it, read through Qt's connection.
QImage read_through_qt(const Gui& g) {
    const QRect r = status_rect(g);
    return g.dialog->screen()->grabWindow(g.dialog->winId(), r.x(), r.y(), r.width(), r.height()).toImage();
}

// The same read by a connection of our own, which shares no buffer with Qt's. Only
// the 24-bit visual with 32-bit pixels in LSB-first order is decoded (Xvfb's
// "-screen 0 WxHx24" on this machine); anything else gives a null image.
QImage read_through_other_client(const Gui& g) {
#ifdef ZEN_HAVE_XCB
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr),
                                                                         &xcb_disconnect);
    if (xcb_connection_has_error(c.get()) != 0) return {};
    if (xcb_get_setup(c.get())->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return {};
    const QRect r = status_rect(g);
    const auto window = static_cast<xcb_drawable_t>(g.dialog->winId());
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(c.get(),
                            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(r.x()),
                                          static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                                          static_cast<uint16_t>(r.height()), ~0u),
                            nullptr),
        &std::free);
    if (!reply || reply->depth != 24) return {};
    const int bytes = xcb_get_image_data_length(reply.get());
    if (bytes != r.width() * r.height() * 4) return {};
    QImage image(r.size(), QImage::Format_RGB32);
    const uint8_t* data = xcb_get_image_data(reply.get());
    for (int y = 0; y < r.height(); ++y)
        std::memcpy(image.scanLine(y), data + static_cast<std::ptrdiff_t>(y) * r.width() * 4,
                    static_cast<std::size_t>(r.width()) * 4);
    return image;
#else
    (void)g;
    return {};
#endif
}

// Pixels in which `server` differs from the widget's own painting of the status
// line; -1 when there is no image to compare.
std::int64_t difference(const QImage& server, const Gui& g) {
    const QImage a = server.convertToFormat(QImage::Format_RGB32);
    const QImage b = g.status->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (a.isNull() || b.isNull() || a.size() != b.size()) return -1;
    std::int64_t differ = 0;
    for (int y = 0; y < b.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < b.width(); ++x) differ += (pa[x] & 0xffffffu) != (pb[x] & 0xffffffu);
    }
    return differ;
}

// After a timed loop: the status line read back by another client, then through
// Qt, then one round trip timed.
void check_on_server(benchmark::State& state, const Gui& g) {
    // Time for the server to handle what it has been sent; Qt's connection is left
    // alone, so what Qt still buffers stays unsent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t other = difference(read_through_other_client(g), g);
    const std::int64_t own = difference(read_through_qt(g), g);
    QElapsedTimer drain;
    drain.start();
    wait_for_server(g);
    state.counters["drain_ms"] = static_cast<double>(drain.nsecsElapsed()) / 1e6;
    state.counters["other_client_diff_px"] = static_cast<double>(other);
    state.counters["server_diff_px"] = static_cast<double>(own);
#ifdef ZEN_HAVE_XCB
    if (other != 0)
        state.SkipWithError(other < 0 ? "the status line could not be read by a second X connection"
                                      : "a second X client sees another status line than the widget paints");
#endif
    if (own != 0)
        state.SkipWithError(own < 0 ? "the status line could not be read back from the server"
                                    : "the status line on the server differs from the widget's painting");
}

bool ready(benchmark::State& state, Gui*& g) {
    g = g_gui;
    if (g == nullptr || !g->error.empty()) {
        state.SkipWithError(g == nullptr ? "no dialog" : g->error.c_str());
        return false;
    }
    return true;
}

// The size of the change the partial repaint paints, next to the whole line.
void report_span(benchmark::State& state, Gui& g) {
    g.next = g.next % kLargestShown + 1;
    g.status->setText(shown(zen::progress_message(g.next)));
    state.counters["span_px"] = g.status->pendingRect().width();
    state.counters["line_px"] = g.status->width();
    g.status->paintPending();
}

void status_partial(benchmark::State& state) {
    Gui* g = nullptr;
    if (!ready(state, g)) return;
    // Each count shown through WLINE: the status line's own progress calls paint
    // only a few counts a second, and this measures one painted count.
    zen::DialogStatus status(*g->program.dlg);
    for (auto _ : state) {
        g->next = g->next % kLargestShown + 1;
        status.WLINE(zen::progress_message(g->next));
    }
    state.SetItemsProcessed(state.iterations());
    report_span(state, *g);
    check_on_server(state, *g);
}

void status_full(benchmark::State& state) {
    Gui* g = nullptr;
    if (!ready(state, g)) return;
    for (auto _ : state) {
        g->next = g->next % kLargestShown + 1;
        g->status->setText(shown(zen::progress_message(g->next)));
        g->status->repaint();
    }
    state.SetItemsProcessed(state.iterations());
    check_on_server(state, *g);
}

std::int64_t count_lines(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return -1;
    std::int64_t n = 0;
    for (std::istreambuf_iterator<char> it(f), end; it != end; ++it) n += *it == '\n' ? 1 : 0;
    return n;
}

void click(zen::DialogRecord& dlg, int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(zen::dialog_control(dlg, id))) button->click();
}

void status_run(benchmark::State& state) {
    Gui* g = nullptr;
    if (!ready(state, g)) return;
    if (!g->run_error.empty()) {
        state.SkipWithError(g->run_error.c_str());
        return;
    }
    zen::DialogRecord& dlg = *g->program.dlg;
    for (const auto& [id, text] : kRunFields) zen::DIALOG_SET_TEXT(dlg, id, text);
    zen::DIALOG_SET_CHECKED(dlg, zen::kIdDirectAxis, true);
    zen::DIALOG_SET_CHECKED(dlg, zen::kIdReciprocalAxis, false);
    for (auto _ : state) {
        state.PauseTiming();
        click(dlg, zen::kIdSelectInput);
        click(dlg, zen::kIdSelectOutput);
        zen::DIALOG_FLUSH(dlg);
        const bool can_run = zen::dialog_control(dlg, zen::kIdRun)->isEnabled();
        state.ResumeTiming();
        if (!can_run) {
            state.SkipWithError(
                ("Run stays disabled after choosing the files: " + g->status->text().toStdString()).c_str());
            break;
        }
        click(dlg, zen::kIdRun);
    }
    if (state.error_occurred()) return;
    state.SetItemsProcessed(state.iterations() * kRunRecords);
    // Seconds of wall-clock time per record.
    state.counters["per_record"] =
        benchmark::Counter(kRunRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const std::string last = g->status->text().toStdString();
    state.SetLabel(last);
    if (last.rfind("PROGRAM COMPLETED:", 0) != 0) {
        state.SkipWithError(("the status line does not report a completed run: " + last).c_str());
        return;
    }
    // ('PROGRAM COMPLETED: ',I5,' REFLECTIONS INPUT',I5,' OUTPUT'...): the output
    // count must be the number of records in the output file.
    const std::size_t at = last.find("REFLECTIONS INPUT");
    const std::string written = at == std::string::npos ? "" : last.substr(at + 17, 5);
    const std::int64_t lines = count_lines(g->chooser.output);
    state.counters["records_out"] = static_cast<double>(lines);
    if (written.find('*') == std::string::npos && std::atoll(written.c_str()) != lines) {
        state.SkipWithError(
            ("the output file holds " + std::to_string(lines) + " records, the status line says " + written).c_str());
        return;
    }
    check_on_server(state, *g);
}

// Wall-clock time throughout: part of the cost of a message is the wait for the
// server, which is not CPU time of this process.
BENCHMARK(status_partial)->Name("StatusLine/partial")->UseRealTime();
BENCHMARK(status_full)->Name("StatusLine/full")->UseRealTime();
BENCHMARK(status_run)
    ->Name("StatusLine/run")
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The shared-memory mappings of this process (System V segments, memfd and
// /dev/shm files), as the names /proc/self/maps gives them.
std::string shared_memory_mappings() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> names;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash);
        if (name.find("SYSV") != std::string::npos || name.find("memfd:") != std::string::npos ||
            name.rfind("/dev/shm/", 0) == 0)
            names.insert(name);
    }
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
    return all.empty() ? "none" : std::to_string(names.size()) + ": " + all;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options (-platform ...) out of argv
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Gui gui;
    g_gui = &gui;
    const char* no_shm = std::getenv("QT_XCB_NO_MITSHM");
    benchmark::AddCustomContext("qt_platform", QGuiApplication::platformName().toStdString());
    benchmark::AddCustomContext("QT_XCB_NO_MITSHM", no_shm == nullptr ? "(unset)" : "\"" + std::string(no_shm) + "\"");
    benchmark::AddCustomContext("shared_memory_mappings", shared_memory_mappings());
    if (!gui.error.empty()) benchmark::AddCustomContext("dialog", gui.error);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_gui = nullptr;
    return 0;
}
