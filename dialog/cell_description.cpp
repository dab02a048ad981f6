// The dialog's kept cell description: taken from a .dac file, its openings applied to
// a run, and the Cell... button.
#include "dialog/cell_description.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <charconv>

#include "dialog/controls.hpp"
#include "dialog/file_cell.hpp"
#include "files/file_selection.hpp"
#include "formats/cell_description_file.hpp"
#include "formats/cell_file.hpp"

namespace zen {
namespace {

constexpr const char* kHolderName = "cellDescription";

// The kept description, a child object of the dialog's widget so that it lives and
// goes with the dialog and both the Run routine and the Plan window find it.
class Holder : public QObject {
public:
    explicit Holder(QObject* parent) : QObject(parent) { setObjectName(kHolderName); }
    CellDescription description;
    std::string name;
};

Holder* holder(DialogRecord& dialog, bool create) {
    QWidget* dlg = dialog_widget(dialog);
    if (dlg == nullptr) return nullptr;
    auto* h = dlg->findChild<Holder*>(kHolderName, Qt::FindDirectChildrenOnly);
    if (h == nullptr && create) h = new Holder(dlg);
    return h;
}

std::string shortest(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

const CellDescription* kept_cell_description(DialogRecord& dialog, std::string* name) {
    const Holder* h = holder(dialog, false);
    if (h == nullptr) return nullptr;
    if (name != nullptr) *name = h->name;
    return &h->description;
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
    std::string sides;
    if (d.source.psimax) sides += " PSI MAX SOURCE " + shortest(*d.source.psimax);
    if (d.detector.psimax) sides += " PSI MAX DETECTOR " + shortest(*d.detector.psimax);
    WLINE(dialog, "CELL DESCRIPTION TAKEN FROM " + name + (sides.empty() ? " (NO OPENING IN IT)" : ":" + sides));
    return true;
}

void apply_cell_openings(DialogRecord& dialog, RunState& st) {
    const Holder* h = holder(dialog, false);
    if (h == nullptr) return;
    if (h->description.source.psimax) st.SIDES.PSIMAX_SOURCE = *h->description.source.psimax;
    if (h->description.detector.psimax) st.SIDES.PSIMAX_DETECTOR = *h->description.detector.psimax;
}

std::string openings_used(DialogRecord& dialog, const RunState& st) {
    const Holder* h = holder(dialog, false);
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
