#pragma once

// The parameter dialog's control ids, the rule for its Run button, the axis labels
// and the status line.

#include <string_view>

#include "dialog/toolkit.hpp"
#include "restriction/status_line.hpp"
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

inline constexpr std::string_view kSelectPrompt = "Select Files and Set Parameters ";
inline constexpr std::string_view kRunPrompt = "Set Parameters or Run Program";
inline constexpr std::string_view kNoFile = "No file selected";

// Enables Run when an input (file or generated data) and an output are chosen, and
// sets the status line's prompt to match. Paints nothing by itself.
void CHECK_RUN(RunState& st, DialogRecord& dialog, int id, int kind);

// The routine of the UVW and hkl radio buttons: labels the axis fields U V W or h k l.
void MANAGEAXIS(DialogRecord& dialog, int id, int kind);

// Shows a message in the status line without its trailing blanks, painted before
// it returns.
void WLINE(DialogRecord& dialog, std::string_view message);

// The restriction pass's status messages, shown in the dialog's status line.
class DialogStatus : public StatusLine {
public:
    explicit DialogStatus(DialogRecord& dialog) : dialog_(dialog) {}
    void WLINE(std::string_view message) override;

private:
    DialogRecord& dialog_;
};

}  // namespace zen
