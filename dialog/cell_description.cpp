// The dialog's kept cell description: taken from a .dac file, its openings applied to
// a run, and the Cell... button.
#include "dialog/cell_description.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <charconv>

#include "dialog/controls.hpp"
#include "dialog/file_cell.hpp"
#include "dialog/status_label.hpp"
#include "files/file_selection.hpp"
#include "formats/cell_description_file.hpp"
#include "formats/cell_file.hpp"

namespace zen {
namespace {

constexpr const char* kHolderName = "cellDescription";
constexpr const char* kInForceName = "cellDescriptionInForce";
constexpr const char* kNoneInForceTip = "The cell description in force, once one is taken (Cell... or a dropped .dac).";
// The Psi max field's own tooltip, kept while the field shows the description's.
constexpr const char* kPlainTip = "plainToolTip";

// The kept description, a child object of the dialog's widget so that it lives and
// goes with the dialog and both the Run routine and the Plan window find it.
class Holder : public QObject {
public:
    explicit Holder(QObject* parent) : QObject(parent) { setObjectName(kHolderName); }
    CellDescription description;
    std::string name;
    std::string path;
};

// Null when the dialog has no widget, or when nothing is kept and `create` is false. A new Holder
// belongs to the widget, which deletes it.
Holder* holder(DialogRecord& dialog, bool create) {
    QWidget* dlg = dialog_widget(dialog);
    if (dlg == nullptr) return nullptr;
    auto* h = dlg->findChild<Holder*>(kHolderName, Qt::FindDirectChildrenOnly);
    if (h == nullptr && create) h = new Holder(dlg);
    return h;
}

// The fewest digits that read back as the same float: 38 gives "38" and 37.5 gives "37.5". The
// buffer has room for any float in this form.
std::string shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

QLabel* in_force_label(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    return dlg != nullptr ? dlg->findChild<QLabel*>(kInForceName, Qt::FindDirectChildrenOnly) : nullptr;
}

// What the line above Psi max says of a description: its name (cut to a third of the
// line) and the opening of each side, the Psi max field's for a side it leaves open.
QString in_force_text(const Holder& h, const QLabel& label) {
    const QString name =
        label.fontMetrics().elidedText(QString::fromStdString(h.name), Qt::ElideMiddle, label.width() / 3);
    const auto side = [](const std::optional<float>& psimax) {
        return psimax ? QString::fromStdString(shortest(*psimax)) + QStringLiteral("°")
                      : QStringLiteral("the Psi max field");
    };
    const auto& d = h.description;
    QString openings = !d.source.psimax && !d.detector.psimax
                           ? QStringLiteral("no opening in it")
                           : "Psi max source " + side(d.source.psimax) + ", detector " + side(d.detector.psimax);
    return "<b>" + name.toHtmlEscaped() + "</b> in force: " + openings.toHtmlEscaped() +
           QStringLiteral(" &nbsp;<a href=\"clear\">Clear</a>");
}

// The line above Psi max and the Psi max field, after the kept description changed.
void show_in_force(DialogRecord& dialog) {
    const Holder* h = holder(dialog, false);
    QLabel* label = in_force_label(dialog);
    QWidget* psi = dialog_control(dialog, kIdPsiMax);
    if (label != nullptr) {
        label->setVisible(h != nullptr);
        label->setText(h != nullptr ? in_force_text(*h, *label) : QString());
        label->setToolTip(h != nullptr ? QString::fromStdString(h->path) +
                                             "\nIts openings take the Psi max field's place for the sides it names, in "
                                             "a run and in the Plan window. Clear gives the field back."
                                       : QString::fromLatin1(kNoneInForceTip));
        label->repaint();
    }
    if (psi == nullptr) return;
    if (!psi->property(kPlainTip).isValid()) psi->setProperty(kPlainTip, psi->toolTip());
    const bool both = h != nullptr && h->description.source.psimax && h->description.detector.psimax;
    psi->setEnabled(!both);
    psi->setToolTip(both ? QString::fromStdString("Not used while " + h->name +
                                                  " gives both openings (shown above); Clear gives the field back.")
                         : psi->property(kPlainTip).toString());
    psi->repaint();
}

// Above Psi max, in the free band between the axis and cell boxes and the Psi max
// and Wavelength boxes: the description in force, hidden while there is none. The
// template's own controls stay as they are.
void attach_in_force_label(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    QWidget* run = dialog_control(dialog, kIdRun);
    QWidget* psi_box = dlg != nullptr ? dlg->findChild<QWidget*>("psiBox", Qt::FindDirectChildrenOnly) : nullptr;
    QWidget* axis_box = dlg != nullptr ? dlg->findChild<QWidget*>("axisBox", Qt::FindDirectChildrenOnly) : nullptr;
    if (dlg == nullptr || run == nullptr || psi_box == nullptr || axis_box == nullptr) return;
    auto* label = new QLabel(dlg);
    label->setObjectName(kInForceName);
    label->setTextFormat(Qt::RichText);
    // Tab reaches its Clear link (after the template's tab stops); Enter follows it.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    const int top = axis_box->geometry().bottom() + 1;
    label->setGeometry(QRect(psi_box->x(), top, run->geometry().right() + 1 - psi_box->x(), psi_box->y() - top));
    label->setToolTip(QString::fromLatin1(kNoneInForceTip));
    label->hide();
    QObject::connect(label, &QLabel::linkActivated, dlg, [&dialog](const QString&) { clear_cell_description(dialog); });
}

}  // namespace

const CellDescription* kept_cell_description(DialogRecord& dialog, std::string* name) {
    const Holder* h = holder(dialog, false);
    if (h == nullptr) return nullptr;
    if (name != nullptr) *name = h->name;
    return &h->description;
}

std::string kept_cell_description_path(DialogRecord& dialog) {
    const Holder* h = holder(dialog, false);
    return h != nullptr ? h->path : std::string();
}

bool is_cell_description_name(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).suffix().compare("dac", Qt::CaseInsensitive) == 0;
}

