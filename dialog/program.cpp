#include "dialog/program.hpp"

#include <array>
#include <string>

#include "dialog/controls.hpp"
#include "dialog/drops.hpp"
#include "dialog/main_window.hpp"
#include "dialog/plan_window.hpp"
#include "editing/freeform.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

// The field names that an unreadable value is reported with, in the order of
// kFieldIds; the axis names follow the axis mode.
constexpr std::array<const char*, 8> kFieldNames{"WAVELENGTH", "PSI MAX",    "CELL A",    "CELL B",
                                                 "CELL C",     "CELL ALPHA", "CELL BETA", "CELL GAMMA"};

std::string field_name(std::size_t i, bool direct_axis) {
    if (i < kFieldNames.size()) return kFieldNames[i];
    const char* axis = direct_axis ? "UVW" : "HKL";
    return std::string("AXIS ") + axis[i - kFieldNames.size()];
}

// Every field must hold a number before anything is taken: a run on what an earlier
// run left in memory would not be the run the dialog shows. On a field without a
// number, says which and returns false with the run state untouched.
bool take_parameters(RunState& st, DialogRecord& dialog) {
    const bool direct_axis = DIALOG_GET_CHECKED(dialog, kIdDirectAxis);
    std::array<float, kFieldIds.size()> values{};
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
        if (!read_number(DIALOG_GET_TEXT(dialog, kFieldIds[i], kFieldLength), values[i])) {
            WLINE(dialog, "INVALID VALUE IN " + field_name(i, direct_axis) + " FIELD");
            return false;
        }
    }
    st.PARAMS.WAVE = values[0];
    st.PARAMS.PSIMAX = values[1];
    for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = values[2 + i];
    for (std::size_t i = 0; i < 3; ++i) st.PARAMS.UVW[i] = values[8 + i];
    const bool PUSHED_STATE = direct_axis;
    st.FLAGS.IHKL = PUSHED_STATE ? 0 : 1;
    return true;
}

// After a completed run: both data files are closed and no longer chosen (generated
// input stays chosen), and the parameters are saved.
void finish_run(Program& p) {
    auto& f = p.st.FILES;
    p.units[f.IOUTUNIT].close();
    p.units[f.INUNIT].close();
    f.IOUTSTATE = 0;
    if (f.INSTATE == 1) f.INSTATE = 0;
    save_settings(p.st, p.units);
}

}  // namespace

void GET_DEFAULTS(Program& p) {
    load_settings(p.st, p.units);
    DialogRecord& dlg = *p.dlg;
    const auto texts = dialog_field_texts(p.st);
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) DIALOG_SET_TEXT(dlg, kFieldIds[i], texts[i]);
    // The axis mode as saved: a run without a change on screen is the run saved.
    const int axis_mode = p.st.FLAGS.IHKL == 0 ? kIdDirectAxis : kIdReciprocalAxis;
    DIALOG_SET_CHECKED(dlg, axis_mode, true);
    MANAGEAXIS(dlg, axis_mode, kClicked);
    DIALOG_SET_TEXT(dlg, kIdStatus, kSelectPrompt);
}

void RUN_PROG(Program& p, DialogRecord& dialog, int /*id*/, int /*kind*/) {
    RunState& st = p.st;
    st.FLAGS.IRUNERR = 0;
    DIALOG_SET_ENABLED(dialog, kIdRun, false);
    DIALOG_FLUSH(dialog);
    if (!take_parameters(st, dialog)) {
        DIALOG_SET_ENABLED(dialog, kIdRun, true);
        return;
    }

    DialogStatus status(dialog);
    const RunResult r = run(st, p.units, status);
    switch (r.outcome) {
    case RunOutcome::SingularCell:
        // The run goes no further: the dialog closes, and the main program says why
        // and ends once it has.
        DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        p.halt_line1 = singular_cell_line1(r.determinant);
        p.halt_line2 = kProgramHalted;
        DIALOG_END(dialog, kExitId);
        return;
    case RunOutcome::GenerateRefused:
        WLINE(dialog, generate_status_message(r.generate));
        return;
    case RunOutcome::PassFailed:
        // A failed write keeps its own message, which names the line; a failed read
        // is reported as the run's problem.
        if (!r.counts.WRITE_FAILED) DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        return;
    case RunOutcome::Completed:
        finish_run(p);
        return;
    }
}

void attach_routines(Program& p, DialogRecord& dialog) {
    DIALOG_SET_CALLBACK(dialog, kIdSelectInput, [&p](DialogRecord& d, int, int) {
        DialogSelectionView view(p.st, d);
        OPEN_INPUTDATA(p.st, p.units, p.files, view);
    });
    DIALOG_SET_CALLBACK(dialog, kIdSelectOutput, [&p](DialogRecord& d, int, int) {
        DialogSelectionView view(p.st, d);
        OPEN_OUTPUTDATA(p.st, p.units, p.files, view);
    });
    DIALOG_SET_CALLBACK(dialog, kIdGenerate, [&p](DialogRecord& d, int, int) {
        DialogSelectionView view(p.st, d);
        SELECT_DUMMYDATA(p.st, p.units, view);
    });
    DIALOG_SET_CHECKED(dialog, kIdGenerate, false);
    DIALOG_SET_CALLBACK(dialog, kIdDirectAxis, MANAGEAXIS);
    DIALOG_SET_CALLBACK(dialog, kIdReciprocalAxis, MANAGEAXIS);
    DIALOG_SET_CALLBACK(dialog, kIdRun, [&p](DialogRecord& d, int id, int kind) { RUN_PROG(p, d, id, kind); });
    accept_drops(p, dialog);
    describe_controls(dialog);
    attach_plan_window(dialog);
}

void ZENVORAL_MAIN(Program& p) {
    p.st.FLAGS.IRUNERR = 0;
    if (!DIALOG_INIT(kParameterDialog, p.dlg, p.owner)) {
        if (p.output != nullptr) p.output->write_line(kDialogNotFound);
        return;
    }
    attach_routines(p, *p.dlg);
    GET_DEFAULTS(p);
    DIALOG_RUN_MODAL(*p.dlg);
    // A singular cell closed the dialog: the two lines are said, then the program ends.
    if (!p.halt_line1.empty() && p.stop != nullptr) p.stop->STOP(p.halt_line1, p.halt_line2);
    DIALOG_RELEASE(p.dlg);
}

}  // namespace zen
