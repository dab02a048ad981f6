// The settings file read free-form and saved in fixed columns, its defaults, and the
// dialog's field texts.
#include "run/settings.hpp"

#include <charconv>
#include <cmath>
#include <span>
#include <utility>

#include "editing/fields.hpp"
#include "editing/freeform.hpp"
#include "editing/layout.hpp"

namespace zen {
namespace {

// The four lines of the file, and the layouts of the dialog's fields.
const Layout kCellLine("(6F10.5)");
const Layout kWaveLine("(2F10.5)");
const Layout kAxisLine("(I5,3F10.5)");
const Layout kTypesLine("(2I5)");
const Layout kWaveField("(F6.4)");
const Layout kPsiMaxField("(F6.3)");
const Layout kCellField("(F10.5)");
const Layout kAxisField("(I3)");

const char* const kLineNames[] = {"the cell", "the wavelength and Psi max", "the axis", "the record types"};

}  // namespace

int read_settings(RunState& st, RecordFile& file, int& line) {
    auto& c = st.CELL.CELL;
    auto& p = st.PARAMS;
    const FreeVar cell[] = {FreeVar::real(c[0]), FreeVar::real(c[1]), FreeVar::real(c[2]),
                            FreeVar::real(c[3]), FreeVar::real(c[4]), FreeVar::real(c[5])};
    const FreeVar wave[] = {FreeVar::real(p.WAVE), FreeVar::real(p.PSIMAX)};
    const FreeVar axis[] = {FreeVar::integer(st.FLAGS.IHKL), FreeVar::real(p.UVW[0]), FreeVar::real(p.UVW[1]),
                            FreeVar::real(p.UVW[2])};
    const FreeVar types[] = {FreeVar::integer(st.FILES.INTYPE), FreeVar::integer(st.FILES.IOUTTYPE)};
    const std::span<const FreeVar> lines[] = {cell, wave, axis, types};
    for (line = 1; line <= 4; ++line) {
        const int status = read_free(file, lines[line - 1]);
        if (status != kReadOk) return status;
    }
    line = 0;
    return kReadOk;
}

const char* settings_line_name(int line) { return line >= 1 && line <= 4 ? kLineNames[line - 1] : ""; }

void set_defaults(RunState& st) {
    for (int i = 0; i < 3; ++i) {
        st.CELL.CELL[static_cast<std::size_t>(i)] = 5.0f;
        st.CELL.CELL[static_cast<std::size_t>(i + 3)] = 90.0f;
        st.PARAMS.UVW[static_cast<std::size_t>(i)] = 0.0f;
    }
    st.PARAMS.WAVE = 0.7093f;
    st.PARAMS.PSIMAX = 40.0f;
    st.PARAMS.UVW[2] = 1.0f;
    st.FILES.INTYPE = 1;
    st.FILES.IOUTTYPE = 1;
    // IHKL keeps its value, but one that I5 cannot hold would be written as
    // asterisks and could never be read back: the defaults would loop for ever.
    if (st.FLAGS.IHKL > 99999 || st.FLAGS.IHKL < -9999) st.FLAGS.IHKL = 0;
}

int save_settings(const RunState& st, Units& units) {
    RecordFile& file = units[kSettingsUnit];
    if (!file.is_open()) return kWriteFailed;
    const auto& c = st.CELL.CELL;
    const auto& p = st.PARAMS;
    int status = file.rewind();
    const Value cell[] = {Value::real(c[0]), Value::real(c[1]), Value::real(c[2]),
                          Value::real(c[3]), Value::real(c[4]), Value::real(c[5])};
    const Value wave[] = {Value::real(p.WAVE), Value::real(p.PSIMAX)};
    const Value axis[] = {Value::integer(st.FLAGS.IHKL), Value::real(p.UVW[0]), Value::real(p.UVW[1]),
                          Value::real(p.UVW[2])};
    const Value types[] = {Value::integer(st.FILES.INTYPE), Value::integer(st.FILES.IOUTTYPE)};
    std::string line;
    const std::pair<const Layout*, std::span<const Value>> lines[] = {
        {&kCellLine, cell}, {&kWaveLine, wave}, {&kAxisLine, axis}, {&kTypesLine, types}};
    for (const auto& [layout, values] : lines) {
        line.clear();
        format_layout(line, *layout, values);
        if (file.write_record(line) != kReadOk) status = kWriteFailed;
    }
    if (file.rewind() != kReadOk) status = kWriteFailed;  // flushes the lines
    return status;
}

void load_settings(RunState& st, Units& units, const std::string& path) {
    RecordFile& file = units[kSettingsUnit];
    bool wrote_defaults = false;
    for (;;) {
        // A file already open (the defaults just written) is read where it stands.
        const bool open = file.is_open() || file.open(path, OpenMode::ReadWrite) == kReadOk;
        int line = 0;
        if (open && read_settings(st, file, line) == kReadOk) {
            file.rewind();
            return;
        }
        set_defaults(st);
        // The defaults that were just written do not read back (the write failed):
        // keep them in memory rather than write them again.
        if (wrote_defaults) {
            file.rewind();
            return;
        }
        if (file.open(path, OpenMode::Replace) != kReadOk) return;
        save_settings(st, units);
        wrote_defaults = true;
    }
}

namespace {

// The shortest decimal text that reads back as the same REAL (std::to_chars).
std::string shortest_text(float v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// A field's text: its layout when that shows the value exactly, so that a run
// without editing takes the value that was saved; otherwise the shortest text that
// does. (F6.4 shows 0.71073 as 0.7107: a run would then save 0.71070.)
std::string lossless_text(const Layout& layout, float v) {
    std::string text = format_text(layout, std::array{Value::real(v)}, 10);
    float shown = 0.0f;
    if (read_number(text, shown) && shown == v) return text;
    return shortest_text(v);
}

}  // namespace

std::string axis_field_text(float component) {
    if (std::trunc(component) == component && component >= -99.0f && component <= 999.0f)
        return format_text(kAxisField, std::array{Value::integer(static_cast<int>(component))}, 10);
    return shortest_text(component);
}

std::array<std::string, kParameterFields> dialog_field_texts(const RunState& st) {
    const auto& c = st.CELL.CELL;
    const auto& p = st.PARAMS;
    return {lossless_text(kWaveField, p.WAVE), lossless_text(kPsiMaxField, p.PSIMAX),
            lossless_text(kCellField, c[0]),   lossless_text(kCellField, c[1]),
            lossless_text(kCellField, c[2]),   lossless_text(kCellField, c[3]),
            lossless_text(kCellField, c[4]),   lossless_text(kCellField, c[5]),
            axis_field_text(p.UVW[0]),         axis_field_text(p.UVW[1]),
            axis_field_text(p.UVW[2])};
}

}  // namespace zen
