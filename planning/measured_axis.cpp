#include "planning/measured_axis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "planning/directions.hpp"
#include "restriction/beams.hpp"
#include "restriction/records.hpp"

namespace zen::plan {

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

double dotd(const Vec3d& x, const Vec3d& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
Vec3d crossd(const Vec3d& x, const Vec3d& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
Vec3d unit(const Vec3d& x) {
    const double n = std::sqrt(dotd(x, x));
    return {x[0] / n, x[1] / n, x[2] / n};
}
double angle_deg(const Vec3d& x, const Vec3d& y) {
    return std::atan2(std::sqrt(dotd(crossd(x, y), crossd(x, y))), dotd(x, y)) * kDeg;
}

using Sym3 = std::array<double, 9>;  // row order, symmetric

void add_outer(Sym3& s, const Vec3d& p) {
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) s[i * 3 + j] += p[i] * p[j];
}

// The eigenvector of the smallest eigenvalue of a symmetric 3x3 matrix, by Jacobi
// rotations (exact to rounding for every matrix, also with repeated eigenvalues).
Vec3d smallest_eigenvector(Sym3 a) {
    Sym3 v{1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
        if (off < 1e-300) break;
        for (std::size_t p = 0; p < 2; ++p)
            for (std::size_t q = p + 1; q < 3; ++q) {
                const double apq = a[p * 3 + q];
                if (apq == 0.0) continue;
                const double theta = (a[q * 3 + q] - a[p * 3 + p]) / (2.0 * apq);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < 3; ++k) {  // A <- A J, then J^T A
                    const double akp = a[k * 3 + p], akq = a[k * 3 + q];
                    a[k * 3 + p] = c * akp - s * akq;
                    a[k * 3 + q] = s * akp + c * akq;
                }
                for (std::size_t k = 0; k < 3; ++k) {
                    const double apk = a[p * 3 + k], aqk = a[q * 3 + k];
                    a[p * 3 + k] = c * apk - s * aqk;
                    a[q * 3 + k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < 3; ++k) {
                    const double vkp = v[k * 3 + p], vkq = v[k * 3 + q];
                    v[k * 3 + p] = c * vkp - s * vkq;
                    v[k * 3 + q] = s * vkp + c * vkq;
                }
            }
    }
    std::size_t m = 0;
    for (std::size_t i = 1; i < 3; ++i)
        if (a[i * 3 + i] < a[m * 3 + m]) m = i;
    return unit({v[0 * 3 + m], v[1 * 3 + m], v[2 * 3 + m]});
}

// The normal of the plane through the origin that the beams with |p . r| < tol lie
// closest to (least squares); r itself when none do.
Vec3d refit(const std::vector<Vec3d>& points, const std::vector<std::size_t>& which, const Vec3d& r, double tol) {
    Sym3 s{};
    std::size_t n = 0;
    for (const std::size_t i : which)
        if (std::fabs(dotd(points[i], r)) < tol) {
            add_outer(s, points[i]);
            ++n;
        }
    return n >= 3 ? smallest_eigenvector(s) : r;
}

// A few least-squares fits, each on the beams within `band` of the last plane.
Vec3d polish(const std::vector<Vec3d>& points, const std::vector<std::size_t>& which, Vec3d r, double band);
constexpr double kSameScan = 0.05234;  // sin 3 degrees: normals this close are one scan

Vec3d polish(const std::vector<Vec3d>& points, const std::vector<std::size_t>& which, Vec3d r, double band) {
    for (int i = 0; i < 6; ++i) r = refit(points, which, r, band);
    return r;
}

}  // namespace

AxisFit fit_load_axis(const std::vector<Vec3d>& incident, double noise) {
    // A beam on a scan's circle lies within four times its own error of the plane: a
    // band this narrow holds a short arc to its one plane (a wider one lets planes
    // tilted about the arc's middle hold it too). Candidates from two beams 3 degrees
    // apart are off by up to 2 noise / sin 3 degrees, so they are scored in a band
    // three times wider, then refined in the narrow one.
    const double on_circle = std::max(4.0 * noise, 2e-5);
    const double on_candidate = 3.0 * on_circle;
    const std::size_t total = incident.size();
    if (total < 3) throw PlanError("too few records to find the load axis (" + std::to_string(total) + ")");
    Vec3d mean{};
    for (const Vec3d& p : incident)
        for (std::size_t j = 0; j < 3; ++j) mean[j] += p[j];
    if (!(std::sqrt(dotd(mean, mean)) > 1e-6 * static_cast<double>(total)))
        throw PlanError("the incident beams do not point to one axis (they have no mean direction)");
    mean = unit(mean);

    // A sample, evenly through the file, in which the circles are searched for.
    constexpr std::size_t kSample = 4096;
    const std::size_t stride = std::max<std::size_t>(1, total / kSample);
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < total; i += stride) rest.push_back(i);
    const std::size_t sample = rest.size();
    const std::size_t least = std::max<std::size_t>(8, sample / 100);

