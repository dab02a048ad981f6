// The beams of an XDS file's spots from its header's geometry, and their check
// against each record's indices.
#include "formats/xds_beams.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>

namespace zen {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

Vec3r cross(const Vec3r& x, const Vec3r& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double norm(const Vec3r& x) { return std::sqrt(dot(x, x)); }
Vec3r scaled(const Vec3r& x, double f) { return {x[0] * f, x[1] * f, x[2] * f}; }
Vec3r minus(const Vec3r& x, const Vec3r& y) { return {x[0] - y[0], x[1] - y[1], x[2] - y[2]}; }

// v turned right-handed about the unit axis u by the angle of cosine c and sine s
// (Rodrigues).
Vec3r turned(const Vec3r& v, const Vec3r& u, double c, double s) {
    // The formula is v cos + (u x v) sin + u (u.v)(1 - cos), and it keeps the length of v only
    // while u is a unit vector. With u = (0, 0, 1) and v = (1, 0, 0), w is (0, 1, 0) and the
    // result (c, s, 0).
    const Vec3r w = cross(u, v);
    const double along = dot(u, v) * (1.0 - c);
    return {v[0] * c + w[0] * s + u[0] * along, v[1] * c + w[1] * s + u[1] * along, v[2] * c + w[2] * s + u[2] * along};
}

// A whole word as a double, correctly rounded (a leading '+' allowed), and half a
// unit of its last decimal.
bool read_number(std::string_view w, double& v, double& rounding) {
    // std::from_chars takes a leading '-' but no '+', so the plus is dropped first.
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    // The whole word has to be consumed, so "12.5x" is refused. from_chars also reads "inf" and
    // "nan", which the finiteness test turns away.
    if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v)) return false;
    const std::size_t e = w.find_first_of("eE");
    const std::string_view mantissa = w.substr(0, e);
    const std::size_t point = mantissa.find('.');
    const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
    int exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view x = w.substr(e + 1);
        if (!x.empty() && x.front() == '+') x.remove_prefix(1);
        std::from_chars(x.data(), x.data() + x.size(), exponent);
    }
    // 0.5 x 10^(exponent - decimals), from a table for the usual range.
    static constexpr double kHalfUnits[] = {0.5, 0.05, 0.005, 5e-4, 5e-5, 5e-6, 5e-7, 5e-8, 5e-9};
    // k is the decimal place of the last digit written once the exponent is applied: "78.35" gives
    // 2 and a rounding of 0.005, "0.1087E+03" gives 4 - 3 = 1 and 0.05. "1E+03" gives -3, which is
    // outside the table, and pow makes it 500.
    const int k = decimals - exponent;
    rounding = k >= 0 && k < 9 ? kHalfUnits[k] : 0.5 * std::pow(10.0, -k);
    return true;
}

// The header's values by keyword: the words after each keyword, and its line.
struct HeaderItem {
    // Views, as the map's keys are, so the header text has to outlive the map.
    std::vector<std::string_view> values;
    std::int64_t line = 0;
};
using HeaderItems = std::map<std::string_view, HeaderItem>;

// The items the beams are rebuilt from; the header's other items are not looked at.
constexpr std::string_view kGeometryItems[] = {"ROTATION_AXIS",
                                               "OSCILLATION_RANGE",
                                               "STARTING_ANGLE",
                                               "STARTING_FRAME",
                                               "X-RAY_WAVELENGTH",
                                               "INCIDENT_BEAM_DIRECTION",
                                               "QX",
                                               "QY",
                                               "ORGX",
                                               "ORGY",
                                               "DETECTOR_DISTANCE",
                                               "DIRECTION_OF_DETECTOR_X-AXIS",
                                               "DIRECTION_OF_DETECTOR_Y-AXIS",
                                               "UNIT_CELL_A-AXIS",
                                               "UNIT_CELL_B-AXIS",
                                               "UNIT_CELL_C-AXIS"};

