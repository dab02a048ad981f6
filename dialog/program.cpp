// The dialog's Run: its fields read into the run state, the run carried out, its end
// told on the status line, and the settings saved.
#include "dialog/program.hpp"

#include <QCheckBox>
#include <QKeySequence>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "dialog/cell_description.hpp"
#include "dialog/controls.hpp"
#include "dialog/correct_window.hpp"
#include "dialog/drops.hpp"
#include "dialog/file_cell.hpp"
#include "dialog/job_sink.hpp"
#include "dialog/main_window.hpp"
#include "dialog/plan_window.hpp"
#include "editing/freeform.hpp"
#include "editing/layout.hpp"
#include "restriction/pass_messages.hpp"
#include "restriction/twin_pass.hpp"
#include "run/job.hpp"
#include "run/reflection_inputs.hpp"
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

// The status-line name of a parameter the shared check refused.
std::string refused_field(Parameter which, bool direct_axis) {
    switch (which) {
    case Parameter::Wave: return field_name(0, direct_axis);
    case Parameter::PsiMax: return field_name(1, direct_axis);
    case Parameter::CellA:
    case Parameter::CellB:
    case Parameter::CellC:
    case Parameter::CellAlpha:
    case Parameter::CellBeta:
    case Parameter::CellGamma:
        return field_name(2 + static_cast<std::size_t>(static_cast<int>(which) - static_cast<int>(Parameter::CellA)),
                          direct_axis);
    case Parameter::AxisU:
    case Parameter::AxisV:
    case Parameter::AxisW:
        return field_name(8 + static_cast<std::size_t>(static_cast<int>(which) - static_cast<int>(Parameter::AxisU)),
                          direct_axis);
    case Parameter::CellAngles: return "CELL ANGLE";
    case Parameter::CellEdges: return "CELL EDGE";
    case Parameter::PsiMaxSource: return "PSI MAX SOURCE SIDE";
    case Parameter::PsiMaxDetector: return "PSI MAX DETECTOR SIDE";
    case Parameter::Axis:
    case Parameter::None: break;
    }
    return "AXIS";
}

