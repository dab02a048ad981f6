// The parameter options every zenvoral-cli command shares.
#include "parameters.hpp"

#include "job_sink.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "editing/freeform.hpp"
#include "editing/record_file.hpp"
#include "editing/status.hpp"
#include "formats/cell_description_file.hpp"
#include "formats/cell_file.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"

namespace zen::cli {

namespace {

// Whether the run's cell and wavelength are still the program's defaults, as
// take_parameters and take_file_cell leave them (the batch command runs one command
// a process), and whether say_default_values has said so.
struct DefaultValues {
    bool cell = true;
    bool wave = true;
    std::string cell_file;  // a --cell-from file that gave no wavelength
    // Not reset by take_parameters, unlike the other members, so the defaults are reported at most
    // once a process.
    bool said = false;
};
// Shared by the functions of this file: take_parameters resets it, read_cell_from and
// take_file_cell clear the marks, and given_parameters and say_default_values read them. It
// belongs to no particular RunState, so a second take_parameters call replaces what was known
// about the first.
DefaultValues defaults_in_force;

// One REAL by the free-form rules, as the desktop program reads its fields. A null
// value (",", "/") holds no number and is refused here: the value must come from
// the text. So is a text longer than the field, which the desktop program would cut,
// and a value followed by more text ("5 6", "0,71073"), which would be read as its
// first number alone.
bool parse_real(const std::string& text, float& value) {
    // The length is tested before reading, so a longer text is refused whole instead of being cut
    // to a different number. "0.71073" has 7 characters and goes on to read_one_number.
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
    // The identity is recorded before the contents are read, so the file is listed even when
    // reading it fails. Callers that need no list pass null.
    if (const auto id = f.id(); id && reads != nullptr) reads->push_back({*id, "the settings file"});
    int line = 0;
    // A negative result means the file ended too early, any other failure a line that could not be
    // read; line then says which parameter was being read, for the message.
    const int s = read_settings(st, f, line);
    if (s == kReadOk) return true;
    why =
        std::string("settings file ") + path + (s < 0 ? ": ends before " : ": cannot read ") + settings_line_name(line);
    return false;
}

// The cell, and the wavelength when the file gives one, from a SHELX file or a CIF.
bool read_cell_from(const std::string& path, bool quiet, RunState& st, std::string& why, std::vector<ReadFile>* reads) {
    CellFromFile file;
    std::string reason;
    std::optional<FileId> id;
    // Nothing in st changes until the whole file has been read successfully, so a failure leaves
    // the earlier cell and wavelength in place.
    if (!read_cell_file(path, file, reason, &id)) {
        why = "no cell taken from " + path + ": " + reason;
        return false;
    }
    if (id && reads != nullptr) reads->push_back({*id, "the cell file"});
    st.CELL.CELL = file.cell;
    defaults_in_force.cell = false;
    // A file without a wavelength leaves WAVE as the settings or the defaults set it, and its mark
    // too. The path is kept so that say_default_values can ask for --wave instead of suggesting a
    // cell file that was already given.
    if (file.has_wavelength) {
        st.PARAMS.WAVE = file.wavelength;
        defaults_in_force.wave = false;
    } else {
        defaults_in_force.cell_file = path;
    }
    if (!quiet)
        std::fprintf(stderr, "zenvoral-cli: %s taken from %s\n",
                     file.has_wavelength ? "cell and wavelength" : "cell (the file gives no wavelength)", path.c_str());
    return true;
}

}  // namespace

// Values are bound as text, not as numbers, so that take_parameters can apply the free-form rules
// and word the refusals itself. The cell and wavelength stand apart from add_cell_options so that
// a command can offer them without the openings and the axis.
void add_lattice_options(CLI::App& cmd, ParameterOptions& p) {
    // Exactly six words belong to the option, and the words after them are left to be read as
    // INPUT or OUTPUT.
    cmd.add_option("--cell", p.cell, "Unit cell a b c (same unit as the wavelength) and alpha beta gamma (degrees)")
        ->expected(6)
        ->type_name("A B C ALPHA BETA GAMMA")
        ->allow_extra_args(false);
    cmd.add_option("--wave", p.wave, "X-ray wavelength (default 0.7093)")->type_name("W");
}

void add_description_options(CLI::App& cmd, ParameterOptions& p) {
    cmd.add_option("--dac", p.dac,
                   "The cell's description: a text file of \"key = value\" lines (psimax_source, psimax_detector, "
                   "anvil_source, anvil_detector, gasket_diameter, gasket_thickness, seat_source, seat_detector, "
                   "diamond_source, diamond_detector, dip_dmin, dip_width; "
                   "# starts a comment); the options below override it")
        ->type_name("FILE");
    cmd.add_option("--psimax-source", p.psimax_source,
                   "Half opening of the source-side seat, degrees (0 to 90); default --psimax")
        ->type_name("P");
    cmd.add_option("--psimax-detector", p.psimax_detector,
                   "Half opening of the detector-side seat, degrees (0 to 90); default --psimax")
        ->type_name("P");
    cmd.add_option("--anvil-source", p.anvil_source, "Thickness of the source-side anvil, mm")->type_name("T");
    cmd.add_option("--anvil-detector", p.anvil_detector, "Thickness of the detector-side anvil, mm")->type_name("T");
    // The order of the two words matters: take_description reads the first as the diameter and the
    // second as the thickness.
    cmd.add_option("--gasket", p.gasket, "Gasket hole diameter D and gasket thickness H, micrometres")
        ->expected(2)
        ->type_name("D H");
    cmd.add_option(
           "--diamond-source", p.diamond_source,
           "The source-side anvil as a crystal: the diamond direction [H K L] along the load axis and its "
           "azimuth RHO about it, degrees (restrict --beams and correct leave out the records its reflections dip)")
        ->expected(4)
        ->type_name("H K L RHO")
        ->allow_extra_args(false);
    cmd.add_option("--diamond-detector", p.diamond_detector,
                   "The detector-side anvil as a crystal, as --diamond-source")
        ->expected(4)
        ->type_name("H K L RHO")
        ->allow_extra_args(false);
    cmd.add_option("--dip-dmin", p.dip_dmin, "The least d spacing of a diamond reflection that dips, A (default 0.8)")
        ->type_name("D");
    cmd.add_option("--dip-width", p.dip_width,
                   "A record is dipped when a beam lies within this of a diamond Bragg angle, degrees (default 0.2)")
        ->type_name("W");
}

void add_cell_options(CLI::App& cmd, ParameterOptions& p) {
    add_lattice_options(cmd, p);
    cmd.add_option("--psimax", p.psimax, "Half opening angle of the cell (both sides), degrees (default 40)")
        ->type_name("P");
    auto* uvw = cmd.add_option("--uvw", p.uvw,
                               "Direct-lattice axis [U V W] along the load axis, pointing from the source-side anvil "
                               "to the detector-side anvil (default 0 0 1)")
                    ->expected(3)
                    ->type_name("U V W");
    auto* hkl =
        cmd.add_option("--hkl", p.hkl, "Reciprocal-lattice axis (H K L) along the load axis, with the same sense")
            ->expected(3)
            ->type_name("H K L");
    // Giving both is a parse error, which lets take_parameters choose the axis simply by looking
    // at which list is not empty.
    uvw->excludes(hkl);
    add_description_options(cmd, p);
}

void add_settings_option(CLI::App& cmd, ParameterOptions& p) {
    // A missing settings file is already refused while parsing. The cell file has no such check;
    // its reader supplies the reason when it cannot be used.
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

namespace {

// A whole option value as the nearest double (std::from_chars rounds correctly).
bool parse_double(const std::string& text, double& value) {
    // std::from_chars does not accept a leading plus sign, so one is skipped here.
    const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    if (first == end) return false;
    const auto [ptr, ec] = std::from_chars(first, end, value);
    // The whole text must be used up, so "0.5mm" is refused rather than read as 0.5. The finite
    // test is needed because std::from_chars accepts "inf" and "nan".
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The anvils as crystals (--diamond-source, --diamond-detector) and the dips' limits
// (--dip-dmin, --dip-width) over the description's keys.
template <class Given>
bool take_dip_options(const Given& given, const ParameterOptions& p, CellDescription& d, std::string& why) {
    // The last element of each tuple points into d, so one loop body serves both anvils and writes
    // to the right side.
    for (auto [name, words, side] : {std::tuple{"--diamond-source", &p.diamond_source, &d.source},
                                     std::tuple{"--diamond-detector", &p.diamond_detector, &d.detector}}) {
        // A side whose option is absent keeps the orientation the description file gave it, if
        // any.
        if (!given(name) || words->size() != 4) continue;
        DiamondOrientation o;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& w = (*words)[i];
            const char* first = w.data() + (!w.empty() && w.front() == '+' ? 1 : 0);
            const char* end = w.data() + w.size();
            const auto [ptr, ec] = std::from_chars(first, end, o.hkl[i]);
            // Digits must fill the word: "1.0" stops at the point and is refused, as is an empty
            // word or a number too large for an int.
            if (first == end || ec != std::errc() || ptr != end) {
                why = std::string("invalid value for ") + name + ": \"" + w + "\" (H K L are integers)";
                return false;
            }
        }
        if (!parse_double((*words)[3], o.rho_deg)) {
            why = std::string("invalid value for ") + name + ": \"" + (*words)[3] +
                  "\" (RHO is one finite number, degrees)";
            return false;
        }
        // Three zeros are valid integers but give no direction, so they need a test of their own.
        if (o.hkl == std::array<int, 3>{0, 0, 0}) {
            why = std::string("invalid value for ") + name + ": a diamond direction [0 0 0]";
            return false;
        }
        // The orientation is assigned only after its four words have passed, so a refused option
        // never leaves this side with half of a new one.
        side->diamond = o;
    }
    double v = 0.0;
    if (given("--dip-dmin")) {
        if (!parse_double(p.dip_dmin, v) || !(v > 0.0)) {
            why = "invalid value for --dip-dmin: \"" + p.dip_dmin + "\" (a d spacing above 0, A)";
            return false;
        }
        d.dip_dmin = v;
    }
    if (given("--dip-width")) {
        // Written as a negated range so that both ends are excluded: 0 and 90 are refused, 0.2
        // passes.
        if (!parse_double(p.dip_width, v) || !(v > 0.0 && v < 90.0)) {
            why = "invalid value for --dip-width: \"" + p.dip_width + "\" (a width in (0, 90) degrees)";
            return false;
        }
        d.dip_width = v;
    }
    return true;
}

// The description file and the options that override it, with the openings resolved
// into SIDES (see take_parameters).
bool take_description(CLI::App& cmd, const ParameterOptions& p, RunState& st, std::string& why,
                      std::vector<ReadFile>* reads, CellDescription& d) {
    // Tells an option that was typed from one left alone. The lookup does not throw, so a command
    // that does not declare the option counts as not having been given it.
    const auto given = [&](const char* name) {
        const CLI::Option* o = cmd.get_option_no_throw(name);
        return o != nullptr && o->count() > 0;
    };
    if (!p.dac.empty()) {
        std::optional<FileId> id;
        const bool ok = read_cell_description(p.dac, d, why, &id);
        // The identity is added before the result is tested, so a description that was opened but
        // has errors is still listed among the files read.
        if (id && reads != nullptr) reads->push_back({*id, "the cell description"});
        if (!ok) return false;
    }
    // Checks one side's opening and stores it only when it lies in (0, 90]: 90 is accepted, 0 is
    // not. A refusal leaves out as it was.
    const auto opening = [&](const char* name, const std::string& text, std::optional<float>& out) {
        float v = 0.0f;
        if (!parse_real(text, v)) {
            why = std::string("invalid value for ") + name + ": \"" + text + "\" (one finite number is expected)";
            return false;
        }
        if (!(v > 0.0f && v <= 90.0f)) {
            why = std::string("invalid value for ") + name + ": " + text + ": an opening outside (0, 90] degrees";
            return false;
        }
        out = v;
        return true;
    };
    // A length below what a cell's part can measure (kPlateLimitMm, kPartLimitUm).
    const auto length = [&](const char* name, const std::string& text, double limit, const char* unit, double& out) {
        if (!parse_double(text, out)) {
            why = std::string("invalid value for ") + name + ": \"" + text + "\" (one finite number is expected)";
            return false;
        }
        // Zero is a valid length here, while the limit itself is already too large. The value is
        // stored before these tests, so callers pass a local variable and copy it only on success.
        if (out < 0.0) {
            why = std::string("invalid value for ") + name + ": " + text + ": a negative length";
            return false;
        }
        if (!(out < limit)) {
            why = std::string("invalid value for ") + name + ": " + text + ": a metre or more (" + unit +
                  " are expected)";
            return false;
        }
        return true;
    };
    // An explicit --psimax is both sides' opening, over the description's keys.
    if (given("--psimax")) {
        // Clearing comes before the side options are read, so they can still override --psimax.
        // With --psimax 38 --psimax-source 30 both sides are emptied, the source side is then set
        // to 30, and the detector side falls back to 38.
        d.source.psimax.reset();
        d.detector.psimax.reset();
    }
    if (given("--psimax-source") && !opening("--psimax-source", p.psimax_source, d.source.psimax)) return false;
    if (given("--psimax-detector") && !opening("--psimax-detector", p.psimax_detector, d.detector.psimax)) return false;
    for (auto [name, text, side] : {std::tuple{"--anvil-source", &p.anvil_source, &d.source},
                                    std::tuple{"--anvil-detector", &p.anvil_detector, &d.detector}}) {
        if (!given(name)) continue;
        double t = 0.0;
        if (!length(name, *text, kPlateLimitMm, "mm", t)) return false;
        // Without a described anvil a plate of the default material is made to hold the thickness.
        // With one, only its thickness is replaced and the rest of the description stays.
        if (!side->anvil) side->anvil = Plate{kAnvilMaterial, 0.0, std::nullopt};
        side->anvil->thickness_mm = t;
    }
    if (given("--gasket")) {
        Gasket g;
        if (!length("--gasket (diameter)", p.gasket[0], kPartLimitUm, "micrometres", g.diameter_um) ||
            !length("--gasket (thickness)", p.gasket[1], kPartLimitUm, "micrometres", g.thickness_um))
            return false;
        // Only the diameter must be above zero; a thickness of 0 is accepted.
        if (g.diameter_um == 0.0) {
            why = "invalid value for --gasket: a hole of diameter 0";
            return false;
        }
        d.gasket = g;
    }
    if (!take_dip_options(given, p, d, why)) return false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN marks a side that has no opening of its own and takes the common PSIMAX. It must be set
    // for both sides before two_openings is asked.
    st.SIDES.PSIMAX_SOURCE = d.source.psimax.value_or(nan);
    st.SIDES.PSIMAX_DETECTOR = d.detector.psimax.value_or(nan);
    if (!two_openings(st)) {
        // Both sides alike: the one-opening run, its bytes those of --psimax.
        st.PARAMS.PSIMAX = source_opening(st);
        // Cleared only after source_opening has been read, since that value may come from SIDES.
        // If both side options say 35 while PSIMAX is 40, PSIMAX becomes 35 and the sides are
        // emptied.
        st.SIDES = SidesGroup{};
    }
    // The description leaves with both openings filled in, even when neither the file nor an
    // option named them, so its readers need no fallback.
    d.source.psimax = source_opening(st);
    d.detector.psimax = detector_opening(st);
    return true;
}

}  // namespace

// Fills st from the weakest source to the strongest: defaults, settings file, cell file, then
// options, each overwriting what it gives. The first failure returns false with the reason in why
// and leaves st partly filled, so st is of use only after true. Both reads and description may be
// null.
bool take_parameters(CLI::App& cmd, const ParameterOptions& p, bool quiet, RunState& st, std::string& why,
                     std::vector<ReadFile>* reads, CellDescription* description) {
    set_defaults(st);
    // A settings file holds every parameter; a cell file and the options mark what they give.
    defaults_in_force.cell = defaults_in_force.wave = p.settings.empty();
    defaults_in_force.cell_file.clear();
    if (!p.settings.empty() && !read_settings_file(p.settings, st, why, reads)) return false;
    // Must follow the settings file, whose cell and wavelength it replaces, and precede the
    // options, which replace both.
    if (!p.cell_from.empty() && !read_cell_from(p.cell_from, quiet, st, why, reads)) return false;
    auto number = [&](const std::string& text, const char* what, float& out) {
        if (parse_real(text, out)) return true;
        why = std::string("invalid value for ") + what + ": \"" + text + "\"" +
              (text.size() > kFieldLength ? " (more than 20 characters)" : " (one finite number is expected)");
        return false;
    };
    const auto given = [&](const char* name) {
        const CLI::Option* o = cmd.get_option_no_throw(name);
        return o != nullptr && o->count() > 0;
    };
    const char* cell_names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    // Without --cell the list is empty and the loop does nothing. Values go straight into the
    // state in the order a, b, c, alpha, beta, gamma.
    for (std::size_t i = 0; i < p.cell.size() && i < 6; ++i)
        if (!number(p.cell[i], cell_names[i], st.CELL.CELL[i])) return false;
    if (!p.cell.empty()) defaults_in_force.cell = false;
    if (given("--wave") && !number(p.wave, "--wave", st.PARAMS.WAVE)) return false;
    if (given("--wave")) defaults_in_force.wave = false;
    if (given("--psimax") && !number(p.psimax, "--psimax", st.PARAMS.PSIMAX)) return false;
    if (!p.uvw.empty() || !p.hkl.empty()) {
        const auto& axis = p.uvw.empty() ? p.hkl : p.uvw;
        // IHKL says how UVW is to be read: 0 for a direct-lattice axis, 1 for a reciprocal one.
        // Both are set together here; without an axis option both stay as the settings or the
        // defaults left them.
        st.FLAGS.IHKL = p.uvw.empty() ? 1 : 0;
        for (std::size_t i = 0; i < 3; ++i)
            if (!number(axis[i], "the axis", st.PARAMS.UVW[i])) return false;
    }
    CellDescription d;
    // Comes after --psimax has been stored, because a side without its own opening is resolved
    // from PARAMS.PSIMAX.
    if (!take_description(cmd, p, st, why, reads, d)) return false;
    if (description != nullptr) *description = d;
    return true;
}

std::string parameter_message(CLI::App& cmd, const ParameterOptions& p, const RunState& st,
                              const ParameterFault& fault) {
    // The cell cases below leave this unchanged; the others replace it. It is also the name used
    // to find out whether the value was typed.
    const char* option = "--cell";
    const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    std::string value;
    auto shown = [](float v) {
        char buf[32];
        // Without a precision std::to_chars gives the shortest text that reads back as the same
        // float, so the wavelength appears as 0.7093 and not with stray digits.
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
    case Parameter::CellA:
    case Parameter::CellB:
    case Parameter::CellC:
    case Parameter::CellAlpha:
    case Parameter::CellBeta:
    case Parameter::CellGamma: {
        // Relies on the six cell parameters following each other in the enumeration in the order
        // of names: CellBeta gives 4, so "beta" and CELL[4].
        const int i = w - static_cast<int>(Parameter::CellA);
        value = std::string(names[i]) + " = " + shown(st.CELL.CELL[static_cast<std::size_t>(i)]);
        break;
    }
    case Parameter::CellAngles:
    // These faults concern the values taken together, so all six are shown instead of one.
    case Parameter::CellEdges:
        for (std::size_t i = 0; i < 6; ++i) value += (i ? " " : "") + shown(st.CELL.CELL[i]);
        break;
    case Parameter::AxisU:
    case Parameter::AxisV:
    case Parameter::AxisW:
    case Parameter::Axis:
    case Parameter::None:
        // The axis is named after the way the state holds it, so an axis from a settings file is
        // also shown under the matching option.
        option = st.FLAGS.IHKL == 0 ? "--uvw" : "--hkl";
        for (std::size_t i = 0; i < 3; ++i) value += (i ? " " : "") + shown(st.PARAMS.UVW[i]);
        break;
    }
    std::string where;
    const bool axis_option = std::string(option) == "--uvw" || std::string(option) == "--hkl";
    // The two axis options are judged together, by their words; any other option is looked up on
    // the command.
    const bool given = axis_option ? (!p.uvw.empty() || !p.hkl.empty()) : cmd.get_option(option)->count() > 0;
    const bool from_cell_file =
        !p.cell_from.empty() && (std::string(option) == "--cell" || std::string(option) == "--wave");
    // The origin is added only for a value that was not typed. A bad wavelength from settings file
    // s.txt reads "(from the settings file s.txt)", and the same value given with --wave has no
    // such remark.
    if (!given)
        where = from_cell_file       ? " (from the cell file " + p.cell_from + ", or the settings before it)"
                : p.settings.empty() ? " (the default)"
                                     : " (from the settings file " + p.settings + ")";
    return std::string("invalid value for ") + option + ": " + value + where + ": " + fault.why;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "zenvoral-cli: %s\n", what.c_str());
    return kExitUsage;
}

int job_exit(const JobResult& r) {
    switch (r.status) {
    case JobStatus::Refused: return usage_error(r.why);
    case JobStatus::SingularCell: return singular_cell_error(r.determinant);
    default: return exit_status(r.status);
    }
}

int singular_cell_error(float determinant) {
    std::fprintf(stderr, "%s\n%.*s\n", singular_cell_line1(determinant).c_str(),
                 static_cast<int>(kProgramHalted.size()), kProgramHalted.data());
    return kExitSingular;
}

// Takes the cell and wavelength an input file carries, unless --cell, --wave or --cell-from gave
// them. Values from --settings do not count as given, so the file's replace them. It must run
// after take_parameters, which would otherwise reset both the state and the marks cleared here.
bool take_file_cell(CLI::App& cmd, const ParameterOptions& p, bool quiet, const FileCell& f, RunState& st,
                    std::string& why) {
    const bool cell_given = cmd.get_option("--cell")->count() > 0 || !p.cell_from.empty();
    // A cell file counts for the wavelength even when it holds none. The input file's wavelength
    // is then not used, and the one already in the state stays.
    const bool wave_given = cmd.get_option("--wave")->count() > 0 || !p.cell_from.empty();
    if (!cell_given) {
        // A file without a cell is refused only when its cell is needed; with --cell or
        // --cell-from this is never reached.
        if (!f.has_cell) {
            why = f.no_cell;
            return false;
        }
        st.CELL.CELL = f.cell;
        defaults_in_force.cell = false;
    }
    const bool wave_taken = !wave_given && f.has_wavelength;
    if (wave_taken) {
        st.PARAMS.WAVE = f.wavelength;
        defaults_in_force.wave = false;
    }
    // The words name only what was taken: "cell and wavelength", "cell" or "wavelength", and
    // nothing is printed when neither was.
    if (!quiet && (!cell_given || wave_taken))
        std::fprintf(stderr, "zenvoral-cli: %s%s from %s\n", cell_given ? "" : "cell",
                     wave_taken ? (cell_given ? "wavelength" : " and wavelength") : "", f.source.c_str());
    return true;
}

// Valid only after take_parameters, whose marks it copies; a later take_file_cell does not change
// the copy. The command must declare --cell and --wave, since get_option throws on an unknown
// name, while the axis options may be missing.
GivenParameters given_parameters(CLI::App& cmd, const ParameterOptions& p) {
    GivenParameters g;
    g.cell = cmd.get_option("--cell")->count() > 0 || !p.cell_from.empty();
    g.wavelength = cmd.get_option("--wave")->count() > 0 || !p.cell_from.empty();
    for (const char* name : {"--uvw", "--hkl"})
        if (const CLI::Option* opt = cmd.get_option_no_throw(name); opt != nullptr && opt->count() > 0) g.axis = true;
    g.cell_default = defaults_in_force.cell;
    g.wavelength_default = defaults_in_force.wave;
    g.cell_file_without_wavelength = defaults_in_force.cell_file;
    return g;
}

void say_default_values(const RunState& st) {
    DefaultValues& d = defaults_in_force;
    // Returns before setting said when neither value is a default, so such a call does not use up
    // the one report.
    if (d.said || (!d.cell && !d.wave)) return;
    d.said = true;
    const auto shown = [](float v) {
        char buf[32];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    };
    std::string cell;
    for (std::size_t i = 0; i < 6; ++i) cell += (i ? " " : "") + shown(st.CELL.CELL[i]);
    const std::string wave = shown(st.PARAMS.WAVE) + " A";
    // A cell file that gives no wavelength stops the input file's too (take_file_cell).
    const std::string give_wave =
        d.cell_file.empty() ? std::string("give --wave or --cell-from") : d.cell_file + " gives none; give --wave";
    // At least one mark is set at this point, so the last branch means that only the wavelength is
    // a default.
    if (d.cell && d.wave)
        std::fprintf(stderr,
                     "zenvoral-cli: the cell and the wavelength are the defaults %s and %s (give --cell and --wave, "
                     "or --cell-from)\n",
                     cell.c_str(), wave.c_str());
    else if (d.cell)
        std::fprintf(stderr, "zenvoral-cli: the cell is the default %s (give --cell or --cell-from)\n", cell.c_str());
    else
        std::fprintf(stderr, "zenvoral-cli: the wavelength is the default %s (%s)\n", wave.c_str(), give_wave.c_str());
}

}  // namespace zen::cli
