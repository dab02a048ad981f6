// The parameter options every zenvoral-cli command shares.
#include "parameters.hpp"

#include <charconv>
#include <cstdio>

#include "editing/status.hpp"
#include "editing/freeform.hpp"
#include "editing/record_file.hpp"
#include "run/cell_file.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"

namespace zen::cli {

namespace {

// One REAL by the free-form rules, as the desktop program reads its fields. A null
// value (",", "/") holds no number and is refused here: the value must come from
// the text. So is a text longer than the field, which the desktop program would cut,
// and a value followed by more text ("5 6", "0,71073"), which would be read as its
// first number alone.
bool parse_real(const std::string& text, float& value) {
    if (text.size() > kFieldLength) return false;
    return read_one_number(text, value);
}

// The parameters of a settings file, read free-form and never written. Its identity
// is kept: it must not become an output.
bool read_settings_file(const std::string& path, RunState& st, std::string& why, std::vector<ReadFile>* reads) {
    RecordFile f;
    if (f.open(path, OpenMode::Existing) != 0) {
        why = "cannot open settings file " + path;
        return false;
    }
    if (const auto id = f.id(); id && reads != nullptr) reads->push_back({*id, "the settings file"});
    int line = 0;
    const int s = read_settings(st, f, line);
    if (s == kReadOk) return true;
    why = std::string("settings file ") + path + (s < 0 ? ": ends before " : ": cannot read ") +
          settings_line_name(line);
    return false;
}

// The cell, and the wavelength when the file gives one, from a SHELX file or a CIF.
bool read_cell_from(const std::string& path, bool quiet, RunState& st, std::string& why, std::vector<ReadFile>* reads) {
    CellFromFile file;
    std::string reason;
    std::optional<FileId> id;
    if (!read_cell_file(path, file, reason, &id)) {
        why = "no cell taken from " + path + ": " + reason;
        return false;
    }
    if (id && reads != nullptr) reads->push_back({*id, "the cell file"});
    st.CELL.CELL = file.cell;
    if (file.has_wavelength) st.PARAMS.WAVE = file.wavelength;
    if (!quiet)
        std::fprintf(stderr, "zenvoral-cli: %s taken from %s\n",
                     file.has_wavelength ? "cell and wavelength" : "cell (the file gives no wavelength)", path.c_str());
    return true;
}

}  // namespace

void add_cell_options(CLI::App& cmd, ParameterOptions& p) {
    cmd.add_option("--cell", p.cell, "Unit cell a b c (same unit as the wavelength) and alpha beta gamma (degrees)")
        ->expected(6)
        ->type_name("A B C ALPHA BETA GAMMA")
        ->allow_extra_args(false);
    cmd.add_option("--wave", p.wave, "X-ray wavelength (default 0.7093)")->type_name("W");
    cmd.add_option("--psimax", p.psimax, "Half opening angle of the cell, degrees (default 40)")->type_name("P");
    auto* uvw = cmd.add_option("--uvw", p.uvw, "Direct-lattice axis [U V W] along the load axis (default 0 0 1)")
                    ->expected(3)
                    ->type_name("U V W");
    auto* hkl = cmd.add_option("--hkl", p.hkl, "Reciprocal-lattice axis (H K L) along the load axis")
                    ->expected(3)
                    ->type_name("H K L");
    uvw->excludes(hkl);
}

void add_settings_option(CLI::App& cmd, ParameterOptions& p) {
    cmd.add_option("--settings", p.settings,
                   "Take the cell, wavelength, Psi max and axis from a settings file (the program's four-line "
                   "layout, read free-form, never written); explicit options override it, and the record types "
                   "still follow the file names or --in-type/--out-type")
        ->check(CLI::ExistingFile);
    cmd.add_option("--cell-from", p.cell_from,
                   "Take the cell, and the wavelength when the file gives one, from a SHELX .ins/.res file "
                   "(its CELL instruction) or a CIF (_cell_length_*, _cell_angle_*, "
                   "_diffrn_radiation_wavelength); applied after --settings, and --cell and --wave override it")
        ->type_name("FILE");
}

bool take_parameters(CLI::App& cmd, const ParameterOptions& p, bool quiet, RunState& st, std::string& why,
                     std::vector<ReadFile>* reads) {
    set_defaults(st);
    if (!p.settings.empty() && !read_settings_file(p.settings, st, why, reads)) return false;
    if (!p.cell_from.empty() && !read_cell_from(p.cell_from, quiet, st, why, reads)) return false;
    auto number = [&](const std::string& text, const char* what, float& out) {
        if (parse_real(text, out)) return true;
        why = std::string("invalid value for ") + what + ": \"" + text + "\"" +
              (text.size() > kFieldLength ? " (more than 20 characters)" : " (one finite number is expected)");
        return false;
    };
    const auto given = [&](const char* name) { return cmd.get_option(name)->count() > 0; };
    const char* cell_names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < p.cell.size() && i < 6; ++i)
        if (!number(p.cell[i], cell_names[i], st.CELL.CELL[i])) return false;
    if (given("--wave") && !number(p.wave, "--wave", st.PARAMS.WAVE)) return false;
    if (given("--psimax") && !number(p.psimax, "--psimax", st.PARAMS.PSIMAX)) return false;
    if (!p.uvw.empty() || !p.hkl.empty()) {
        const auto& axis = p.uvw.empty() ? p.hkl : p.uvw;
        st.FLAGS.IHKL = p.uvw.empty() ? 1 : 0;
        for (std::size_t i = 0; i < 3; ++i)
            if (!number(axis[i], "the axis", st.PARAMS.UVW[i])) return false;
    }
    return true;
}