// Gathers the wanted items before any is interpreted, so their order in the header does not
// matter. An absent item is no fault here; item_numbers reports it when it is asked for.
bool collect_items(std::string_view header, HeaderItems& items, XdsFault& fault) {
    std::vector<XdsKeyword> keys;
    std::int64_t line_no = 0;
    for (std::size_t at = 0; at < header.size();) {
        std::size_t nl = header.find_first_of("\r\n", at);
        if (nl == std::string_view::npos) nl = header.size();
        const std::string_view line = header.substr(at, nl - at);
        // CR LF is stepped over as one line end, so it counts as one line. A last line without a
        // line end puts `at` past the size, which ends the loop.
        at = nl < header.size() && header[nl] == '\r' && nl + 1 < header.size() && header[nl + 1] == '\n' ? nl + 2
                                                                                                          : nl + 1;
        // Counted before the tests below, so that skipped lines still count in the line numbers of
        // the faults.
        ++line_no;
        if (line.empty() || line.front() != '!') continue;
        xds_header_keywords(line, keys);
        // A data set's own line of a scaled file (ISET=) is not the file's geometry.
        if (!keys.empty() && keys.front().name == "ISET") continue;
        for (const XdsKeyword& k : keys) {
            if (std::find(std::begin(kGeometryItems), std::end(kGeometryItems), k.name) == std::end(kGeometryItems))
                continue;
            // The first occurrence stays, and its line is the one later faults name. A repeat
            // passes only when its words are the same text: "90.0" after "90" counts as a
            // different value.
            auto [it, fresh] = items.try_emplace(k.name, HeaderItem{k.values, line_no});
            if (!fresh && it->second.values != k.values) {
                fault = {line_no, std::string(k.name) + "= is given twice with different values (also on line " +
                                      std::to_string(it->second.line) + ")"};
                return false;
            }
        }
    }
    return true;
}

// `n` numbers of one item, with the largest rounding among them.
bool item_numbers(const HeaderItems& items, std::string_view name, std::size_t n, double* v, double& rounding,
                  XdsFault& fault) {
    // `v` needs room for n numbers and may be partly written when this fails. Words beyond the
    // n-th are ignored. `rounding` is overwritten, not widened, so a caller that joins several
    // items takes the maximum itself.
    const auto it = items.find(name);
    if (it == items.end()) {
        fault = {0, "the header gives no " + std::string(name) + "=, which the beams are rebuilt from"};
        return false;
    }
    rounding = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double r = 0.0;
        // The count is tested before the word is indexed, so an item with too few words ends in
        // the fault below.
        if (it->second.values.size() < n || !read_number(it->second.values[i], v[i], r)) {
            fault = {it->second.line, std::string(name) + "= does not give " +
                                          (n == 1 ? std::string("a number") : std::to_string(n) + " numbers")};
            return false;
        }
        rounding = std::max(rounding, r);
    }
    return true;
}

// A unit vector from an item; the rounding as an angle (radians) it may be off by.
bool item_direction(const HeaderItems& items, std::string_view name, Vec3r& u, double& err, XdsFault& fault) {
    double r = 0.0;
    if (!item_numbers(items, name, 3, u.data(), r, fault)) return false;
    const double n = norm(u);
    if (!(n > 0.0)) {
        fault = {items.at(name).line, std::string(name) + "= is the zero vector"};
        return false;
    }
    u = scaled(u, 1.0 / n);
    // Each component may be off by r, so the vector's tip by at most sqrt(3) r, and dividing by
    // its length makes that an angle. "0.999 0.001 0.002" has r = 0.0005 and gives about 0.00087
    // rad. `err` only grows: one value covers all the directions read into it, and it has to start
    // at zero.
    err = std::max(err, std::sqrt(3.0) * r / n);
    return true;
}

