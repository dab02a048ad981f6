#include "files/file_selection.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

#include "dialog/controls.hpp"
#include "dialog/settings.hpp"
#include "editing/fields.hpp"

namespace zen {

bool DialogFileChooser::choose(const FileRequest& request, std::string& file_spec) {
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
    dialog.setDefaultSuffix(QString::fromUtf8(kDefaultSuffix.data(), qsizetype(kDefaultSuffix.size())));
    dialog.setDirectory(last_folder_.empty() ? QDir::currentPath() : QString::fromStdString(last_folder_));
    if (!file_spec.empty()) dialog.selectFile(QString::fromStdString(file_spec));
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
        last_folder_ = info.absolutePath().toStdString();
        file_spec = path.toStdString();
        return true;
    }
}

std::string shown_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int type_from_name(std::string_view name) {
    return name.find(".hkl") != std::string_view::npos ? kTypeFSquared : kTypeFList;
}

namespace {

// The text of a file-name buffer before its NUL.
std::string path_of(const std::string& spec) { return spec.substr(0, spec.find('\0')); }

}  // namespace

void OPEN_INPUTDATA(RunState& st, Units& units, FileSelection& files, DialogRecord& dialog, int id, int kind) {
    auto& f = st.FILES;
    bool closed = false;
    if (f.INSTATE == 1) {
        files.input_spec = f.INFILE;
        units[f.INUNIT].close();
        f.INSTATE = 0;
        closed = true;
    }
    const FileRequest request{false, "Open Input Data File", f.INTYPE + 1};
    if (files.chooser == nullptr || !files.chooser->choose(request, files.input_spec)) {
        if (closed) {
            f.INFILE.clear();
            DIALOG_SET_TEXT(dialog, kIdInputName, kNoFile);
            CHECK_RUN(st, dialog, id, kind);
        }
        return;
    }
    const std::string path = path_of(files.input_spec);
    // The file open as output cannot be read in the same run: the run empties it.
    const bool is_output = f.IOUTSTATE == 1 && units[f.IOUTUNIT].is_file(path);
    if (is_output || units[f.INUNIT].open(path, OpenMode::Existing) != kReadOk) {
        f.INSTATE = 0;
        f.INFILE.clear();
        DIALOG_SET_TEXT(dialog, kIdInputName, kNoFile);
        CHECK_RUN(st, dialog, id, kind);
        WLINE(dialog, kInputOpenError);
        return;
    }
    const std::string name = shown_name(path);
    DIALOG_SET_TEXT(dialog, kIdInputName, name);
    DIALOG_SET_CHECKED(dialog, kIdGenerate, false);
    f.INFILE = name;
    f.INSTATE = 1;
    f.INTYPE = type_from_name(name);
    CHECK_RUN(st, dialog, id, kind);
}

void OPEN_OUTPUTDATA(RunState& st, Units& units, FileSelection& files, DialogRecord& dialog, int id, int kind) {
    auto& f = st.FILES;
    bool closed = false;
    if (f.IOUTSTATE == 1) {
        files.output_spec = f.OUTFILE;
        units[f.IOUTUNIT].close();
        f.IOUTSTATE = 0;
        closed = true;
    }
    const FileRequest request{true, "Open Output Data File", f.IOUTTYPE + 1};
    if (files.chooser == nullptr || !files.chooser->choose(request, files.output_spec)) {
        if (closed) {
            f.OUTFILE.clear();
            DIALOG_SET_TEXT(dialog, kIdOutputName, kNoFile);
            CHECK_RUN(st, dialog, id, kind);
        }
        return;
    }
    const std::string path = path_of(files.output_spec);
    // Replacing the open input file or the settings file would destroy it: refused
    // before anything is opened for writing.
    const bool is_input = f.INSTATE == 1 && units[f.INUNIT].is_file(path);
    const bool is_settings = units[kSettingsUnit].is_file(path);
    if (is_input || is_settings || units[f.IOUTUNIT].open(path, OpenMode::Replace) != kReadOk) {
        f.IOUTSTATE = 0;
        f.OUTFILE.clear();
        DIALOG_SET_TEXT(dialog, kIdOutputName, kNoFile);
        CHECK_RUN(st, dialog, id, kind);
        WLINE(dialog, kOutputOpenError);
        return;
    }
    const std::string name = shown_name(path);
    DIALOG_SET_TEXT(dialog, kIdOutputName, name);
    f.OUTFILE = name;
    f.IOUTSTATE = 1;
    f.IOUTTYPE = type_from_name(name);
    CHECK_RUN(st, dialog, id, kind);
}

void SELECT_DUMMYDATA(RunState& st, Units& units, DialogRecord& dialog, int id, int kind) {
    auto& f = st.FILES;
    if (DIALOG_GET_CHECKED(dialog, kIdGenerate)) {
        if (f.INSTATE == 1) units[f.INUNIT].close();
        f.INSTATE = -1;
        f.INTYPE = kTypeGenerated;
        DIALOG_SET_TEXT(dialog, kIdInputName, kDummyFile);
        f.INFILE.clear();
    } else {
        f.INSTATE = 0;
        DIALOG_SET_TEXT(dialog, kIdInputName, kNoFile);
    }
    CHECK_RUN(st, dialog, id, kind);
}

}  // namespace zen