// The text of a file-name buffer before its NUL.
std::string path_of(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

// What a run adds to its completion message about how its records were read: a
// twin file's groups kept and dropped, or why a file with negative batch numbers was
// read record by record.
std::string reading_words(const RecordsRun& r) {
    switch (r.reading) {
    case Reading::Records: break;
    case Reading::Twin:
        return " TWIN GROUPS: " + std::to_string(r.twin.groups_kept) + " KEPT " +
               std::to_string(r.twin.groups_dropped) +
               " DROPPED (HKLF 5: " + (r.structure.twin ? std::string("GROUPS OF DISTINCT DOMAINS") : r.why) + ")";
    case Reading::PlainBatches:
        return " READ AS HKLF 4: RECORD " + std::to_string(r.structure.ruled_out_line) + " RULES OUT A TWIN FILE (" +
               r.structure.ruled_out + ")";
    }
    return "";
}

// The "Scale to fit" check box, and where its state is kept between sessions (with
// the folders of the file dialogs, in QSettings: zenvoral.dat has a fixed layout).
constexpr const char* kScaleBoxName = "scaleToFit";
constexpr const char* kScaleKey = "run/scaleToFit";

bool scale_to_fit_ticked(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    const auto* box = dlg != nullptr ? dlg->findChild<QCheckBox*>(kScaleBoxName, Qt::FindDirectChildrenOnly) : nullptr;
    return box != nullptr && box->isChecked();
}

// What a run adds to its completion message about values too large for their
// columns: the power of ten every F^2 and sigma was divided by, or, when some were
// left out and one power would have kept them, the way to keep them.
std::string scale_words(const RecordsRun& r, bool scale_to_fit) {
    if (r.scale_exponent > 0) return " F^2 AND SIGMA DIVIDED BY 1E" + std::to_string(r.scale_exponent);
    const PassCounts& c = r.result.counts;
    if (!scale_to_fit && c.too_large > 0 && c.scale_needed > 0) return " (TICK SCALE TO FIT)";
    return "";
}

// Left of the program's name under the status line, right of the program's icon:
// free space of the template at any scale factor (the box takes the size its text
// needs in the dialog's font). The template's own controls stay as they are.
void attach_scale_box(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    QWidget* generate = dialog_control(dialog, kIdGenerate);
    QWidget* icon = dlg != nullptr ? dlg->findChild<QWidget*>("applicationIcon", Qt::FindDirectChildrenOnly) : nullptr;
    QWidget* name = dlg != nullptr ? dlg->findChild<QWidget*>("information", Qt::FindDirectChildrenOnly) : nullptr;
    if (dlg == nullptr || generate == nullptr || icon == nullptr || name == nullptr) return;
    auto* box = new QCheckBox("&Scale to fit", dlg);
    box->setObjectName(kScaleBoxName);
    box->setFocusPolicy(Qt::StrongFocus);
    box->setToolTip(
        "When accessible values do not fit their columns, divide every F² and σ by one power of ten so that "
        "they fit, as restrict --scale-to-fit does (Alt+S). For the fixed layouts and a CIF's SHELX records; an "
        "MTZ or XDS_ASCII input keeps its own columns");
    box->setFont(generate->font());
    box->setChecked(QSettings().value(kScaleKey, false).toBool());
    const QSize size = box->sizeHint();
    const QRect at(icon->geometry().right() + 1 + icon->width() / 2, name->geometry().center().y() - size.height() / 2,
                   size.width(), size.height());
    box->setGeometry(at);
    box->show();
    QObject::connect(box, &QCheckBox::toggled, dlg, [](bool on) { QSettings().setValue(kScaleKey, on); });
}

// A fault of an input file said in the status line, with the file's shown name for
// its path.
std::string input_fault(std::string why, const std::string& path) {
    const std::string name = shown_name(path);
    for (std::size_t at = why.find(path); at != std::string::npos; at = why.find(path, at + name.size()))
        why.replace(at, path.size(), name);
    return "INPUT DATA FILE NOT RESTRICTED: " + why;
}

// How long the estimate of a generated set stays in the status line before the
// progress count takes its place.
constexpr std::chrono::milliseconds kEstimateShown{1500};

// A size in bytes as the status line says an estimate: "399 MB", "3.19 GB".
std::string about_megabytes(double bytes) {
    const double mb = bytes / 1e6;
    if (mb >= 1000.0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3g GB", mb / 1000.0);
        return buf;
    }
    return about_count(mb) + " MB";
}

// What a run's pass gave: its result, how its records were read, and a fault of the
// input that kept it from restricting anything (empty when none).
struct PassRun {
    RunResult result;
    RecordsRun records;
    std::string fault;
    bool scale_to_fit = false;
};

// The pass of a prepared run, on the chosen input (or the generated set). A CIF with
// reflections, an MTZ or an XDS_ASCII file is restricted into the output in its own
// format (a CIF to a name not ending in .cif: that name's fixed layout); the fixed
// layouts go through the pass as they are.
// How the records were read, as a records run tells it, for the completion message.
RecordsRun reading_of(const JobResult& j, const RunResult& r) {
    RecordsRun records;
    records.result = r;
    records.reading = j.reading;
    records.why = j.reading_why;
    records.structure = j.structure;
    records.twin = j.twin;
    records.scale_exponent = j.scale_exponent;
    return records;
}

PassRun run_pass(Program& p, DialogRecord& dialog, DialogStatus& status) {
    RunState& st = p.st;
    PassRun run;
    run.scale_to_fit = scale_to_fit_ticked(dialog);
    const std::string input = path_of(p.files.input_name);
    // The job on the dialog's own files: a CIF with reflections, an MTZ or an
    // XDS_ASCII file is restricted into the output in its own format (a CIF to a name
    // not ending in .cif: that name's fixed layout); the fixed layouts by the one
    // reading that fits them (a twin file group by group).
    JobRequest job;
    job.kind = st.FILES.INSTATE == -1 ? JobKind::Generate : JobKind::Restrict;
    job.input = st.FILES.INSTATE == 1 ? input : std::string();
    job.output = st.FILES.OUTFILE;
    job.state = st;
    // The fields stand: a chosen file has already filled them with its own values.
    job.given = GivenParameters{true, true, false, false, false, {}};
    job.quiet = true;
    // An MTZ or XDS_ASCII file keeps its own columns: the box does not apply to it.
    job.records.scale_to_fit =
        run.scale_to_fit && !(st.FILES.INSTATE == 1 && foreign_format(input) != ForeignFormat::None);
    job.open_units = &p.units;
    job.output_is_stream = p.files.output.is_stream();
    DialogJobSink sink(status);
    const JobResult j = execute_restrict(job, sink);
    run.result.counts = j.counts;
    const bool done = j.status == JobStatus::Completed || j.status == JobStatus::NotAllWritten;
    run.result.outcome = done ? RunOutcome::Completed : RunOutcome::PassFailed;
    st.FLAGS.IRUNERR = done ? 0 : 1;
    run.records = reading_of(j, run.result);
    if (j.status == JobStatus::Refused) {
        const bool own_format = st.FILES.INSTATE == 1 && is_format_input(input);
        run.fault = input_fault(
            own_format || j.input_fault.empty()
                ? j.why
                : (j.input_fault_line > 0 ? "LINE " + std::to_string(j.input_fault_line) + ": " : "") + j.input_fault,
            input);
    }
    return run;
}

// The chosen output given up without its records: the temporary file goes, the file
// of that name keeps what it held, and Run waits for a new output.
void give_up_output(Program& p, DialogRecord& dialog) {
    p.files.output.discard(p.units[p.st.FILES.IOUTUNIT]);
    p.st.FILES.IOUTSTATE = 0;
    DialogSelectionView view(p.st, dialog);
    view.show_name(SelectionView::Side::Output, kNoFile);
    DIALOG_FLUSH(dialog);
}

// A generated set is told before it is made: about how many reflections it tests
// and writes, and the size of its output; the progress count then says the total and
// the time left. One that would not fit the free space of the output's disk is
// refused (false), as the batch command refuses it.
bool announce_generated(Program& p, DialogRecord& dialog, DialogStatus& status) {
    RunState& st = p.st;
    const GeneratedEstimate e = estimate_generated(st);
    if (generated_does_not_fit(e, p.files.output)) {
        st.FLAGS.IRUNERR = 1;
        WLINE(dialog, kGeneratedTooLargeForDisk);
        return false;
    }
    WLINE(dialog, "GENERATING ABOUT " + about_count(e.inside) + " REFLECTIONS, " + about_count(e.accessible) +
                      " TO WRITE (" + about_megabytes(e.bytes) + ")");
    status.count_towards(
        e.inside, [&st] { return generated_fraction(st); }, kEstimateShown);
    return true;
}

// The end of a run whose pass ran (or was refused), said in the status line; a
// completed run's records replace the output.
void report_outcome(Program& p, DialogRecord& dialog, const RunResult& r, const PassRun& run,
                    const std::string& changed) {
    RunState& st = p.st;
    switch (r.outcome) {
    case RunOutcome::SingularCell:
        // The run goes no further: the dialog closes, and the main program says why
        // and ends once it has.
        DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        p.halt_line1 = singular_cell_line1(r.determinant);
        p.halt_line2 = kProgramHalted;
        DIALOG_END(dialog, kExitId);
        return;
    case RunOutcome::GenerateRefused: WLINE(dialog, generate_status_message(r.generate)); return;
    case RunOutcome::PassFailed:
        // A stopped run keeps the pass's words ("RUN STOPPED AFTER LINE n"); its
        // records go with their temporary file.
        if (r.counts.stopped) {
            give_up_output(p, dialog);
            return;
        }
        // The failed run's records are thrown away: the output file keeps what it
        // held. A failed write keeps its own message, which names the line; a failed
        // read is reported as the run's problem.
        p.units[st.FILES.IOUTUNIT].empty();
        if (!r.counts.write_failed) DIALOG_SET_TEXT(dialog, kIdStatus, kRunProblem);
        return;
    case RunOutcome::Completed:
        if (!finish_run(p)) {
            st.FLAGS.IRUNERR = 1;
            DIALOG_SET_TEXT(dialog, kIdStatus, kOutputReplaceError);
            DIALOG_SET_TEXT(dialog, kIdOutputName, kNoFile);
            p.st.FILES.OUTFILE.clear();
            return;
        }
        // The completion message says by which power of ten the values were divided
        // (or how to keep those too large), a cell description's openings used, how
        // the records were read (a twin file's groups kept and dropped), and that the
        // cell or wavelength was not the one the input file gave.
        if (const std::string scaled = scale_words(run.records, run.scale_to_fit), used = openings_used(dialog, st),
            read = reading_words(run.records);
            !scaled.empty() || !used.empty() || !read.empty() || !changed.empty()) {
            pass_detail::Message m;
            WLINE(dialog,
                  std::string(trim_right(pass_detail::completed(m, r.counts))) + scaled + used + read + changed);
        }
        return;
    }
}

}  // namespace