// The scan, the wavelength and the incident beam.
bool read_scan(const HeaderItems& items, XdsGeometry& g, XdsFault& fault) {
    double r = 0.0;
    if (!item_direction(items, "ROTATION_AXIS", g.rotation_axis, g.direction_err, fault) ||
        !item_numbers(items, "OSCILLATION_RANGE", 1, &g.oscillation_range, r, fault))
        return false;
    g.oscillation_err = r;
    if (!item_numbers(items, "STARTING_ANGLE", 1, &g.starting_angle, g.angle_err, fault)) return false;
    // The starting frame's rounding goes to r and is not kept: the tolerance takes the frame
    // number as exact.
    if (!item_numbers(items, "STARTING_FRAME", 1, &g.starting_frame, r, fault) ||
        !item_numbers(items, "X-RAY_WAVELENGTH", 1, &g.wavelength, g.wave_err, fault) ||
        !item_direction(items, "INCIDENT_BEAM_DIRECTION", g.incident, g.direction_err, fault))
        return false;
    // xds_beam divides by the wavelength, so zero or a negative value has to stop here.
    if (!(g.wavelength > 0.0)) {
        fault = {items.at("X-RAY_WAVELENGTH").line, "X-RAY_WAVELENGTH= is not a positive number"};
        return false;
    }
    return true;
}

// The detector and the crystal's axes.
bool read_detector(const HeaderItems& items, XdsGeometry& g, XdsFault& fault) {
    double r = 0.0;
    if (!item_numbers(items, "QX", 1, &g.qx, r, fault) || !item_numbers(items, "QY", 1, &g.qy, r, fault) ||
        !item_numbers(items, "ORGX", 1, &g.orgx, g.origin_err, fault) ||
        !item_numbers(items, "ORGY", 1, &g.orgy, r, fault))
        return false;
    // One origin error serves both detector directions, so it is the larger of the two.
    g.origin_err = std::max(g.origin_err, r);
    if (!item_numbers(items, "DETECTOR_DISTANCE", 1, &g.distance, g.distance_err, fault) ||
        !item_direction(items, "DIRECTION_OF_DETECTOR_X-AXIS", g.ed1, g.direction_err, fault) ||
        !item_direction(items, "DIRECTION_OF_DETECTOR_Y-AXIS", g.ed2, g.direction_err, fault))
        return false;
    // The detector's axes at right angles within their decimals.
    if (std::fabs(dot(g.ed1, g.ed2)) > 2.0 * g.direction_err + 1e-9) {
        fault = {items.at("DIRECTION_OF_DETECTOR_Y-AXIS").line,
                 "DIRECTION_OF_DETECTOR_X-AXIS= and DIRECTION_OF_DETECTOR_Y-AXIS= are not at right angles"};
        return false;
    }
    g.ed3 = cross(g.ed1, g.ed2);
    // ED1 and ED2 are at right angles only within the limit above, so their cross product can be
    // slightly shorter than 1. Without this step the distance along ED3 would be scaled down.
    g.ed3 = scaled(g.ed3, 1.0 / norm(g.ed3));
    const char* names[3] = {"UNIT_CELL_A-AXIS", "UNIT_CELL_B-AXIS", "UNIT_CELL_C-AXIS"};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!item_numbers(items, names[i], 3, g.axes[i].data(), r, fault)) return false;
        g.axis_err = std::max(g.axis_err, r);
    }
    // a . (b x c) is the signed volume of the cell. It is negative for a left-handed set and zero
    // for axes in one plane, and both are refused.
    if (!(dot(g.axes[0], cross(g.axes[1], g.axes[2])) > 0.0)) {
        fault = {items.at(names[2]).line,
                 "UNIT_CELL_A-AXIS=, B-AXIS= and C-AXIS= do not form a right-handed set of axes"};
        return false;
    }
    return true;
}

}  // namespace

bool read_xds_geometry(std::string_view text, const XdsAsciiFile& file, XdsGeometry& g, XdsFault& fault) {
    // The error fields are built up by maxima, so values left from an earlier call would widen the
    // tolerances.
    g = XdsGeometry{};
    if (file.merged) {
        fault = {1, "a merged file (MERGE=TRUE): its records are no single measurements and have no beams"};
        return false;
    }
    if (file.segments > 1) {
        fault = {0, "the header describes a detector of " + std::to_string(file.segments) +
                        " segments (!SEGMENT= lines), whose geometry it does not give in one frame"};
        return false;
    }
    HeaderItems items;
    // The order matters: read_detector uses the direction error read_scan has begun. The first
    // failure ends the chain, and its fault is the one the caller sees. Only numbers are copied
    // into g, so it does not depend on `text` afterwards.
    return collect_items(text.substr(0, file.data_begin), items, fault) && read_scan(items, g, fault) &&
           read_detector(items, g, fault);
}

