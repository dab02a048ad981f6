// The program: the parameter dialog with its routines, the settings, and Run.
#pragma once

#include <string>
#include <string_view>

#include "dialog/toolkit.hpp"
#include "editing/record_file.hpp"
#include "files/file_selection.hpp"
#include "state/run_state.hpp"

class QWidget;

namespace zen {

class TextOutput;
struct RunRequests;

// Where the desktop program ends after a singular cell: the main window shows the
// two lines, asks for Enter and the program ends. An implementation that only
// returns (tests) lets the main program return as well.
class ProgramStop {
public:
    virtual ~ProgramStop() = default;
    virtual void halt(std::string_view line1, std::string_view line2) = 0;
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
    RunRequests* run = nullptr;    // what the user asked of the run in progress; null between runs
    // The two lines of a singular cell, said once the dialog has closed.
    std::string halt_line1;
    std::string halt_line2;
};

inline constexpr std::string_view kDialogNotFound = " Error: dialog not found";
inline constexpr std::string_view kRunProblem = "PROBLEM IN RUNNING PROGRAM";
inline constexpr std::string_view kGeneratedTooLargeForDisk =
    "GENERATED SET TOO LARGE FOR THE FREE SPACE OF THE OUTPUT DISK";
inline constexpr std::string_view kOutputReplaceError = "ERROR WRITING OUTPUT DATA FILE: IT WAS NOT REPLACED";

// The dialog's parameter fields, read as Run reads them (each field one number,
// strictly: "0,71073" or "5 6" is no number) and checked together as the run checks
// them (a lattice, an axis of usable length). On a refused field false, with the
// status-line words naming it in `refused` ("INVALID VALUE IN PSI MAX FIELD") and,
// when the values were refused together, the reason in `why` ("the three cell angles
// form no lattice").
bool read_parameters(DialogRecord& dialog, RunState& trial, std::string& refused, std::string* why = nullptr);

// Every field must hold one number, and together they must mean a run (the shared
// check), before anything is taken: a run on what an earlier run left in memory
// would not be the run the dialog shows. On a refused field, says which in the status
// line and returns false with the run state untouched.
bool take_parameters(RunState& st, DialogRecord& dialog);

// After a completed run: the records replace the output file (the temporary file is
// renamed over it), both data files are closed and no longer chosen (generated input
// stays chosen), and the parameters are saved. False when the records could not be
// made the output; nothing is then saved.
bool finish_run(Program& p);

// The main program: builds the dialog, attaches the routines, fills it from the
// settings, runs it until it is closed and releases it. While it runs, SIGINT, SIGTERM
// and SIGHUP remove the temporary file of the chosen output before they end the
// program as they would have.
void main_program(Program& p);

// Reads or creates the settings file, fills the edit fields and sets the status line.
void GET_DEFAULTS(Program& p);

// The Run button's routine. While a run is in progress the button reads Stop, and
// pressing it asks the run to stop. A stopped run leaves the output file as it was
// and removes the temporary file its records went to (the output is then no longer
// chosen); with Exit or the close box during the run, the dialog ends once the run has
// stopped, nothing replaced.
void RUN_PROG(Program& p, DialogRecord& dialog, int id, int kind);

// Attaches the routines of the dialog's buttons, check box and radio buttons, takes
// dropped files, and gives each control its tooltip.
void attach_routines(Program& p, DialogRecord& dialog);

}  // namespace zen