bool read_parameters(DialogRecord& dialog, RunState& trial, std::string& refused, std::string* why) {
    const bool direct_axis = DIALOG_GET_CHECKED(dialog, kIdDirectAxis);
    std::array<float, kFieldIds.size()> values{};
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
        if (!read_one_number(DIALOG_GET_TEXT(dialog, kFieldIds[i], kFieldLength), values[i])) {
            refused = "INVALID VALUE IN " + field_name(i, direct_axis) + " FIELD";
            return false;
        }
    }
    trial = RunState{};
    trial.PARAMS.WAVE = values[0];
    trial.PARAMS.PSIMAX = values[1];
    for (std::size_t i = 0; i < 6; ++i) trial.CELL.CELL[i] = values[2 + i];
    for (std::size_t i = 0; i < 3; ++i) trial.PARAMS.UVW[i] = values[8 + i];
    const bool PUSHED_STATE = direct_axis;
    trial.FLAGS.IHKL = PUSHED_STATE ? 0 : 1;
    apply_cell_openings(dialog, trial);
    const ParameterFault fault = check_parameters(trial);
    if (fault.which != Parameter::None) {
        const bool group = fault.which == Parameter::CellAngles || fault.which == Parameter::CellEdges ||
                           fault.which == Parameter::Axis;
        refused = "INVALID VALUE IN " + refused_field(fault.which, direct_axis) + (group ? " FIELDS" : " FIELD");
        if (why != nullptr) *why = fault.why;
        return false;
    }
    return true;
}

