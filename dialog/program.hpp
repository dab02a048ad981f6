#pragma once

// The program: the parameter dialog with its routines, the settings, and Run.

#include "dialog/toolkit.hpp"
#include "editing/record_file.hpp"
#include "files/file_selection.hpp"
#include "geometry/metric.hpp"
#include "state/run_state.hpp"

class QWidget;

namespace zen {

class TextOutput;

// Everything that lives as long as the program does.
struct Program {
    RunState st;
    Units units;
    FileSelection files;
    ProgramStop* stop = nullptr;   // where a singular cell ends the program
    TextOutput* output = nullptr;  // the program's standard output
    QWidget* owner = nullptr;      // the window that owns the dialog
    int template_id = 101;
};

inline constexpr std::string_view kDialogNotFound = " Error: dialog not found";
inline constexpr std::string_view kRunProblem = "PROBLEM IN RUNNING PROGRAM";

// The main program: builds the dialog, attaches the routines, fills it from the
// settings, runs it until it is closed and releases it.
void ZENVORAL_MAIN(Program& p);

// Reads or creates the settings file, fills the edit fields and sets the status line.
void GET_DEFAULTS(Program& p);

// The Run button's routine.
void RUN_PROG(Program& p, DialogRecord& dialog, int id, int kind);

// Attaches the routines of the dialog's buttons, check box and radio buttons.
void attach_routines(Program& p, DialogRecord& dialog);

}  // namespace zen
