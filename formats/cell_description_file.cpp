// The reader of the cell's description file: each "key = value" line checked and taken
// into the description, with the words for a refusal.
#include "formats/cell_description_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "editing/record_file.hpp"
#include "formats/cell_file.hpp"
#include "formats/cell_text.hpp"

namespace zen {
namespace {

// Blanks and tabs only; a carriage return or another control byte stays. The result is a view into
// the caller's text, valid as long as that text is. Each loop tests for empty first, because
// front() and back() of an empty view are undefined.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits at runs of blanks and tabs without ever giving an empty token: " Be  2.0" gives "Be" and
// "2.0", a blank value gives an empty list. The tokens are views into `s`, not copies.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        s = trimmed(s);
        if (s.empty()) return out;
        std::size_t end = 0;
        while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
        out.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

// The token in double quotes (appended: GCC 12 warns, -Wrestrict, on "\"" + std::string),
// its control bytes written as \xHH: a NUL would end the message where it is
// printed, and a carriage return or an escape would garble the terminal.
std::string quoted(std::string_view token) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : token) {
        // Plain char may be signed: a byte from 0x80 up would then be negative, pass the test
        // below 0x20 and index kHex out of bounds. As unsigned it is appended unchanged, so UTF-8
        // text stays readable.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            // The high four bits first, then the low four: an escape, 0x1B, gives '1' and 'B'.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out += '"';
}

// A whole token as the nearest double (from_chars rounds correctly); "+" allowed.
bool to_double(std::string_view token, double& value) {
    // from_chars takes a leading "-" but no "+", so the plus is dropped here; a lone "+" then
    // fails as empty.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    // The end test refuses a number with a tail, such as "2.0mm"; isfinite refuses "inf" and
    // "nan", which from_chars reads. `value` may have been written even when the answer is false,
    // so it counts only on true.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// An element symbol or a chemical formula: element symbols (an upper-case letter and
// at most one lower-case one) with counts, groups in parentheses. Whether the
// elements exist is for whoever looks up their cross-sections.
bool is_formula(std::string_view s) {
    // The upper-case start is also what keeps a word like "opaque" from being taken for a
    // material.
    if (s.empty() || !std::isupper(static_cast<unsigned char>(s.front()))) return false;
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Caught at once, since a count at the end alone would let ")(" balance to 0.
            if (--depth < 0) return false;
        } else if (std::islower(c)) {
            // The character before must be upper-case, so "Be" passes and "Bee" fails at its
            // second "e".
            if (i == 0 || !std::isupper(static_cast<unsigned char>(s[i - 1]))) return false;
        } else if (!std::isupper(c) && !std::isdigit(c) && c != '.') {
            return false;
        }
    }
    return depth == 0;
}

// The values index kKeys and the `given_on` array, so a new key goes before Count and its name at
// the same place in kKeys.
enum class Key {
    PsimaxSource,
    PsimaxDetector,
    AnvilSource,
    AnvilDetector,
    GasketDiameter,
    GasketThickness,
    SeatSource,
    SeatDetector,
    CrystalRadius,
    CrystalHeight,
    Count
};
// The array takes its size from this list, while the key lookup runs up to Key::Count: a name left
// out here would send the lookup past the end.
constexpr const char* kKeys[] = {"psimax_source",   "psimax_detector",  "anvil_source", "anvil_detector",
                                 "gasket_diameter", "gasket_thickness", "seat_source",  "seat_detector",
                                 "crystal_radius",  "crystal_height"};

