// The controls' tooltips, the Run button's rule, the axis labels and the status line
// of the parameter dialog.
#include "dialog/controls.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "editing/layout.hpp"

namespace zen {
namespace {

// What each control is, with its unit and range: its tooltip. Controls are named
// by their template names (group boxes and icons have no id).
struct ControlTip {
    const char* name;
    // UTF-8, as the texts hold Å, Greek letters and superscripts: convert with QString::fromUtf8,
    // since fromLatin1 would garble them.
    const char* tip;
};

// The axis fields and their labels share one text: the row says which component.
constexpr const char* kAxisTip =
    "A component of the crystal axis that lies along the cell's load axis. With [UVW] the axis is a "
    "direct-lattice vector u·a + v·b + w·c (a row of lattice points); with (hkl) a reciprocal-lattice vector "
    "h·a* + k·b* + l·c*, the normal of the planes (hkl). Any numbers, not all three 0.";

// Rows are found by name, so their order is free, but a control renamed in the template loses its
// text here without any error.
constexpr ControlTip kControlTips[] = {
    {"run",
     "Run: keep the reflections whose incident and diffracted beams both pass the cell's opening, "
     "from the input file (or the generated set) into the output file. Enabled once an input and an "
     "output are chosen; a completed run saves the parameters."},
    {"exit", "Close Zenvoral (Escape does the same). The parameters are saved by each completed run."},
    {"information", "Zenvoral keeps the reflections that a diamond-anvil cell lets through."},
    {"cellIcon", "Diamond-anvil cell"},
    {"filesBox",
     "The reflection file to read (or generated data) and the file to write. A reflection file "
     "dropped on the window is taken as input; a dropped SHELX .ins/.res or CIF fills the cell "
     "and the wavelength."},
    {"axisBox",
     "The crystal direction along the cell's load axis: a direct-lattice vector [UVW] "
     "(u·a + v·b + w·c) or a reciprocal-lattice vector (hkl) (h·a* + k·b* + l·c*, the normal of "
     "the planes (hkl))."},
    {"axis1", kAxisTip},
    {"axis2", kAxisTip},
    {"axis3", kAxisTip},
    {"inputName", "The input reflection file."},
    {"outputName", "The output reflection file."},
    {"selectInput",
     "Choose the input reflection file. A name that holds \".hkl\" is read as a SHELX F² "
     "list, any other as an F list (.abs). You can also drop the file on the window."},
    {"selectOutput",
     "Choose the output file; it is created at once, replacing a file of that name. A name "
     "that holds \".hkl\" gets the SHELX F² layout, any other the F list."},
    {"cellBox",
     "Unit cell: a, b, c in Å (upper row), α, β, γ in degrees (lower row). Dropping a SHELX "
     ".ins/.res or a CIF on the window fills it."},
    {"cellA", "Cell edge a in Å, above 0."},
    {"cellB", "Cell edge b in Å, above 0."},
    {"cellC", "Cell edge c in Å, above 0."},
    {"cellAlpha", "Cell angle α (between b and c) in degrees, between 0 and 180."},
    {"cellBeta", "Cell angle β (between a and c) in degrees, between 0 and 180."},
    {"cellGamma", "Cell angle γ (between a and b) in degrees, between 0 and 180."},
    {"waveBox", "X-ray wavelength in Å."},
    {"wavelength", "X-ray wavelength in Å, above 0 (Mo Kα 0.71073, Cu Kα 1.54184)."},
    {"psiBox", "Psi max: the half opening angle of the cell's conical opening, in degrees."},
    {"psiMax",
     "Psi max in degrees, above 0 and at most 180 (the Plan window plans up to 90): a reflection is kept "
     "when its incident and its "
     "diffracted beam both make less than this angle with the load axis. Generated data reach "
     "2θ up to twice this angle."},
    {"statusLine", "What the program is doing, and how the last run ended."},
    {"inputBox", "The input: a reflection file, or generated data."},
    {"outputBox", "The output reflection file."},
    {"directAxis", "The axis is a direct-lattice vector [UVW]: u·a + v·b + w·c, a row of lattice points."},
    {"reciprocalAxis",
     "The axis is a reciprocal-lattice vector (hkl): h·a* + k·b* + l·c*, the normal of the "
     "lattice planes (hkl)."},
    {"axisLabel1", kAxisTip},
    {"axisLabel2", kAxisTip},
    {"axisLabel3", kAxisTip},
    {"generateData",
     "Generate data instead of reading a file: every reflection whose 2θ lies within twice "
     "Psi max, from the cell and the wavelength; the accessible ones are written."},
    {"applicationIcon", "Zenvoral"},
};

// Gives null for a name without a row. Callers either test for that or pass it to
// QString::fromUtf8, which makes an empty string of it and so clears the tooltip.
const char* control_tip(const QString& name) {
    for (const ControlTip& t : kControlTips)
        if (name == QLatin1String(t.name)) return t.tip;
    return nullptr;
}

}  // namespace

// Looks at the window's direct children only; a child without a row in the table keeps the tooltip
// it has.
void describe_controls(DialogRecord& dialog) {
    QWidget* window = dialog_widget(dialog);
    if (window == nullptr) return;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (const char* tip = control_tip(child->objectName())) child->setToolTip(QString::fromUtf8(tip));
}

// Places each unit from its field's geometry and font, so the fields must have their final
// position and size before this runs. The labels belong to the window, which deletes them. Each
// call adds a new set, so one call per dialog is enough.
void attach_units(DialogRecord& dialog) {
    QWidget* window = dialog_widget(dialog);
    if (window == nullptr) return;
    // The rows count on the six cell ids running on from kIdCell1 in the order a, b, c, α, β, γ.
    const struct {
        int id;
        const char* unit;
        const char* name;
        const char* tip;
    } units[] = {
        {kIdCell1, "Å", "unitCellA", "Å: cell edge a in ångström."},
        {kIdCell1 + 1, "Å", "unitCellB", "Å: cell edge b in ångström."},
        {kIdCell1 + 2, "Å", "unitCellC", "Å: cell edge c in ångström."},
        {kIdCell1 + 3, "°", "unitCellAlpha", "°: cell angle α in degrees."},
        {kIdCell1 + 4, "°", "unitCellBeta", "°: cell angle β in degrees."},
        {kIdCell1 + 5, "°", "unitCellGamma", "°: cell angle γ in degrees."},
        {kIdWave, "Å", "unitWavelength", "Å: the wavelength in ångström."},
        {kIdPsiMax, "°", "unitPsiMax", "°: Psi max in degrees."},
    };
    for (const auto& u : units) {
        QWidget* field = dialog_control(dialog, u.id);
        if (field == nullptr) continue;
        auto* label = new QLabel(QString::fromUtf8(u.unit), window);
        label->setObjectName(QString::fromLatin1(u.name));
        label->setToolTip(QString::fromUtf8(u.tip));
        label->setFont(field->font());
        // Measured after the field's font is set on the label, since another font would give
        // another width.
        const int width = label->fontMetrics().horizontalAdvance(label->text()) + 2;
        // QRect::right() is x + width - 1, so adding 2 leaves one free pixel: a field at x 100
        // with width 50 ends at pixel 149 and its unit starts at 151.
        label->setGeometry(QRect(field->geometry().right() + 2, field->y(), width, field->height()));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->show();
    }
}

// Run depends on nothing but the two file states. Both branches also replace the status line, so a
// message that should stay visible has to be written after this call.
void CHECK_RUN(RunState& st, DialogRecord& dialog, int /*id*/, int /*kind*/) {
    if (st.FILES.INSTATE != 0 && st.FILES.IOUTSTATE != 0) {
        DIALOG_SET_ENABLED(dialog, kIdRun, true);
        DIALOG_SET_TEXT(dialog, kIdStatus, kRunPrompt);
    } else {
        DIALOG_SET_ENABLED(dialog, kIdRun, false);
        DIALOG_SET_TEXT(dialog, kIdStatus, kSelectPrompt);
    }
}

// Only the two axis buttons change the labels; any other id returns early. The three label ids
// must be consecutive, as letter i goes to kIdAxisLabel1 + i.
void MANAGEAXIS(DialogRecord& dialog, int id, int /*kind*/) {
    const char* labels = nullptr;
    if (id == kIdDirectAxis) labels = "UVW";
    if (id == kIdReciprocalAxis) labels = "hkl";
    if (labels == nullptr) return;
    for (int i = 0; i < 3; ++i) DIALOG_SET_TEXT(dialog, kIdAxisLabel1 + i, std::string_view(labels + i, 1));
}

void WLINE(DialogRecord& dialog, std::string_view message) {
    DIALOG_SET_TEXT(dialog, kIdStatus, message);  // trailing blanks are dropped there
    // Flushed after the text is set, so that a message written in the middle of a run need not
    // wait for the event loop.
    DIALOG_FLUSH(dialog);
}

// The zen:: is needed: inside the class the plain name finds this member, which hides the free
// function.
void DialogStatus::WLINE(std::string_view message) { zen::WLINE(dialog_, message); }

// Called for each record, so it is throttled twice: a countdown spares most calls the clock, and
// next_paint_ then limits how often the line is redrawn.
void DialogStatus::PROCESS_INDICATOR(int n) {
    if (--until_clock_ > 0) return;
    until_clock_ = kRecordsPerClockLook;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_paint_) return;
    // Counted from now and not from the time that was due, so a slow stretch is not followed by a
    // burst of repaints.
    next_paint_ = now + interval_;
    // Without a total the plain count is shown. With a total but no fraction function, the
    // fraction is 0 and progress_towards leaves out the time left.
    if (total_ > 0.0) {
        const double seconds = std::chrono::duration<double>(now - started_).count();
        zen::WLINE(dialog_, progress_towards(n, total_, fraction_ ? fraction_() : 0.0, seconds));
        return;
    }
    StatusLine::PROCESS_INDICATOR(n);  // formats the count and shows it through WLINE
}

