// The parameter dialog's control ids, the rule for its Run button, the axis labels
// and the status line.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dialog/toolkit.hpp"
#include "files/file_selection.hpp"
#include "restriction/status_line.hpp"
#include "run/settings.hpp"
#include "state/run_state.hpp"

class QObject;

namespace zen {

inline constexpr int kParameterDialog = 101;

inline constexpr int kIdRun = 1019;
inline constexpr int kIdExit = kExitId;
inline constexpr int kIdAxis1 = 1002;  // 1002, 1003, 1004: the axis components
inline constexpr int kIdSelectInput = 1005;
inline constexpr int kIdSelectOutput = 1006;
inline constexpr int kIdCell1 = 1007;  // 1007 to 1012: a, b, c, alpha, beta, gamma
inline constexpr int kIdWave = 1013;
inline constexpr int kIdPsiMax = 1014;
inline constexpr int kIdAxisLabel1 = 1016;  // 1016, 1017, 1018: labels over the axis fields
inline constexpr int kIdStatus = 1021;
inline constexpr int kIdInputName = 1022;
inline constexpr int kIdOutputName = 1023;
inline constexpr int kIdDirectAxis = 1026;
inline constexpr int kIdReciprocalAxis = 1027;
inline constexpr int kIdGenerate = 1028;

// The parameter fields, in the order of the settings texts (dialog_field_texts):
// wavelength, Psi max, a, b, c, alpha, beta, gamma, then the three axis components.
inline constexpr std::array<int, kParameterFields> kFieldIds{kIdWave,      kIdPsiMax,    kIdCell1,     kIdCell1 + 1,
                                                             kIdCell1 + 2, kIdCell1 + 3, kIdCell1 + 4, kIdCell1 + 5,
                                                             kIdAxis1,     kIdAxis1 + 1, kIdAxis1 + 2};

inline constexpr std::string_view kSelectPrompt = "Select Files and Set Parameters ";
inline constexpr std::string_view kRunPrompt = "Set Parameters or Run Program";

// Enables Run when an input (file or generated data) and an output are chosen, and
// sets the status line's prompt to match. Paints nothing by itself.
void CHECK_RUN(RunState& st, DialogRecord& dialog, int id, int kind);

// The routine of the UVW and hkl radio buttons: labels the axis fields U V W or h k l.
void MANAGEAXIS(DialogRecord& dialog, int id, int kind);

// Gives every control of the parameter dialog its tooltip: what it is, its unit and
// its range.
void describe_controls(DialogRecord& dialog);

// The unit right of each field where the template leaves room for it: Å after the
// cell edges and the wavelength, ° after the cell angles and Psi max. The template's
// own controls stay as they are.
void attach_units(DialogRecord& dialog);

// Shows a message in the status line without its trailing blanks, painted before
// it returns.
void WLINE(DialogRecord& dialog, std::string_view message);

// What the user asked for while a run was in progress: that it stop, and that the
// program end once it has (Exit or the close box during the run).
struct RunRequests {
    bool stop = false;
    bool quit = false;
};

// The restriction pass's status messages, shown in the dialog's status line. A
// message (the end of a run, an error) is painted before WLINE returns. The pass
// reports every record, far faster than a screen shows or anyone reads, so the
// progress count is painted at most once per `interval`: the first record's at once,
// then the count of a record at least `interval` later. Between two looks at the
// clock (every kRecordsPerClockLook records) a record costs a decrement.
//
// With `requests`, the pass's question whether to stop is answered from the event
// loop: the window's events (Escape, Stop, Exit, the close box, repaints) are handled
// there at most once per kEventInterval, so the pass pays next to nothing for it.
class DialogStatus : public StatusLine {
public:
    static constexpr std::chrono::milliseconds kProgressInterval{40};  // 25 counts a second
    static constexpr std::chrono::milliseconds kEventInterval{50};
    static constexpr int kRecordsPerClockLook = 256;

    explicit DialogStatus(DialogRecord& dialog, std::chrono::steady_clock::duration interval = kProgressInterval,
                          RunRequests* requests = nullptr)
        : dialog_(dialog), interval_(interval), requests_(requests) {}
    void WLINE(std::string_view message) override;
    void PROCESS_INDICATOR(int n) override;
    bool stop_requested() override;

    // A set whose size is known ahead (the generated set): the progress count says
    // the total and, once the run has gone on for a second, the time left at the
    // rate so far, from `fraction` (0 to 1) of the work done. The first count is
    // painted only after `hold`, so that what the line showed before (the estimate)
    // stays readable.
    void count_towards(double total, std::function<double()> fraction, std::chrono::steady_clock::duration hold);

private:
    DialogRecord& dialog_;
    std::chrono::steady_clock::duration interval_;
    RunRequests* requests_;
    int until_clock_ = 1;  // records left before the clock is looked at
    std::chrono::steady_clock::time_point next_paint_{};
    std::chrono::steady_clock::time_point next_events_{};
    double total_ = 0.0;
    std::function<double()> fraction_;
    std::chrono::steady_clock::time_point started_{};
};

// The progress count of a set of about `total` records: "PROCESSING REFLECTION n OF
// ABOUT total", and ", h:mm:ss LEFT" when `seconds` (since the start) and `fraction`
// (of the work done) allow an estimate: after a second and a thousandth of the work.
std::string progress_towards(int n, double total, double fraction, double seconds);

// A number of records or bytes as the status line says an estimate: rounded to three
// significant digits ("71200000").
std::string about_count(double n);

// While a run is in progress: Run is relabelled Stop and stops it, Escape stops it,
// Exit and the close box stop it and then end the dialog; every other input to the
// program's windows (typing, clicks, drops, shortcuts) waits until the run is over,
// since the run works on the dialog's state. Undone when it goes: Run says Run again.
class RunInProgress {
public:
    RunInProgress(DialogRecord& dialog, RunRequests& requests);
    ~RunInProgress();
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

private:
    DialogRecord& dialog_;
    std::unique_ptr<QObject> filter_;
    std::string run_text_;
};

inline constexpr std::string_view kStopText = "Stop";

// File selection's view of the dialog: the file labels, the Generate data box, Run
// and the status line.
class DialogSelectionView : public SelectionView {
public:
    DialogSelectionView(RunState& st, DialogRecord& dialog) : st_(st), dialog_(dialog) {}
    void show_name(Side side, std::string_view name) override;
    void show_path(Side side, std::string_view path) override;
    bool generate_checked() override;
    void set_generate_checked(bool checked) override;
    void check_run() override;
    void show_message(std::string_view message) override;

private:
    RunState& st_;
    DialogRecord& dialog_;
};

}  // namespace zen