    std::mt19937_64 random(19);  // fixed: the same file gives the same answer
    std::vector<Vec3d> normals;
    std::vector<std::size_t> all(total);
    for (std::size_t i = 0; i < total; ++i) all[i] = i;
    while (rest.size() >= least && normals.size() < 24) {
        std::size_t best = 0;
        Vec3d best_r{};
        std::uniform_int_distribution<std::size_t> pick(0, rest.size() - 1);
        for (int trial = 0, tried = 0; trial < 300 && tried < 3000; ++tried) {
            const Vec3d& p = incident[rest[pick(random)]];
            const Vec3d& q = incident[rest[pick(random)]];
            const Vec3d r = crossd(p, q);
            // Two beams closer than 3 degrees give a circle too uncertain to count on.
            if (dotd(r, r) < kSameScan * kSameScan) continue;
            ++trial;
            const Vec3d ru = unit(r);
            std::size_t count = 0;
            for (const std::size_t i : rest)
                if (std::fabs(dotd(incident[i], ru)) < on_candidate) ++count;
            if (count > best) {
                best = count;
                best_r = ru;
            }
        }
        if (best < least) break;
        // Refined on the beams within 1e-3 alone: a looser band would take in beams of
        // another scan where the circles cross, and tilt the plane.
        const Vec3d r = polish(incident, rest, best_r, on_circle);
        std::vector<std::size_t> left;
        std::size_t on = 0;
        for (const std::size_t i : rest) {
            if (std::fabs(dotd(incident[i], r)) < on_circle)
                ++on;
            else
                left.push_back(i);
        }
        if (on < least) break;
        rest.swap(left);
        // The plane fitted to every beam of the file on it.
        normals.push_back(polish(incident, all, r, on_circle));
    }

    // Circles this close are one scan (the same circle met twice, or scans not turned
    // far enough apart to cross sharply).
    std::vector<Vec3d> scans;
    for (const Vec3d& r : normals) {
        bool same = false;
        for (const Vec3d& s : scans) {
            const Vec3d c = crossd(r, s);
            if (dotd(c, c) < kSameScan * kSameScan) same = true;
        }
        if (!same) scans.push_back(r);
    }

    AxisFit fit;
    fit.scans = static_cast<int>(scans.size());
    if (scans.size() >= 2) {
        Sym3 s{};
        for (const Vec3d& r : scans) add_outer(s, r);
        fit.n = smallest_eigenvector(s);
    } else if (scans.size() == 1) {
        // The middle of the arc that the beams on the circle cover, measured from the
        // mean beam's projection into the circle's plane (the arc spans less than 180
        // degrees when the beams point to one axis).
        const Vec3d& r = scans[0];
        const double mr = dotd(mean, r);
        const Vec3d e1 = unit({mean[0] - mr * r[0], mean[1] - mr * r[1], mean[2] - mr * r[2]});
        const Vec3d e2 = crossd(r, e1);
        double lo = 0.0, hi = 0.0;
        for (const Vec3d& p : incident) {
            if (std::fabs(dotd(p, r)) >= on_circle) continue;
            const double t = std::atan2(dotd(p, e2), dotd(p, e1));
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        const double mid = 0.5 * (lo + hi);
        for (std::size_t j = 0; j < 3; ++j) fit.n[j] = std::cos(mid) * e1[j] + std::sin(mid) * e2[j];
    } else {
        fit.n = mean;
    }
    if (dotd(fit.n, mean) < 0.0)
        for (double& x : fit.n) x = -x;
    return fit;
}

namespace {

Vec3d largest_one(const Vec3d& v) {
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    return {v[0] / m, v[1] / m, v[2] / m};
}

}  // namespace

MeasuredAxis measured_axis(const std::array<float, 6>& cell, float wave, const std::string& path,
                           const RecordPlace* place) {
    RecordFile f;
    const std::string name = place != nullptr ? place->name : path;
    const std::int64_t offset = place != nullptr ? place->line_offset : 0;
    if (f.open(path, OpenMode::Existing) != 0) throw PlanError("cannot open input file " + name);
    const auto at = [&](std::int64_t line) { return std::to_string(line + offset); };
    const BeamFrame frame(cell, wave);
    std::vector<Vec3d> incident, diffracted;
    ReflectionRecord rec;
    RecordValues v;
    for (std::int64_t line = 1;; ++line) {
        std::string_view text;
        const int s = f.next_record(text);
        if (s == kReadEnd) break;
        if (s == kReadOk && !read_plain_fsquared(text, v)) {
            if (parse_reflection(text, kTypeFSquared, rec) != kReadOk)
                throw PlanError("error reading " + name + " at line " + at(line), kPlanReadFailed);
            v.IH = rec.IH;
            v.rest = trim_right(rec.RESTLINE);
        } else if (s != kReadOk) {
            throw PlanError("error reading " + name + " at line " + at(line), kPlanReadFailed);
        }
        if (v.IH[0] == 0 && v.IH[1] == 0 && v.IH[2] == 0) break;
        const auto u = read_cosines(v.rest);
        if (!u) throw PlanError(name + ":" + at(line) + ": " + no_cosines_text(v.IH));
        const MeasuredBeams b = frame.beams(*u);
        if (const BeamMismatch m = frame.check(v.IH, b); !m.fits)
            throw PlanError(name + ":" + at(line) + ": " + mismatch_text(v.IH, m));
        incident.push_back(unit(b.s0));
        diffracted.push_back(unit(b.s1));
    }
    if (incident.empty()) throw PlanError(name + " holds no reflection records");
    const AxisFit fit = fit_load_axis(incident, 0.5 * frame.tolerance());
    MeasuredAxis a;
    a.records = static_cast<std::int64_t>(incident.size());
    a.scans = fit.scans;
    for (const Vec3d& p : incident) a.incident_max_deg = std::max(a.incident_max_deg, angle_deg(fit.n, p));
    for (const Vec3d& p : diffracted) a.diffracted_max_deg = std::max(a.diffracted_max_deg, angle_deg(fit.n, p));
    if (a.incident_max_deg > 90.0) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "the incident beams do not point to one axis: they lie up to %.1f degrees from the best axis "
                      "(more than 90)",
                      a.incident_max_deg);
        throw PlanError(buf);
    }
    // [uvw] with n = u a + v b + w c: u = n . a*; the plane normal (hkl) = n . a.
    Vec3d uvw{}, hkl{};
    for (std::size_t i = 0; i < 3; ++i) {
        uvw[i] = dotd(fit.n, frame.reciprocal_axes()[i]);
        hkl[i] = dotd(fit.n, frame.direct_axes()[i]);
    }
    a.uvw = largest_one(uvw);
    a.hkl = largest_one(hkl);
    // The nearest axes in the planner's frame: the same direction u a + v b + w c.
    const Frame pf(cell);
    Vec3d d{};
    for (std::size_t j = 0; j < 3; ++j) d[j] = uvw[0] * pf.a[j] + uvw[1] * pf.b[j] + uvw[2] * pf.c[j];
    const NearestAxes nearest(cell, kNearestBound);
    a.uvw_nearest = nearest.direct(d);
    a.hkl_nearest = nearest.reciprocal(d);
    return a;
}