// "[MATERIAL] THICKNESS [DENSITY]"; the material may be left out only where
// `default_material` names one (the anvils). Empty on success, else the reason.
std::string read_plate(const std::vector<std::string_view>& w, const char* default_material, Plate& plate) {
    // `i` is the token to read next. For "Be 2.0 1.85" it is 1 after the material, 2 at the
    // density and 3, the token count, at the end; for "1.6" it stays 0 until the thickness is
    // read.
    std::size_t i = 0;
    double number = 0.0;
    if (!w.empty() && !to_double(w[0], number)) {
        if (!is_formula(w[0]))
            return quoted(w[0]) +
                   " is neither a number nor a material (an element "
                   "symbol or chemical formula such as Be or BN)";
        plate.material = std::string(w[0]);
        i = 1;
    } else if (default_material != nullptr) {
        // An empty value comes here too and is refused just below for its missing thickness.
        plate.material = default_material;
    } else {
        return "a material is expected before the thickness (e.g. \"Be 2.0\"), or \"opaque\"";
    }
    if (i >= w.size() || !to_double(w[i], plate.thickness_mm)) return "a value without a number (thickness in mm)";
    // A thickness of 0 is accepted.
    if (plate.thickness_mm < 0.0) return "a negative thickness";
    if (!(plate.thickness_mm < kPlateLimitMm)) return "a thickness of a metre or more (mm are expected)";
    // Steps past the thickness; with no token left, `plate.density` stays as Plate set it.
    if (++i < w.size()) {
        double density = 0.0;
        if (!to_double(w[i], density)) return quoted(w[i]) + " is not a density (a number, g/cm^3)";
        if (!(density > 0.0)) return "a density not above 0";
        if (!(density < kDensityLimit)) return "a density of 100 g/cm^3 or more";
        plate.density = density;
        ++i;
    }
    if (i < w.size()) return "more than a material, a thickness and a density";
    return {};
}

// One key's value taken into the description: the reason it is refused, or nothing.
std::string take_value(int k, const std::vector<std::string_view>& value, CellDescription& d) {
    const auto one_number = [&](double& v) { return value.size() == 1 && to_double(value[0], v); };
    double v = 0.0;
    switch (static_cast<Key>(k)) {
    case Key::PsimaxSource:
    case Key::PsimaxDetector: {
        float p = 0.0f;
        if (value.size() != 1 || !cell_text::to_real(value[0], p))
            return "a value without a number (one opening in degrees)";
        // Put as a negation so that a NaN, which fails both comparisons, is refused as well. 90
        // itself is allowed, 0 is not.
        if (!(p > 0.0f && p <= 90.0f)) return "an opening outside (0, 90] degrees";
        (k == static_cast<int>(Key::PsimaxSource) ? d.source : d.detector).psimax = p;
        break;
    }
    case Key::AnvilSource:
    case Key::AnvilDetector: {
        // Read into a plate of its own, so the description changes only once the whole value is
        // accepted.
        Plate plate;
        if (std::string bad = read_plate(value, kAnvilMaterial, plate); !bad.empty()) return bad;
        (k == static_cast<int>(Key::AnvilSource) ? d.source : d.detector).anvil = plate;
        break;
    }
    case Key::SeatSource:
    case Key::SeatDetector: {
        CellSide& side = k == static_cast<int>(Key::SeatSource) ? d.source : d.detector;
        // Must come before read_plate, which would refuse the word as neither a number nor a
        // formula. An opaque seat is held as an empty optional.
        if (value.size() == 1 && value[0] == "opaque") {
            side.seat.reset();
            break;
        }
        Plate plate;
        if (std::string bad = read_plate(value, nullptr, plate); !bad.empty()) return bad;
        side.seat = plate;
        break;
    }
    case Key::GasketDiameter:
    case Key::GasketThickness: {
        const bool diameter = k == static_cast<int>(Key::GasketDiameter);
        if (!one_number(v)) return "a value without a number (micrometres)";
        if (v < 0.0) return diameter ? "a negative diameter" : "a negative thickness";
        // Only the diameter must be above 0; a gasket thickness of 0 passes.
        if (diameter && v == 0.0) return "a gasket hole of diameter 0";
        if (!(v < kPartLimitUm)) return "a size of a metre or more (micrometres are expected)";
        // Whichever of the two keys comes first creates the gasket, the other fills in its second
        // size. One left half filled is refused by check_whole.
        if (!d.gasket) d.gasket = Gasket{};
        (diameter ? d.gasket->diameter_um : d.gasket->thickness_um) = v;
        break;
    }
    case Key::CrystalRadius:
    case Key::CrystalHeight: {
        const bool radius = k == static_cast<int>(Key::CrystalRadius);
        if (!one_number(v)) return "a value without a number (micrometres)";
        if (!(v > 0.0)) return radius ? "a crystal radius not above 0" : "a crystal height not above 0";
        if (!(v < kPartLimitUm)) return "a size of a metre or more (micrometres are expected)";
        // Created by the first of its two keys, as the gasket is.
        if (!d.crystal) d.crystal = Crystal{};
        (radius ? d.crystal->radius_um : d.crystal->height_um) = v;
        break;
    }
    case Key::Count: break;
    }
    return {};
}

