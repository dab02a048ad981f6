#pragma once

// The program: the parameter dialog with its routines, the settings, and Run.

#include <string>
#include <string_view>

#include "dialog/toolkit.hpp"
#include "editing/record_file.hpp"
#include "files/file_selection.hpp"
#include "state/run_state.hpp"

class QWidget;

namespace zen {

class TextOutput;

// Where the desktop program ends after a singular cell: the main window shows the
// two lines, asks for Enter and the program ends. An implementation that only
// returns (tests) lets the main program return as well.
class ProgramStop {
public:
    virtual ~ProgramStop() = default;
    virtual void STOP(std::string_view line1, std::string_view line2) = 0;
};

// Everything that lives as long as the program does.
struct Program {
    RunState st;
    Units units;
    FileSelection files;
    DialogRecord* dlg = nullptr;   // the parameter dialog while it exists
    ProgramStop* stop = nullptr;   // where a singular cell ends the program
    TextOutput* output = nullptr;  // the program's standard output
    QWidget* owner = nullptr;      // the window that owns the dialog
    // The two lines of a singular cell, said once the dialog has closed.
    std::string halt_line1;
    std::string halt_line2;
};

inline constexpr std::string_view kDialogNotFound = " Error: dialog not found";
inline constexpr std::string_view kRunProblem = "PROBLEM IN RUNNING PROGRAM";
inline constexpr std::string_view kGeneratedTooLargeForDisk = "GENERATED SET TOO LARGE FOR THE FREE SPACE OF THE OUTPUT DISK";
inline constexpr std::string_view kOutputReplaceError = "ERROR WRITING OUTPUT DATA FILE: IT WAS NOT REPLACED";

// The main program: builds the dialog, attaches the routines, fills it from the
// settings, runs it until it is closed and releases it.
void ZENVORAL_MAIN(Program& p);

// Reads or creates the settings file, fills the edit fields and sets the status line.
void GET_DEFAULTS(Program& p);

// The Run button's routine.
void RUN_PROG(Program& p, DialogRecord& dialog, int id, int kind);

// Attaches the routines of the dialog's buttons, check box and radio buttons, takes
// dropped files, and gives each control its tooltip.
void attach_routines(Program& p, DialogRecord& dialog);

}  // namespace zen