std::string parameter_message(CLI::App& cmd, const ParameterOptions& p, const RunState& st,
                              const ParameterFault& fault) {
    const char* option = "--cell";
    const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    std::string value;
    auto shown = [](float v) {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    };
    const int w = static_cast<int>(fault.which);
    switch (fault.which) {
    case Parameter::Wave:
        option = "--wave";
        value = shown(st.PARAMS.WAVE);
        break;
    case Parameter::PsiMax:
        option = "--psimax";
        value = shown(st.PARAMS.PSIMAX);
        break;
    case Parameter::PsiMaxSource:
        option = "--psimax-source";
        value = shown(st.SIDES.PSIMAX_SOURCE);
        break;
    case Parameter::PsiMaxDetector:
        option = "--psimax-detector";
        value = shown(st.SIDES.PSIMAX_DETECTOR);
        break;
    case Parameter::CellA: case Parameter::CellB: case Parameter::CellC:
    case Parameter::CellAlpha: case Parameter::CellBeta: case Parameter::CellGamma: {
        const int i = w - static_cast<int>(Parameter::CellA);
        value = std::string(names[i]) + " = " + shown(st.CELL.CELL[static_cast<std::size_t>(i)]);
        break;
    }
    case Parameter::CellAngles:
    case Parameter::CellEdges:
        for (std::size_t i = 0; i < 6; ++i) value += (i ? " " : "") + shown(st.CELL.CELL[i]);
        break;
    case Parameter::AxisU: case Parameter::AxisV: case Parameter::AxisW: case Parameter::Axis:
    case Parameter::None:
        option = st.FLAGS.IHKL == 0 ? "--uvw" : "--hkl";
        for (std::size_t i = 0; i < 3; ++i) value += (i ? " " : "") + shown(st.PARAMS.UVW[i]);
        break;
    }
    std::string where;
    const bool axis_option = std::string(option) == "--uvw" || std::string(option) == "--hkl";
    const bool given = axis_option ? (!p.uvw.empty() || !p.hkl.empty()) : cmd.get_option(option)->count() > 0;
    const bool from_cell_file = !p.cell_from.empty() && (std::string(option) == "--cell" || std::string(option) == "--wave");
    if (!given)
        where = from_cell_file ? " (from the cell file " + p.cell_from + ", or the settings before it)"
                : p.settings.empty() ? " (the default)"
                                     : " (from the settings file " + p.settings + ")";
    return std::string("invalid value for ") + option + ": " + value + where + ": " + fault.why;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "zenvoral-cli: %s\n", what.c_str());
    return kExitUsage;
}

int singular_cell_error(float determinant) {
    std::fprintf(stderr, "%s\n%.*s\n", singular_cell_line1(determinant).c_str(),
                 static_cast<int>(kProgramHalted.size()), kProgramHalted.data());
    return kExitSingular;
}

}  // namespace zen::cli
