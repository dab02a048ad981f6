// The cell and wavelength read from a cell file or an input reflection file, shown in
// the dialog's fields, and the note when an edit changes them.
#include "dialog/file_cell.hpp"

#include <QObject>
#include <QWidget>

#include <optional>

#include "dialog/controls.hpp"
#include "dialog/plan_window.hpp"
#include "files/file_selection.hpp"
#include "formats/cif_reflections.hpp"
#include "planning/space_group.hpp"
#include "run/reflection_inputs.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

constexpr const char* kInputCellName = "inputCell";

// The values the chosen input file gave the fields, a child object of the dialog's
// widget so that it goes with the dialog; replaced by the next input chosen.
class InputCell : public QObject {
public:
    explicit InputCell(QObject* parent) : QObject(parent) { setObjectName(kInputCellName); }
    std::string path;
    bool has_cell = false;
    CellFromFile values;
};

InputCell* input_cell(DialogRecord& dialog) {
    QWidget* dlg = dialog_widget(dialog);
    return dlg != nullptr ? dlg->findChild<InputCell*>(kInputCellName, Qt::FindDirectChildrenOnly) : nullptr;
}

void forget_input_cell(DialogRecord& dialog) { delete input_cell(dialog); }

// A reason that names the file by its path, with its shown name instead.
std::string named(std::string why, const std::string& path, const std::string& name) {
    for (std::size_t at = why.find(path); at != std::string::npos; at = why.find(path, at + name.size()))
        why.replace(at, path.size(), name);
    return why;
}

// The extended Hermann-Mauguin symbol of a space group number, "" for none.
std::string space_group_of_number(int number) {
    if (number <= 0) return {};
    try {
        return plan::SpaceGroup(std::to_string(number)).name();
    } catch (const plan::PlanError&) {
        return {};
    }
}

// What an input file gives of its crystal, read as the batch command reads it for
// restrict: a CIF's block with reflections (its wavelength only with its cell), an
// MTZ's dataset, an XDS_ASCII header.
struct InputValues {
    bool has_cell = false;
    CellFromFile file;    // the cell, the wavelength when given, the space group
    std::string no_cell;  // why it gives no cell
};

// The values of the input at `path`; nothing for a file of another kind, and the
// reason (naming the file by `name`) in `why` when it cannot be read.
std::optional<InputValues> read_input_values(const std::string& path, const std::string& name, std::string& why) {
    InputValues v;
    if (const ForeignFormat format = foreign_format(path); format != ForeignFormat::None) {
        ForeignInput in;
        if (!read_foreign(path, format, in, why)) {
            why = named(why, path, name);
            return InputValues{};
        }
        v.has_cell = in.has_cell;
        v.file.cell = in.cell;
        v.file.has_wavelength = in.has_wavelength;
        v.file.wavelength = in.wavelength;
        if (format == ForeignFormat::Mtz && in.mtz) v.file.space_group = in.mtz->rows().space_group;
        if (format == ForeignFormat::XdsAscii) v.file.space_group = space_group_of_number(in.xds.space_group_number);
        v.no_cell = "it gives no cell";
        return v;
    }
    if (!is_cif_input(path)) return std::nullopt;
    std::string text;
    CifReflectionBlock rb;
    if (!read_whole(path, text)) {
        why = "cannot read it";
        return InputValues{};
    }
    if (!read_cif_reflection_block(text, name, "", rb, why)) return InputValues{};
    v.has_cell = rb.has_cell;
    v.file = rb.cell;
    v.file.has_wavelength = rb.has_cell && rb.cell.has_wavelength;
    v.no_cell = rb.cell_why;
    return v;
}

}  // namespace

std::string show_file_cell(DialogRecord& dialog, const CellFromFile& file, const std::string& name) {
    RunState shown;
    shown.CELL.CELL = file.cell;
    shown.PARAMS.WAVE = file.wavelength;
    const auto texts = dialog_field_texts(shown);
    for (std::size_t i = 0; i < 6; ++i) DIALOG_SET_TEXT(dialog, kFieldIds[2 + i], texts[2 + i]);
    if (file.has_wavelength) DIALOG_SET_TEXT(dialog, kIdWave, texts[0]);
    if (!file.space_group.empty()) take_space_group(dialog, file.space_group);
    return (file.has_wavelength ? "CELL AND WAVELENGTH TAKEN FROM " : "CELL TAKEN FROM ") + name +
           (file.has_wavelength ? "" : " (IT GIVES NO WAVELENGTH)") +
           (file.space_group.empty() ? "" : ", SPACE GROUP " + file.space_group + " FOR THE PLAN");
}

void take_cell_file(DialogRecord& dialog, const std::string& path) {
    const std::string name = shown_name(path);
    CellFromFile file;
    std::string why;
    if (!read_cell_file(path, file, why)) {
        WLINE(dialog, "NO CELL TAKEN FROM " + name + ": " + why);
        return;
    }
    WLINE(dialog, show_file_cell(dialog, file, name));
}

bool take_input_cell(DialogRecord& dialog, const std::string& path, std::string_view after) {
    forget_input_cell(dialog);
    const std::string name = shown_name(path);
    std::string why;
    const std::optional<InputValues> v = read_input_values(path, name, why);
    if (!v) return false;
    if (!why.empty()) {
        WLINE(dialog, "NO CELL TAKEN FROM " + name + ": " + why + std::string(after));
        return false;
    }
    std::string taken;
    if (v->has_cell) {
        taken = show_file_cell(dialog, v->file, name);
    } else if (v->file.has_wavelength) {
        // An XDS_ASCII header may state the wavelength alone: the batch command then
        // takes it with the cell it is given.
        RunState shown;
        shown.PARAMS.WAVE = v->file.wavelength;
        DIALOG_SET_TEXT(dialog, kIdWave, dialog_field_texts(shown)[0]);
        taken = "WAVELENGTH TAKEN FROM " + name + " (IT GIVES NO CELL)";
    } else {
        WLINE(dialog, "NO CELL TAKEN FROM " + name + ": " + v->no_cell + std::string(after));
        return false;
    }
    QWidget* dlg = dialog_widget(dialog);
    if (dlg != nullptr) {
        auto* kept = new InputCell(dlg);
        kept->path = path;
        kept->has_cell = v->has_cell;
        kept->values = v->file;
    }
    WLINE(dialog, taken + std::string(after));
    return true;
}

std::string input_cell_changed(DialogRecord& dialog, const RunState& st, const std::string& input) {
    const InputCell* kept = input_cell(dialog);
    if (kept == nullptr || kept->path != input) return {};
    // The fields show the file's values exactly, so an unedited field reads back as
    // the very number the file gave; one typed again in another form ("7.7727" for
    // "   7.77270") reads as the same number too.
    const bool cell = kept->has_cell && st.CELL.CELL != kept->values.cell;
    const bool wave = kept->values.has_wavelength && st.PARAMS.WAVE != kept->values.wavelength;
    if (!cell && !wave) return {};
    const char* what = cell && wave ? "CELL AND WAVELENGTH" : cell ? "CELL" : "WAVELENGTH";
    return std::string(" (") + what + " OF THE FIELDS, NOT OF " + shown_name(input) + ")";
}

}  // namespace zen
