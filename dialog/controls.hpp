// The parameter dialog's control ids, the rule for its Run button, the axis labels
// and the status line.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "dialog/toolkit.hpp"
#include "files/file_selection.hpp"
#include "restriction/status_line.hpp"
#include "run/settings.hpp"
#include "state/run_state.hpp"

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

// Shows a message in the status line without its trailing blanks, painted before
// it returns.
void WLINE(DialogRecord& dialog, std::string_view message);

// The restriction pass's status messages, shown in the dialog's status line. A
// message (the end of a run, an error) is painted before WLINE returns. The pass
// reports every record, far faster than a screen shows or anyone reads, so the
// progress count is painted at most once per `interval`: the first record's at once,
// then the count of a record at least `interval` later. Between two looks at the
// clock (every kRecordsPerClockLook records) a record costs a decrement.
class DialogStatus : public StatusLine {
public:
    static constexpr std::chrono::milliseconds kProgressInterval{40};  // 25 counts a second
    static constexpr int kRecordsPerClockLook = 256;

    explicit DialogStatus(DialogRecord& dialog, std::chrono::steady_clock::duration interval = kProgressInterval)
        : dialog_(dialog), interval_(interval) {}
    void WLINE(std::string_view message) override;
    void PROCESS_INDICATOR(int n) override;

private:
    DialogRecord& dialog_;
    std::chrono::steady_clock::duration interval_;
    int until_clock_ = 1;  // records left before the clock is looked at
    std::chrono::steady_clock::time_point next_paint_{};
};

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