// Does no checks of its own: it relies on the unit directions and positive wavelength that
// read_xds_geometry ensures.
XdsBeam xds_beam(const XdsGeometry& g, const XdsSpot& spot, const XdsAllowance& allowance) {
    XdsBeam b;
    const double lambda = g.wavelength;
    // From pixels to mm from the origin: XD = 1100 with ORGX = 1000 and QX = 0.172 gives 17.2 mm.
    const double dx = (spot.at[0] - g.orgx) * g.qx, dy = (spot.at[1] - g.orgy) * g.qy;
    Vec3r d{};
    for (std::size_t j = 0; j < 3; ++j) d[j] = dx * g.ed1[j] + dy * g.ed2[j] + g.distance * g.ed3[j];
    const double dn = norm(d);
    // With STARTING_ANGLE 0, OSCILLATION_RANGE 0.5 and STARTING_FRAME 1, a spot at ZD = 10.0 has
    // phi = 0.5 x (10 - 1 + 1) = 5 degrees, and one at ZD = 0 has phi = 0.
    const double phi_deg = g.starting_angle + g.oscillation_range * (spot.at[2] - g.starting_frame + 1.0);
    const double phi = phi_deg * kRad;
    const double c = std::cos(phi), s = -std::sin(phi);  // the turn by -phi
    b.s0 = turned(scaled(g.incident, 1.0 / lambda), g.rotation_axis, c, s);
    // Both beams are turned back by the same angle, so their difference is the reciprocal vector
    // at phi = 0, the setting in which the header gives the real axes.
    b.s1 = turned(scaled(d, 1.0 / (dn * lambda)), g.rotation_axis, c, s);
    const Vec3r p = minus(b.s1, b.s0);
    const double pn = norm(p);
    // A real axis dotted with the reciprocal vector gives the index: a = (50, 0, 0) and p = (0.1,
    // 0, 0) give h = 5.
    for (std::size_t i = 0; i < 3; ++i) b.indices[i] = dot(g.axes[i], p);

    // Still in mm: a rounding of 0.05, an origin error of 0.005 and an allowance of 1 pixel at QX
    // = 0.172 give about 0.18 mm.
    const double ex = (spot.rounding[0] + g.origin_err + allowance.pixels) * g.qx;
    const double ey = (spot.rounding[1] + g.origin_err + allowance.pixels) * g.qy;
    const double ds1 = (ex + ey + g.distance_err + dn * g.direction_err) / (dn * lambda);
    const double ds0 = g.direction_err / lambda;
    // An error in the oscillation range adds up frame by frame: 0.00005 degrees becomes 0.05
    // degrees after 1000 frames.
    const double frames = std::fabs(spot.at[2] - g.starting_frame + 1.0);
    // The terms in the bracket are in degrees and are converted together. The last term is already
    // in radians, so it stays outside kRad.
    const double dphi = (std::fabs(g.oscillation_range) * (spot.rounding[2] + allowance.frames) + g.angle_err +
                         g.oscillation_err * frames) *
                            kRad +
                        g.direction_err * std::fabs(phi);
    const double da = std::sqrt(3.0) * g.axis_err;
    for (std::size_t i = 0; i < 3; ++i) {
        const double an = norm(g.axes[i]);
        // The errors are summed, not added in quadrature, which makes this a bound. It grows with
        // the axis length: a shift of 0.001 in p moves the index along a 100 angstrom axis by 0.1.
        b.tolerance[i] = an * (ds1 + ds0 + pn * dphi + pn * g.wave_err / lambda) + da * pn + 1e-9;
    }
    return b;
}

