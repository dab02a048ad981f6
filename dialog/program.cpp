#include "dialog/program.hpp"

#include <array>
#include <string>

#include "dialog/controls.hpp"
#include "dialog/main_window.hpp"
#include "dialog/settings.hpp"
#include "editing/freeform.hpp"
#include "generator/generator.hpp"
#include "restriction/pass.hpp"

namespace zen {
namespace {

// A field's content is read from a text of this length, cut or blank-filled.
constexpr std::size_t kFieldLength = 20;

// The field names that an unreadable value is reported with, in the order of
// kFieldIds; the axis names follow the axis mode.
constexpr std::array<const char*, 8> kFieldNames{"WAVELENGTH", "PSI MAX",    "CELL A",    "CELL B",
                                                 "CELL C",     "CELL ALPHA", "CELL BETA", "CELL GAMMA"};

std::string field_name(std::size_t i, bool direct_axis) {
    if (i < kFieldNames.size()) return kFieldNames[i];
    const char* axis = direct_axis ? "UVW" : "HKL";
    return std::string("AXIS ") + axis[i - kFieldNames.size()];
}

class NoStop : public ProgramStop {
public:
    void STOP(std::string_view, std::string_view) override {}
};

}  // namespace

void GET_DEFAULTS(Program& p) {
    load_settings(p.st, p.units);
    DialogRecord& dlg = *p.st.DLG;
    const auto texts = dialog_field_texts(p.st);
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) DIALOG_SET_TEXT(dlg, kFieldIds[i], texts[i]);
    DIALOG_SET_TEXT(dlg, kIdStatus, kSelectPrompt);
}

void RUN_PROG(Program& p, DialogRecord& dialog, int /*id*/, int /*kind*/) {
    RunState& st = p.st;
    st.FLAGS.IRUNERR = 0;
    DIALOG_SET_ENABLED(dialog, kIdRun, false);
    DIALOG_FLUSH(dialog);

    // Every field must hold a number before anything is taken: a run on what an
    // earlier run left in memory would not be the run the dialog shows.
    const bool direct_axis = DIALOG_GET_CHECKED(dialog, kIdDirectAxis);
    std::array<float, kFieldIds.size()> values{};
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
        if (!read_number(DIALOG_GET_TEXT(dialog, kFieldIds[i], kFieldLength), values[i])) {
            WLINE(dialog, "INVALID VALUE IN " + field_name(i, direct_axis) + " FIELD");
            DIALOG_SET_ENABLED(dialog, kIdRun, true);
            return;
        }
    }
    st.PARAMS.WAVE = values[0];
    st.PARAMS.PSIMAX = values[1];
    for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = values[2 + i];
    for (std::size_t i = 0; i < 3; ++i) st.PARAMS.UVW[i] = values[8 + i];
    const bool PUSHED_STATE = direct_axis;
    st.FLAGS.IHKL = PUSHED_STATE ? 0 : 1;

    NoStop no_stop;
    if (METRIC_TENSOR(st, p.stop != nullptr ? *p.stop : no_stop) != 0) {
        // The cell was refused and the stop has closed the dialog: the run goes no further.
        st.FLAGS.IRUNERR = 1;
        DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        return;
    }

    auto& f = st.FILES;
    if (f.INSTATE == -1) {
        const GenerateStatus status = SET_GENERATE_DATA(st);
        if (status != GenerateStatus::Ok) {
            st.FLAGS.IRUNERR = 1;
            WLINE(dialog, generate_status_message(status));
            return;
        }
    }

    // Each run reads its input from the first record and writes its output from the
    // start of the file, whatever an earlier failed run left behind.
    if (f.INSTATE == 1) p.units[f.INUNIT].rewind();
    p.units[f.IOUTUNIT].empty();

    DialogStatus status(dialog);
    const PassCounts counts = RESTRICT_DATA(st, p.units, status);
    if (st.FLAGS.IRUNERR == 1) {
        // A failed write keeps its own message, which names the line; a failed read
        // is reported as the run's problem.
        if (!counts.WRITE_FAILED) DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        return;
    }

    p.units[f.IOUTUNIT].close();
    p.units[f.INUNIT].close();
    f.IOUTSTATE = 0;
    if (f.INSTATE == 1) f.INSTATE = 0;
    save_settings(st, p.units);
}

void attach_routines(Program& p, DialogRecord& dialog) {
    DIALOG_SET_CALLBACK(dialog, kIdSelectInput, [&p](DialogRecord& d, int id, int kind) {
        OPEN_INPUTDATA(p.st, p.units, p.files, d, id, kind);
    });
    DIALOG_SET_CALLBACK(dialog, kIdSelectOutput, [&p](DialogRecord& d, int id, int kind) {
        OPEN_OUTPUTDATA(p.st, p.units, p.files, d, id, kind);
    });
    DIALOG_SET_CALLBACK(dialog, kIdGenerate,
                        [&p](DialogRecord& d, int id, int kind) { SELECT_DUMMYDATA(p.st, p.units, d, id, kind); });
    DIALOG_SET_CHECKED(dialog, kIdGenerate, false);
    DIALOG_SET_CALLBACK(dialog, kIdDirectAxis, MANAGEAXIS);
    DIALOG_SET_CALLBACK(dialog, kIdReciprocalAxis, MANAGEAXIS);
    DIALOG_SET_CALLBACK(dialog, kIdRun, [&p](DialogRecord& d, int id, int kind) { RUN_PROG(p, d, id, kind); });
}

void ZENVORAL_MAIN(Program& p) {
    p.st.FLAGS.IRUNERR = 0;
    if (!DIALOG_INIT(p.template_id, p.st.DLG, p.owner)) {
        if (p.output != nullptr) p.output->write_line(kDialogNotFound);
        return;
    }
    attach_routines(p, *p.st.DLG);
    GET_DEFAULTS(p);
    DIALOG_RUN_MODAL(*p.st.DLG);
    DIALOG_RELEASE(p.st.DLG);
}

}  // namespace zen
