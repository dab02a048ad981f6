#include "files/file_selection.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <functional>

#include "editing/status.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"

namespace zen {

namespace {

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The default suffix that goes with a filter entry.
QString suffix_for(const QString& filter) {
    return qt_text(filter == qt_text(kFileFilters[2]) ? kShelxSuffix : kDefaultSuffix);
}

}  // namespace

bool DialogFileChooser::choose(const FileRequest& request, std::string& file_name) {
    QFileDialog dialog(parent_, QString::fromStdString(request.title));
    // Qt's own dialog, not the desktop's: it behaves the same everywhere.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (std::string_view filter : kFileFilters) filters << QString::fromUtf8(filter.data(), qsizetype(filter.size()));
    dialog.setNameFilters(filters);
    const int index = request.filter_index >= 1 && request.filter_index <= int(filters.size()) ? request.filter_index : 1;
    dialog.selectNameFilter(filters[index - 1]);
    dialog.setDefaultSuffix(suffix_for(filters[index - 1]));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffix_for(filter)); });
    QSettings remembered;
    const QString folder_key = qt_text(request.save ? kOutputFolderKey : kInputFolderKey);
    const QString folder = remembered.value(folder_key).toString();
    dialog.setDirectory(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath());
    if (!file_name.empty()) dialog.selectFile(QString::fromStdString(file_name));
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        const QString path = dialog.selectedFiles().constFirst();
        const QFileInfo info(path);
        // A file that cannot be written is not offered as output.
        if (request.save && info.exists() && !info.isWritable()) {
            QMessageBox::warning(&dialog, dialog.windowTitle(),
                                 QStringLiteral("%1 is read-only.\nChoose another name.").arg(info.fileName()));
            continue;
        }
        remembered.setValue(folder_key, info.absolutePath());
        file_name = path.toStdString();
        return true;
    }
}

std::string shown_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// The text of a file-name buffer before its NUL.
std::string path_of(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

}  // namespace

namespace {

// One side of the selection: the input or the output file, with what differs.
struct Side {
    int& state;
    int unit;
    std::string& shown;
    int& type;
    std::string& proposal;  // the name the dialog proposes, then the path it gives back
    SelectionView::Side label;
    FileRequest request;
    OpenMode mode;
    std::string_view failure;
};

// Close the side's open file, let the user choose, open the choice and show it.
void open_data(Units& units, FileChooser* chooser, Side side, SelectionView& view,
               const std::function<bool(const std::string&)>& refused) {
    bool closed = false;
    if (side.state == 1) {
        side.proposal = side.shown;
        units[side.unit].close();
        side.state = 0;
        closed = true;
    }
    if (chooser == nullptr || !chooser->choose(side.request, side.proposal)) {
        if (closed) {
            side.shown.clear();
            view.show_name(side.label, kNoFile);
            view.check_run();
        }
        return;
    }
    const std::string path = path_of(side.proposal);
    if (refused(path) || units[side.unit].open(path, side.mode) != kReadOk) {
        side.state = 0;
        side.shown.clear();
        view.show_name(side.label, kNoFile);
        view.check_run();
        view.show_message(side.failure);
        return;
    }
    const std::string name = shown_name(path);
    view.show_name(side.label, name);
    view.show_path(side.label, path);
    // A chosen input file replaces generated data.
    if (side.label == SelectionView::Side::Input) view.set_generate_checked(false);
    side.shown = name;
    side.state = 1;
    side.type = type_from_name(name);
    view.check_run();
}

}  // namespace

void OPEN_INPUTDATA(RunState& st, Units& units, FileSelection& files, SelectionView& view) {
    auto& f = st.FILES;
    const Side input{f.INSTATE, f.INUNIT, f.INFILE, f.INTYPE, files.input_name, SelectionView::Side::Input,
                     FileRequest{false, "Open Input Data File", f.INTYPE + 1}, OpenMode::Existing,
                     kInputOpenError};
    // The file open as output cannot be read in the same run: the run empties it.
    open_data(units, files.chooser, input, view, [&](const std::string& path) {
        return f.IOUTSTATE == 1 && units[f.IOUTUNIT].is_file(path);
    });
}

void OPEN_OUTPUTDATA(RunState& st, Units& units, FileSelection& files, SelectionView& view) {
    auto& f = st.FILES;
    const Side output{f.IOUTSTATE, f.IOUTUNIT, f.OUTFILE, f.IOUTTYPE, files.output_name, SelectionView::Side::Output,
                      FileRequest{true, "Open Output Data File", f.IOUTTYPE + 1}, OpenMode::Replace,
                      kOutputOpenError};
    // Replacing the open input file or the settings file would destroy it: refused
    // before anything is opened for writing.
    open_data(units, files.chooser, output, view, [&](const std::string& path) {
        return (f.INSTATE == 1 && units[f.INUNIT].is_file(path)) || units[kSettingsUnit].is_file(path);
    });
}

void SELECT_DUMMYDATA(RunState& st, Units& units, SelectionView& view) {
    auto& f = st.FILES;
    if (view.generate_checked()) {
        if (f.INSTATE == 1) units[f.INUNIT].close();
        f.INSTATE = -1;
        f.INTYPE = kTypeGenerated;
        view.show_name(SelectionView::Side::Input, kDummyFile);
        f.INFILE.clear();
    } else {
        f.INSTATE = 0;
        view.show_name(SelectionView::Side::Input, kNoFile);
    }
    view.check_run();
}

}  // namespace zen
