// Choosing the data files: the input reflection file (or generated data instead)
// and the output file, opened on their handles as soon as they are chosen.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "state/run_state.hpp"

class QWidget;

namespace zen {

// What a file dialog is asked for.
struct FileRequest {
    bool save = false;  // false: an existing file to read; true: a file to write, confirmed if it exists
    std::string title;
    int filter_index = 1;  // 1-based into kFileFilters; any other value shows the first entry
};

// The three filter entries, in order. "All Files" matches every name.
inline constexpr std::array<std::string_view, 3> kFileFilters{"All Files (*)", "Fentra (*.abs)", "SHELX hkl (*.hkl)"};
// What the open dialog offers after them: the other programs' reflection files that a
// run reads by their content (XDS writes XDS_ASCII.HKL).
inline constexpr std::array<std::string_view, 3> kInputOnlyFilters{"CIF (*.cif)", "MTZ (*.mtz)", "XDS_ASCII (*.HKL)"};
inline constexpr std::string_view kDefaultSuffix = "exp";
// The suffix given to a name typed without one while the "SHELX hkl" filter is shown.
inline constexpr std::string_view kShelxSuffix = "hkl";

// How a file is chosen. `file_name` holds the proposed name on entry and the full
// path of the chosen file on a true return; false is a cancel.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    virtual bool choose(const FileRequest& request, std::string& file_name) = 0;
};

// The file chooser of the desktop: Qt's own file dialogs (the same on every desktop).
// The open and the save dialog each start in the folder where their kind of file
// was last chosen, also after a restart (kept with QSettings under
// kInputFolderKey and kOutputFolderKey, not in the settings file); at first, or
// when that folder is gone, in the working directory. A name typed without an
// extension gets ".hkl" while the "SHELX hkl" filter is shown, ".exp" otherwise.
class DialogFileChooser : public FileChooser {
public:
    explicit DialogFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
    bool choose(const FileRequest& request, std::string& file_name) override;

private:
    QWidget* parent_;
};

inline constexpr std::string_view kInputFolderKey = "folders/input";
inline constexpr std::string_view kOutputFolderKey = "folders/output";

// The state each file callback keeps from one call to the next.
struct FileSelection {
    FileChooser* chooser = nullptr;
    std::string input_name;   // the name proposed by the next input dialog
    std::string output_name;  // the same for the output dialog
    // The chosen output: a temporary file beside it, open on IOUTUNIT, which a
    // completed run renames over it (or the pipe or device itself). Choosing empties
    // nothing; the temporary goes when the choice does.
    OutputFile output;
};

// What file selection shows and asks of the window it serves; the parameter dialog
// implements it with its file labels, its Generate data box, Run and status line.
class SelectionView {
public:
    enum class Side { Input, Output };
    virtual ~SelectionView() = default;
    // The label under a Select button.
    virtual void show_name(Side side, std::string_view name) = 0;
    // The whole path of the file whose name a label shows.
    virtual void show_path(Side side, std::string_view path) = 0;
    virtual bool generate_checked() = 0;
    virtual void set_generate_checked(bool checked) = 0;
    // Run is enabled when an input and an output are chosen (CHECK_RUN).
    virtual void check_run() = 0;
    // A message in the status line, shown at once.
    virtual void show_message(std::string_view message) = 0;
};

inline constexpr std::string_view kNoFile = "No file selected";
inline constexpr std::string_view kDummyFile = "Dummy file selected";
inline constexpr std::string_view kInputOpenError = "ERROR OPENING INPUT DATA FILE";
inline constexpr std::string_view kOutputOpenError = "ERROR OPENING OUTPUT DATA FILE";

// The name shown for a path: its whole last component.
std::string shown_name(std::string_view path);

// The routines of the two Select buttons and of the Generate data box. The record
// type of a chosen file follows its name (type_from_name). An output that reaches
// the open input or the settings file, by any name or link, is refused, and so is an
// input that reaches the chosen output: a run would replace it.
void OPEN_INPUTDATA(RunState& st, Units& units, FileSelection& files, SelectionView& view);
void OPEN_OUTPUTDATA(RunState& st, Units& units, FileSelection& files, SelectionView& view);
void SELECT_DUMMYDATA(RunState& st, Units& units, SelectionView& view);

}  // namespace zen