// What the whole file must say once every line is read: the keys given in pairs both
// given, and a crystal that fits the gasket's hole. The line of a refusal (its reason
// in `reason`), or 0.
int check_whole(const int (&given_on)[static_cast<int>(Key::Count)], const CellDescription& d, std::string& reason) {
    const auto refuse = [&](int line, const char* why) {
        reason = why;
        return line;
    };
    // Line numbers start at 1, so 0 means the key was not given.
    const int gd = given_on[static_cast<int>(Key::GasketDiameter)];
    const int gt = given_on[static_cast<int>(Key::GasketThickness)];
    if ((gd == 0) != (gt == 0))
        return refuse(gd != 0 ? gd : gt, gd != 0 ? "gasket_diameter without gasket_thickness"
                                                 : "gasket_thickness without gasket_diameter");
    const int cr = given_on[static_cast<int>(Key::CrystalRadius)];
    const int ch = given_on[static_cast<int>(Key::CrystalHeight)];
    if ((cr == 0) != (ch == 0))
        return refuse(cr != 0 ? cr : ch,
                      cr != 0 ? "crystal_radius without crystal_height" : "crystal_height without crystal_radius");
    // A crystal stands in the gasket's hole: it can be no wider and no taller.
    if (d.crystal && d.gasket &&
        (2.0 * d.crystal->radius_um > d.gasket->diameter_um || d.crystal->height_um > d.gasket->thickness_um))
        return refuse(std::max(cr, ch), "a crystal larger than the gasket's hole (2 r > D or h > H)");
    // Reached also when the crystal or the gasket is absent, as there is nothing to compare. With
    // a hole of 250 by 80, a crystal of radius 40 and height 30 fits (2 * 40 = 80); a radius of
    // 130 gives 260 and is refused on the later of the crystal's two lines.
    return 0;
}

}  // namespace

bool parse_cell_description(std::string_view text, const std::string& name, CellDescription& out, std::string& why) {
    // Filled apart from `out` and copied there only after check_whole, which is what leaves `out`
    // untouched on a refusal.
    CellDescription d;
    int given_on[static_cast<int>(Key::Count)] = {};
    std::string_view rest = cell_text::without_bom(text);
    int number = 0;
    const auto fail = [&](int line, const std::string& reason) {
        why = name + ":" + std::to_string(line) + ": " + reason;
        return false;
    };
    while (!rest.empty()) {
        std::string_view line = cell_text::next_line(rest);
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // place in the file.
        ++number;
        // A "#" cuts the line wherever it stands, also inside a value.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trimmed(line);
        if (line.empty()) continue;
        // The first "=" divides the line; a further one stays in the value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return fail(number, "\"key = value\" expected");
        const std::string_view key = trimmed(line.substr(0, eq));
        const std::vector<std::string_view> value = words(line.substr(eq + 1));
        // The match is exact, case included; `k` ends at Count when no name fits.
        int k = 0;
        while (k < static_cast<int>(Key::Count) && key != kKeys[k]) ++k;
        if (k == static_cast<int>(Key::Count)) return fail(number, "unknown key " + quoted(key));
        if (given_on[k] != 0)
            return fail(number,
                        std::string(kKeys[k]) + " given twice (first on line " + std::to_string(given_on[k]) + ")");
        given_on[k] = number;
        if (std::string bad = take_value(k, value, d); !bad.empty()) return fail(number, bad);
    }
    // check_whole's line number serves as the condition: 0 is success, any other value the line to
    // report.
    if (std::string reason; const int line = check_whole(given_on, d, reason)) return fail(line, reason);
    out = d;
    return true;
}

bool read_cell_description(const std::string& path, CellDescription& out, std::string& why, std::optional<FileId>* id) {
    std::string text;
    std::string reason;
    // `id` is set once the file is open and its status read, so it is known even when the file is
    // then refused as a directory, as too large or for its content.
    if (!read_bounded(path, text, reason, id, "a cell description")) {
        why = path + ": " + reason;
        return false;
    }
    return parse_cell_description(text, path, out, why);
}

}  // namespace zen