// Lets the interface respond during a run: pending events are processed at most once per
// kEventInterval, and the handlers they reach may set `stop`. Without a requests object no events
// are processed here and the run is never stopped.
bool DialogStatus::stop_requested() {
    if (requests_ == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_events_) {
        // Set before the events are processed, so that a call made from inside one of their
        // handlers finds the next round not yet due.
        next_events_ = now + kEventInterval;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Read after the events, so a click processed just above counts at once.
    return requests_->stop;
}

// Starts the clock for the time left, so call it when the counted work begins. The first progress
// line waits at least `hold`, which leaves the message already shown readable for that long.
void DialogStatus::count_towards(double total, std::function<double()> fraction,
                                 std::chrono::steady_clock::duration hold) {
    total_ = total;
    fraction_ = std::move(fraction);
    started_ = std::chrono::steady_clock::now();
    next_paint_ = started_ + hold;
}

std::string about_count(double n) {
    // Written as a negated test so that NaN gives "0" too, before log10 sees it.
    if (!(n > 0.0)) return "0";
    const double digits = std::floor(std::log10(n));
    // Keeps three significant digits: for 123456, digits is 5 and the unit 1000, giving 123000.
    // The floor of 0 on the exponent keeps the unit at 1 for small counts, so 47 stays 47.
    const double unit = std::pow(10.0, std::max(0.0, digits - 2.0));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", std::round(n / unit) * unit);
    return buf;
}

std::string progress_towards(int n, double total, double fraction, double seconds) {
    std::string line(trim_right(progress_message(n)));
    line += " OF ABOUT ";
    line += about_count(total);
    // The estimate assumes a steady pace: 30 seconds for a fraction of 0.25 leave 30 * 0.75 / 0.25
    // = 90, shown as 0:01:30. It is left out in the first second and for tiny fractions, where it
    // would swing widely or divide by zero, and once the fraction reaches 1.
    if (seconds >= 1.0 && fraction > 0.001 && fraction < 1.0) {
        const auto left = static_cast<long long>(std::llround(seconds * (1.0 - fraction) / fraction));
        char buf[48];
        std::snprintf(buf, sizeof buf, ", %lld:%02lld:%02lld LEFT", left / 3600, left / 60 % 60, left % 60);
        line += buf;
    }
    return line;
}

namespace {

// The input filter of a run in progress (see RunInProgress). Events reach a window
// (QWindow) before its widgets; only what would reach a widget is held back, so that
// the Run (Stop) and Exit buttons still get their clicks.
class RunInputFilter : public QObject {
public:
    RunInputFilter(DialogRecord& dialog, RunRequests& requests) : dialog_(dialog), requests_(requests) {}

    // Installed on the application, so it sees the events of all its objects. Returning true
    // swallows an event; false lets it go on to its target. Types not named here, such as painting
    // and timers, pass, so the window keeps being drawn.
    bool eventFilter(QObject* target, QEvent* event) override {
        // A shortcut goes to its QShortcut or to a button's mnemonic, whatever holds it.
        if (event->type() == QEvent::Shortcut) return true;
        auto* widget = qobject_cast<QWidget*>(target);
        if (widget == nullptr) return false;
        switch (event->type()) {
        case QEvent::KeyPress:
            // Escape asks for a stop but does not quit. Every other key press is swallowed as
            // well, so Space or Enter on a focused button does nothing during a run.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) requests_.stop = true;
            return true;
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TabletPress:
        case QEvent::TouchBegin: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        // Press and release are treated alike, because a button needs both to emit its click.
        case QEvent::MouseButtonDblClick: return !reaches_a_stop(widget);
        case QEvent::Close:
            // Other windows may close as usual. The dialog's own stays open, because the run is
            // still using it: the request is noted in `stop` and `quit` for the run to act on.
            if (widget != dialog_widget(dialog_)) return false;
            requests_.stop = true;
            requests_.quit = true;
            // Swallowing the event is not enough: a close event starts out accepted, and Qt would
            // go on to close the window.
            event->ignore();
            return true;
        default: return false;
        }
    }

private:
    bool reaches_a_stop(const QWidget* widget) {
        for (const int id : {kIdRun, kIdExit})
            if (widget == dialog_control(dialog_, id)) return true;
        return false;
    }

    DialogRecord& dialog_;
    RunRequests& requests_;
};

}  // namespace

// Turns the Run button into Stop for as long as this object lives. The filter keeps references to
// the dialog and the requests, so both must outlive it.
RunInProgress::RunInProgress(DialogRecord& dialog, RunRequests& requests)
    : dialog_(dialog), filter_(std::make_unique<RunInputFilter>(dialog, requests)) {
    // The button's text is saved before kStopText replaces it, for the destructor to put back.
    if (auto* run = qobject_cast<QAbstractButton*>(dialog_control(dialog, kIdRun)))
        run_text_ = run->text().toStdString();
    DIALOG_SET_TEXT(dialog, kIdRun, kStopText);
    DIALOG_SET_ENABLED(dialog, kIdRun, true);
    DIALOG_FLUSH(dialog);
    QCoreApplication::instance()->installEventFilter(filter_.get());
}

// Takes the filter off first, so that input is held back no longer than the run lasts. Run gets
// its text back but is left disabled; CHECK_RUN enables it again when both files are chosen.
RunInProgress::~RunInProgress() {
    QCoreApplication::instance()->removeEventFilter(filter_.get());
    DIALOG_SET_TEXT(dialog_, kIdRun, run_text_);
    DIALOG_SET_ENABLED(dialog_, kIdRun, false);
    DIALOG_FLUSH(dialog_);
}

void DialogSelectionView::show_name(Side side, std::string_view name) {
    const int id = side == Side::Input ? kIdInputName : kIdOutputName;
    DIALOG_SET_TEXT(dialog_, id, name);
    // The label's own tooltip until a path is shown: none is left from a closed file.
    if (QWidget* label = dialog_control(dialog_, id))
        label->setToolTip(QString::fromUtf8(control_tip(label->objectName())));
}

// Call it after show_name for the same side, which resets the tooltip set here. The length is
// passed along because a string_view need not end in a null character.
void DialogSelectionView::show_path(Side side, std::string_view path) {
    if (QWidget* label = dialog_control(dialog_, side == Side::Input ? kIdInputName : kIdOutputName))
        label->setToolTip(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
}

bool DialogSelectionView::generate_checked() { return DIALOG_GET_CHECKED(dialog_, kIdGenerate); }

void DialogSelectionView::set_generate_checked(bool checked) { DIALOG_SET_CHECKED(dialog_, kIdGenerate, checked); }

// CHECK_RUN ignores the id and the kind, so the values given here have no effect.
void DialogSelectionView::check_run() { CHECK_RUN(st_, dialog_, 0, kClicked); }

void DialogSelectionView::show_message(std::string_view message) { WLINE(dialog_, message); }

}  // namespace zen