bool take_parameters(RunState& st, DialogRecord& dialog) {
    RunState trial;
    std::string refused;
    if (!read_parameters(dialog, trial, refused)) {
        WLINE(dialog, refused);
        return false;
    }
    st.PARAMS.WAVE = trial.PARAMS.WAVE;
    st.PARAMS.PSIMAX = trial.PARAMS.PSIMAX;
    st.CELL.CELL = trial.CELL.CELL;
    st.PARAMS.UVW = trial.PARAMS.UVW;
    st.FLAGS.IHKL = trial.FLAGS.IHKL;
    st.SIDES = trial.SIDES;
    return true;
}

bool finish_run(Program& p) {
    auto& f = p.st.FILES;
    const int committed = p.files.output.commit(p.units[f.IOUTUNIT]);
    p.units[f.INUNIT].close();
    f.IOUTSTATE = 0;
    if (f.INSTATE == 1) f.INSTATE = 0;
    if (committed != kReadOk) return false;
    save_settings(p.st, p.units);
    return true;
}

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
    // The cell description in force when the program last ended.
    restore_cell_description(dlg);
}

void RUN_PROG(Program& p, DialogRecord& dialog, int /*id*/, int /*kind*/) {
    // Pressed again during its run, Run is Stop.
    if (p.run != nullptr) {
        p.run->stop = true;
        return;
    }
    RunState& st = p.st;
    st.FLAGS.IRUNERR = 0;
    DIALOG_SET_ENABLED(dialog, kIdRun, false);
    DIALOG_FLUSH(dialog);
    if (!take_parameters(st, dialog)) {
        DIALOG_SET_ENABLED(dialog, kIdRun, true);
        return;
    }

    // Before prepare_run, which works on the cell: the fields' values against those
    // the input file gave them.
    const std::string changed =
        st.FILES.INSTATE == 1 ? input_cell_changed(dialog, st, path_of(p.files.input_name)) : std::string();

    RunRequests requests;
    DialogStatus status(dialog, DialogStatus::kProgressInterval, &requests);
    RunResult r = prepare_run(st);
    if (r.outcome == RunOutcome::Completed && st.FILES.INSTATE == -1 && !announce_generated(p, dialog, status)) return;
    PassRun run;
    if (r.outcome == RunOutcome::Completed) {
        p.run = &requests;
        {
            const RunInProgress in_progress(dialog, requests);
            run = run_pass(p, dialog, status);
        }
        p.run = nullptr;
        r = run.result;
    }
    // Exit or the close box during the run: nothing is replaced, and the dialog ends.
    if (requests.quit) {
        give_up_output(p, dialog);
        DIALOG_END(dialog, kExitId);
        return;
    }
    if (!run.fault.empty()) {
        // Nothing was restricted: the output file keeps what it held.
        st.FLAGS.IRUNERR = 1;
        p.units[st.FILES.IOUTUNIT].empty();
        WLINE(dialog, run.fault);
        return;
    }
    report_outcome(p, dialog, r, run, changed);
}

