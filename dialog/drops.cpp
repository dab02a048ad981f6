// A file dropped on the dialog taken as a cell file, a cell description or the input.
#include "dialog/drops.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "dialog/cell_description.hpp"
#include "dialog/controls.hpp"
#include "dialog/file_cell.hpp"
#include "formats/cell_file.hpp"
#include "formats/cif_reflections.hpp"
#include "run/reflection_inputs.hpp"

namespace zen {
namespace {

// The file chooser of a drop: the dropped file, as if picked in the dialog.
class DroppedFile : public FileChooser {
public:
    explicit DroppedFile(std::string path) : path_(std::move(path)) {}
    bool choose(const FileRequest&, std::string& file_name) override {
        file_name = path_;
        return true;
    }

private:
    std::string path_;
};

// The one local file that a drag carries, or an empty text.
QString dragged_file(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

// Takes the drag events of the dialog and of its fields (an edit field would
// otherwise take a dropped file's name as text).
class DropFilter : public QObject {
public:
    DropFilter(Program& p, DialogRecord& dialog, QObject* parent) : QObject(parent), p_(p), dialog_(dialog) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (dragged_file(drag->mimeData()).isEmpty()) return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = dragged_file(drop->mimeData());
            if (path.isEmpty()) return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            take_dropped_file(p_, dialog_, path.toStdString());
            return true;
        }
        default: return false;
        }
    }

private:
    Program& p_;
    DialogRecord& dialog_;
};

// The block of a CIF that holds reflections (a _shelx_hkl_file text field or a
// reflection loop); false for any other file, and for a CIF whose reflections
// cannot be found (it is then read for its cell alone, which says what is wrong).
bool reflection_block(const std::string& path, CifReflectionBlock& rb) {
    if (!is_cif_input(path)) return false;
    std::string text;
    std::string why;
    if (!read_whole(path, text)) return false;
    return read_cif_reflection_block(text, path, "", rb, why);
}

void choose_input(Program& p, DialogRecord& dialog, const std::string& path) {
    DroppedFile dropped(path);
    FileChooser* chooser = p.files.chooser;
    p.files.chooser = &dropped;
    DialogSelectionView view(p.st, dialog);
    OPEN_INPUTDATA(p.st, p.units, p.files, view);
    p.files.chooser = chooser;
}

}  // namespace

void take_dropped_file(Program& p, DialogRecord& dialog, const std::string& path) {
    if (is_cell_description_name(path)) {
        take_cell_description(dialog, path);
        return;
    }
    // A CIF with reflections is the input, and gives the run its cell, wavelength
    // and space group; one that the input cannot be is left as it was.
    if (CifReflectionBlock rb; reflection_block(path, rb)) {
        choose_input(p, dialog, path);
        if (p.st.FILES.INSTATE == 1) take_input_cell(dialog, path, "; ITS REFLECTIONS ARE THE INPUT");
        return;
    }
    if (cell_file_kind(path) != CellFileKind::None) {
        take_cell_file(dialog, path);
        return;
    }
    // Any other file is the input; an MTZ or XDS_ASCII file gives its own cell.
    choose_input(p, dialog, path);
    if (p.st.FILES.INSTATE == 1) take_input_cell(dialog, path);
}

void accept_drops(Program& p, DialogRecord& dialog) {
    QWidget* window = dialog_widget(dialog);
    auto* filter = new DropFilter(p, dialog, window);
    window->setAcceptDrops(true);
    window->installEventFilter(filter);
    for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(filter);
}

}  // namespace zen