bool take_cell_description(DialogRecord& dialog, const std::string& path) {
    const std::string name = shown_name(path);
    CellDescription d;
    std::string why;
    if (!read_cell_description(path, d, why)) {
        WLINE(dialog, "NO CELL DESCRIPTION TAKEN: " + why);
        return false;
    }
    Holder* h = holder(dialog, true);
    if (h == nullptr) return false;
    h->description = d;
    h->name = name;
    h->path = QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
    QSettings().setValue(kCellDescriptionKey, QString::fromStdString(h->path));
    show_in_force(dialog);
    std::string sides;
    if (d.source.psimax) sides += " PSI MAX SOURCE " + shortest(*d.source.psimax);
    if (d.detector.psimax) sides += " PSI MAX DETECTOR " + shortest(*d.detector.psimax);
    WLINE(dialog, "CELL DESCRIPTION TAKEN FROM " + name + (sides.empty() ? " (NO OPENING IN IT)" : ":" + sides));
    return true;
}

void clear_cell_description(DialogRecord& dialog) {
    delete holder(dialog, false);
    QSettings().remove(kCellDescriptionKey);
    show_in_force(dialog);
    WLINE(dialog, "CELL DESCRIPTION CLEARED: PSI MAX FROM ITS FIELD");
}

void restore_cell_description(DialogRecord& dialog) {
    const QString path = QSettings().value(kCellDescriptionKey).toString();
    if (path.isEmpty()) return;
    const auto* status = qobject_cast<StatusLabel*>(dialog_control(dialog, kIdStatus));
    const std::string shown = status != nullptr ? status->text().toStdString() : std::string();
    if (take_cell_description(dialog, path.toStdString())) {
        WLINE(dialog, shown);
        return;
    }
    QSettings().remove(kCellDescriptionKey);
}

// Call this after the fields have been read into `st`; reading them later would overwrite the
// openings set here.
void apply_cell_openings(DialogRecord& dialog, RunState& st) {
    const Holder* h = holder(dialog, false);
    if (h == nullptr) return;
    if (h->description.source.psimax) st.SIDES.PSIMAX_SOURCE = *h->description.source.psimax;
    if (h->description.detector.psimax) st.SIDES.PSIMAX_DETECTOR = *h->description.detector.psimax;
}

std::string openings_used(DialogRecord& dialog, const RunState& st) {
    const Holder* h = holder(dialog, false);
    // One named side is enough to show both; the values come from `st`, so the other side shows
    // what the run used for it.
    if (h == nullptr || (!h->description.source.psimax && !h->description.detector.psimax)) return {};
    return " (PSI MAX SOURCE " + shortest(source_opening(st)) + " DETECTOR " + shortest(detector_opening(st)) + ")";
}

void attach_cell_button(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    QWidget* run = dialog_control(dialog, kIdRun);
    QWidget* status = dialog_control(dialog, kIdStatus);
    if (dlg == nullptr || run == nullptr || status == nullptr) return;
    // Under Run, level with the status line: the free space right of it. The
    // template's own controls stay as they are.
    auto* button = new QPushButton("C&ell...", dlg);
    button->setObjectName("openCell");
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::ClickFocus);
    button->setToolTip(
        "The cell's description: the openings of its two seats, its anvils and gasket (.dac); or the unit cell "
        "and wavelength of a CIF or a SHELX .ins/.res. Also taken by dropping the file on the dialog");
    button->setFont(run->font());
    const int x = std::max(run->x(), status->geometry().right() + run->height() / 3);
    button->setGeometry(QRect(x, status->y() + (status->height() - run->height()) / 2, run->width(), run->height()));
    button->show();
    attach_in_force_label(dialog);
    QObject::connect(button, &QPushButton::clicked, dlg, [&dialog, dlg] {
        QFileDialog chooser(dlg, "Cell description or unit cell");
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setNameFilters({"Cell descriptions and cells (*.dac *.cif *.ins *.res)", "Cell descriptions (*.dac)",
                                "Cells: CIF, SHELX (*.cif *.ins *.res)", "All files (*)"});
        chooser.setFileMode(QFileDialog::ExistingFile);
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
        const std::string path = chooser.selectedFiles().constFirst().toStdString();
        // A CIF or an instruction file gives the unit cell and the wavelength, as when
        // dropped (a CIF's reflections stay where they are: the input is chosen with
        // its own button); any other file is read as a description.
        if (cell_file_kind(path) != CellFileKind::None)
            take_cell_file(dialog, path);
        else
            take_cell_description(dialog, path);
    });
}

}  // namespace zen