void attach_routines(Program& p, DialogRecord& dialog) {
    DIALOG_SET_CALLBACK(dialog, kIdSelectInput, [&p](DialogRecord& d, int, int) {
        DialogSelectionView view(p.st, d);
        OPEN_INPUTDATA(p.st, p.units, p.files, view);
        // A CIF with reflections, an MTZ or an XDS_ASCII file gives the run its own
        // cell and wavelength, as it does the batch command's.
        if (p.st.FILES.INSTATE == 1) take_input_cell(d, path_of(p.files.input_name));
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
    // Exit during a run stops it first; the dialog ends once it has stopped.
    DIALOG_SET_CALLBACK(dialog, kIdExit, [&p](DialogRecord& d, int, int) {
        if (p.run == nullptr) {
            DIALOG_END(d, kExitId);
            return;
        }
        p.run->stop = true;
        p.run->quit = true;
    });
    accept_drops(p, dialog);
    describe_controls(dialog);
    attach_plan_window(dialog);
    attach_cell_button(dialog);
    attach_correct_window(p, dialog);
    attach_scale_box(dialog);
    attach_units(dialog);
    // F1: the About box. The main window's Help menu has it too, but that window only
    // shows once the program has written text.
    if (QWidget* dlg = dialog_widget(dialog)) {
        auto* about = new QShortcut(QKeySequence(Qt::Key_F1), dlg);
        about->setObjectName("aboutShortcut");
        QObject::connect(about, &QShortcut::activated, dlg,
                         [dlg] { QMessageBox::about(dlg, "About Zenvoral", MainWindow::about_text()); });
    }
}

void main_program(Program& p) {
    const TemporariesRemovedOnSignals cleanup;
    p.st.FLAGS.IRUNERR = 0;
    if (!DIALOG_INIT(kParameterDialog, p.dlg, p.owner)) {
        if (p.output != nullptr) p.output->write_line(kDialogNotFound);
        return;
    }
    attach_routines(p, *p.dlg);
    GET_DEFAULTS(p);
    DIALOG_RUN_MODAL(*p.dlg);
    // A singular cell closed the dialog: the two lines are said, then the program ends.
    if (!p.halt_line1.empty() && p.stop != nullptr) p.stop->halt(p.halt_line1, p.halt_line2);
    DIALOG_RELEASE(p.dlg);
}

}  // namespace zen