std::string xds_mismatch_text(const XdsBeamFault& f, XdsKind kind) {
    char buf[320];
    // snprintf writes no more than the buffer holds, so very large numbers shorten the message
    // instead of overrunning it.
    std::snprintf(buf, sizeof buf,
                  "reflection %d %d %d: its spot (%s) and the header's geometry give the indices %.3f %.3f %.3f, "
                  "off by more than the %.3f %.3f %.3f the positions' precision allows",
                  f.IH[0], f.IH[1], f.IH[2], kind == XdsKind::Integrate ? "XCAL YCAL ZCAL" : "XD YD ZD",
                  f.beam.indices[0], f.beam.indices[1], f.beam.indices[2], f.beam.tolerance[0], f.beam.tolerance[1],
                  f.beam.tolerance[2]);
    return std::string(buf) + "; check that the header is this file's own (the detector, the scan and the cell's axes)";
}

// Stops at the first record that fails, and `out` then still holds the beams of the records before
// it, so it is of use only when this returns true. A file without records succeeds with no beams
// and a noise of 0.
bool xds_measured_beams(std::string_view text, const XdsAsciiFile& file, const BeamFrame& frame, XdsMeasured& out,
                        XdsFault& fault, const XdsAllowance& allowance) {
    out = XdsMeasured{};
    XdsGeometry g;
    if (!read_xds_geometry(text, file, g, fault)) return false;
    const XdsColumns& c = file.columns;
    // Columns count from 1 and 0 means not named, so this has to be settled before 1 is subtracted
    // to index the words.
    if (c.x == 0 || c.y == 0 || c.z == 0) {
        fault = {0, file.kind == XdsKind::Integrate
                        ? "the header's item list names no XCAL, YCAL and ZCAL: the spots' positions are unknown"
                        : "the header gives no ITEM_XD=, ITEM_YD= and ITEM_ZD=: the spots' positions are unknown"};
        return false;
    }
    const int cols[3] = {c.x, c.y, c.z};
    std::vector<std::string_view> words;
    out.beams.reserve(file.records.size());
    for (const XdsRecord& r : file.records) {
        // A record keeps only the place of its line, so the position is read again from the text.
        // `text` has to be the one `file` was read from.
        xds_words(text.substr(r.begin, r.end - r.begin), words);
        XdsSpot spot;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t col = static_cast<std::size_t>(cols[i] - 1);
            if (col >= words.size() || !read_number(words[col], spot.at[i], spot.rounding[i])) {
                fault = {r.line, std::string("the spot's position ") + "XYZ"[i] +
                                     (file.kind == XdsKind::Integrate ? "CAL" : "D") + " is missing or not a number"};
                return false;
            }
        }
        const XdsBeam b = xds_beam(g, spot, allowance);
        for (std::size_t i = 0; i < 3; ++i)
            if (!(std::fabs(b.indices[i] - r.IH[i]) <= b.tolerance[i])) {
                fault = {r.line, xds_mismatch_text({r.line, r.IH, b}, file.kind)};
                return false;
            }
        // Into the frame of the run's cell through the reciprocal axes: v = sum (v.a_i) a*_i.
        MeasuredBeams m;
        // The dot products with the header's real axes are the beam's coordinates, and the frame's
        // reciprocal axes rebuild the vector from them. Each beam is then brought to unit length
        // by itself, since its length can change a little where the two cells differ.
        for (const auto& [from, to] : {std::pair{&b.s0, &m.s0}, std::pair{&b.s1, &m.s1}}) {
            Vec3r v{};
            for (std::size_t i = 0; i < 3; ++i) {
                const double ci = dot(*from, g.axes[i]);
                for (std::size_t j = 0; j < 3; ++j) v[j] += ci * frame.reciprocal_axes()[i][j];
            }
            *to = scaled(v, 1.0 / norm(v));
        }
        out.beams.push_back(m);
        // Only the rounding of the scan position counts here, not the allowance: 0.5 degrees per
        // frame and a rounding of 0.05 frames give 0.025 degrees, about 0.00044 rad, plus the
        // direction error.
        out.noise = std::max(out.noise, std::fabs(g.oscillation_range) * spot.rounding[2] * kRad + g.direction_err);
    }
    return true;
}

}  // namespace zen