namespace {

std::string num(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
std::string fixed(double v, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    return s == "-0." + std::string(static_cast<std::size_t>(decimals), '0') ? s.substr(1) : s;
}
// Appends: GCC 12 warns (-Wrestrict) on "[" + std::string.
std::string json_vector(const Vec3d& v) {
    std::string out = "[";
    out += num(v[0]);
    out += ", ";
    out += num(v[1]);
    out += ", ";
    out += num(v[2]);
    return out += "]";
}
std::string json_indices(const Axis& a) {
    std::string out = "[";
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<long>(a.v[i]));
    }
    return out + "]";
}
std::string text_vector(const Vec3d& v, char open, char close) {
    std::string out(1, open);
    out += fixed(v[0], 4);
    out += ' ';
    out += fixed(v[1], 4);
    out += ' ';
    out += fixed(v[2], 4);
    return out += close;
}

}  // namespace

std::string format_measured_axis(const MeasuredAxis& a, Format f) {
    if (f == Format::Json) {
        return "{\"uvw\": " + json_vector(a.uvw) + ", \"hkl\": " + json_vector(a.hkl) +
               ", \"uvw_nearest\": " + json_indices(a.uvw_nearest.axis) +
               ", \"hkl_nearest\": " + json_indices(a.hkl_nearest.axis) +
               ", \"uvw_deviation_deg\": " + num(a.uvw_nearest.angle) +
               ", \"hkl_deviation_deg\": " + num(a.hkl_nearest.angle) +
               ", \"incident_max_deg\": " + num(a.incident_max_deg) +
               ", \"diffracted_max_deg\": " + num(a.diffracted_max_deg) + "}\n";
    }
    std::string out = "Load axis from " + std::to_string(a.records) + " records (" +
                      (a.scans == 0 ? std::string("no scan circle found: the mean incident beam")
                                    : std::to_string(a.scans) + (a.scans == 1 ? " scan" : " scans")) +
                      "), from the source-side anvil to the detector-side anvil\n";
    out += "  direction  " + text_vector(a.uvw, '[', ']') + "  normal of " + text_vector(a.hkl, '(', ')') + "\n";
    out += "  nearest    " + index_text(a.uvw_nearest.axis) + " " + fixed(a.uvw_nearest.angle, 2) + " degrees away, " +
           index_text(a.hkl_nearest.axis) + " " + fixed(a.hkl_nearest.angle, 2) + " degrees away\n";
    out += "  incident beams within " + fixed(a.incident_max_deg, 2) +
           " degrees of the axis, diffracted beams within " + fixed(a.diffracted_max_deg, 2) + " degrees\n";
    return out;
}

}  // namespace zen::plan
