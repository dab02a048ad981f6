// The load axis fitted to the incident beams (a great circle per scan, crossed), the
// loadings of one file told apart, and the report of each axis.
#include "planning/measured_axis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

#include "cell/beams.hpp"
#include "cell/run_axes.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "planning/directions.hpp"
#include "restriction/records.hpp"
#include "state/angles.hpp"

namespace zen::plan {

namespace {

double dotd(const Vec3d& x, const Vec3d& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
Vec3d crossd(const Vec3d& x, const Vec3d& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
Vec3d unit(const Vec3d& x) {
    const double n = std::sqrt(dotd(x, x));
    return {x[0] / n, x[1] / n, x[2] / n};
}
double angle_deg(const Vec3d& x, const Vec3d& y) {
    return std::atan2(std::sqrt(dotd(crossd(x, y), crossd(x, y))), dotd(x, y)) * kDegreesPerRadian;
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

namespace {

// The scan circles of a file: every circle found, those that are one scan merged.
struct CircleSearch {
    std::vector<Vec3d> normals;  // every circle found, in the order found
    std::vector<Vec3d> scans;    // circles more than 3 degrees apart
    Vec3d mean{};                // the incident beams' mean direction, unit
    double on_circle = 0.0;      // the band |p . r| within which a beam lies on a circle
};

// The incident beams' mean direction, unit; refused when there are too few beams or
// they point to no one axis.
Vec3d mean_direction(const std::vector<Vec3d>& incident) {
    const std::size_t total = incident.size();
    if (total < 3) throw PlanError("too few records to find the load axis (" + std::to_string(total) + ")");
    Vec3d mean{};
    for (const Vec3d& p : incident)
        for (std::size_t j = 0; j < 3; ++j) mean[j] += p[j];
    if (!(std::sqrt(dotd(mean, mean)) > 1e-6 * static_cast<double>(total)))
        throw PlanError("the incident beams do not point to one axis (they have no mean direction)");
    return unit(mean);
}

// The best of up to 300 candidate circles, each through two beams of `rest` drawn at
// random (at least 3 degrees apart), scored by the beams of `rest` within
// `on_candidate` of its plane: its unit normal, and that count in `best`.
Vec3d best_candidate(const std::vector<Vec3d>& incident, const std::vector<std::size_t>& rest, std::mt19937_64& random,
                     double on_candidate, std::size_t& best) {
    best = 0;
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
    return best_r;
}

// Circles this close are one scan (the same circle met twice, or scans not turned
// far enough apart to cross sharply): the first of each, in the order found.
std::vector<Vec3d> distinct_scans(const std::vector<Vec3d>& normals) {
    std::vector<Vec3d> scans;
    for (const Vec3d& r : normals) {
        bool same = false;
        for (const Vec3d& s : scans) {
            const Vec3d c = crossd(r, s);
            if (dotd(c, c) < kSameScan * kSameScan) same = true;
        }
        if (!same) scans.push_back(r);
    }
    return scans;
}

CircleSearch search_circles(const std::vector<Vec3d>& incident, double noise) {
    // A beam on a scan's circle lies within four times its own error of the plane: a
    // band this narrow holds a short arc to its one plane (a wider one lets planes
    // tilted about the arc's middle hold it too). Candidates from two beams 3 degrees
    // apart are off by up to 2 noise / sin 3 degrees, so they are scored in a band
    // three times wider, then refined in the narrow one.
    const double on_circle = std::max(4.0 * noise, 2e-5);
    const double on_candidate = 3.0 * on_circle;
    const Vec3d mean = mean_direction(incident);
    const std::size_t total = incident.size();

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
        const Vec3d best_r = best_candidate(incident, rest, random, on_candidate, best);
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

    CircleSearch out;
    out.mean = mean;
    out.on_circle = on_circle;
    out.scans = distinct_scans(normals);
    out.normals = std::move(normals);
    return out;
}

// The axis the scans cross at, of the beams `which` (all when null) with mean
// direction `mean`: the common line of two or more circles, else the middle of one
// circle's arc, else the mean beam; in the sense of the mean beam.
Vec3d axis_of_scans(const std::vector<Vec3d>& scans, const std::vector<Vec3d>& incident,
                    const std::vector<std::size_t>* which, const Vec3d& mean, double on_circle) {
    Vec3d n{};
    if (scans.size() >= 2) {
        Sym3 s{};
        for (const Vec3d& r : scans) add_outer(s, r);
        n = smallest_eigenvector(s);
    } else if (scans.size() == 1) {
        // The middle of the arc that the beams on the circle cover, measured from the
        // mean beam's projection into the circle's plane (the arc spans less than 180
        // degrees when the beams point to one axis).
        const Vec3d& r = scans[0];
        const double mr = dotd(mean, r);
        const Vec3d e1 = unit({mean[0] - mr * r[0], mean[1] - mr * r[1], mean[2] - mr * r[2]});
        const Vec3d e2 = crossd(r, e1);
        double lo = 0.0, hi = 0.0;
        const auto take = [&](const Vec3d& p) {
            if (std::fabs(dotd(p, r)) >= on_circle) return;
            const double t = std::atan2(dotd(p, e2), dotd(p, e1));
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        };
        if (which == nullptr)
            for (const Vec3d& p : incident) take(p);
        else
            for (const std::size_t i : *which) take(incident[i]);
        const double mid = 0.5 * (lo + hi);
        for (std::size_t j = 0; j < 3; ++j) n[j] = std::cos(mid) * e1[j] + std::sin(mid) * e2[j];
    } else {
        n = mean;
    }
    if (dotd(n, mean) < 0.0)
        for (double& x : n) x = -x;
    return n;
}

}  // namespace

AxisFit fit_load_axis(const std::vector<Vec3d>& incident, double noise) {
    const CircleSearch c = search_circles(incident, noise);
    AxisFit fit;
    fit.scans = static_cast<int>(c.scans.size());
    fit.n = axis_of_scans(c.scans, incident, nullptr, c.mean, c.on_circle);
    return fit;
}

namespace {

Vec3d largest_one(const Vec3d& v) {
    const double m = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    return {v[0] / m, v[1] / m, v[2] / m};
}

}  // namespace

void visit_measured_records(const BeamFrame& frame, const std::string& path, const RecordPlace* place,
                            const std::function<void(const RecordValues&, const MeasuredBeams&)>& visit) {
    RecordFile f;
    const std::string name = place != nullptr ? place->name : path;
    const std::int64_t offset = place != nullptr ? place->line_offset : 0;
    if (f.open(path, OpenMode::Existing) != 0) throw PlanError("cannot open input file " + name);
    const auto at = [&](std::int64_t line) { return std::to_string(line + offset); };
    ReflectionRecord rec;
    RecordValues v;
    std::int64_t records = 0;
    for (std::int64_t line = 1;; ++line) {
        std::string_view text;
        const int s = f.next_record(text);
        if (s == kReadEnd) break;
        if (s == kReadOk && !read_plain_fsquared(text, v)) {
            if (parse_reflection(text, kTypeFSquared, rec) != kReadOk)
                throw PlanError("error reading " + name + " at line " + at(line), kPlanReadFailed);
            v.IH = rec.IH;
            v.FSQ = rec.FSQ;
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
        visit(v, b);
        ++records;
    }
    if (records == 0) throw PlanError(name + " holds no reflection records");
}

namespace {

// Every record's beams, checked, with its batch number where it has one.
struct FileBeams {
    std::vector<Vec3d> incident, diffracted;
    std::vector<std::int64_t> batch;
    bool all_batched = true;  // every record has a batch number
    double noise = 0.0;
};

FileBeams read_beams(const BeamFrame& frame, const std::string& path, const RecordPlace* place) {
    FileBeams out;
    visit_measured_records(frame, path, place, [&out](const RecordValues& v, const MeasuredBeams& b) {
        out.incident.push_back(unit(b.s0));
        out.diffracted.push_back(unit(b.s1));
        const std::optional<std::int64_t> batch = record_batch(v.rest);
        out.all_batched = out.all_batched && batch.has_value();
        out.batch.push_back(batch.value_or(0));
    });
    out.noise = 0.5 * frame.tolerance();
    return out;
}

// The axis n described: its indices, the nearest small-index axes and the largest
// angles to the beams `which` (all when null).
MeasuredAxis describe_axis(const std::array<float, 6>& cell, const BeamFrame& frame, const FileBeams& fb,
                           const std::vector<std::size_t>* which, const Vec3d& n, int scans) {
    MeasuredAxis a;
    a.scans = scans;
    const auto take = [&](std::size_t i) {
        a.incident_max_deg = std::max(a.incident_max_deg, angle_deg(n, fb.incident[i]));
        a.diffracted_max_deg = std::max(a.diffracted_max_deg, angle_deg(n, fb.diffracted[i]));
    };
    if (which == nullptr) {
        a.records = static_cast<std::int64_t>(fb.incident.size());
        for (std::size_t i = 0; i < fb.incident.size(); ++i) take(i);
    } else {
        a.records = static_cast<std::int64_t>(which->size());
        for (const std::size_t i : *which) take(i);
    }
    // [uvw] with n = u a + v b + w c: u = n . a*; the plane normal (hkl) = n . a.
    Vec3d uvw{}, hkl{};
    for (std::size_t i = 0; i < 3; ++i) {
        uvw[i] = dotd(n, frame.reciprocal_axes()[i]);
        hkl[i] = dotd(n, frame.direct_axes()[i]);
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

std::string degrees_text(double deg) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", deg);
    return buf;
}

// The refusal of beams that lie more than 90 degrees from the axis found: of the
// file (`loading` empty) or of one of its loadings.
void check_spread(const MeasuredAxis& a, const std::string& loading) {
    for (const auto& [deg, which] : {std::pair{a.incident_max_deg, "incident"}, {a.diffracted_max_deg, "diffracted"}}) {
        if (deg <= 90.0) continue;
        if (loading.empty())
            throw PlanError(std::string("the ") + which + " beams do not point to one axis: they lie up to " +
                            degrees_text(deg) + " degrees from the best axis (more than 90)");
        throw PlanError("the beams fit no small set of axes: the " + std::string(which) + " beams of " + loading +
                        " lie up to " + degrees_text(deg) + " degrees from its axis (more than 90)");
    }
}

constexpr double kThrough = 0.01745;  // sin 1 degree: a circle this close to an axis passes through it

// A loading while the circles are grouped: its scans and its axis.
struct Group {
    std::vector<Vec3d> scans;
    Vec3d n{};
};

// Whether every beam of `which` lies within 90 degrees of n, both incident and
// diffracted, allowing a few beams of other loadings that lie on the circles where
// they cross (1 in 200).
bool within_hemisphere(const FileBeams& fb, const std::vector<std::size_t>& which, const Vec3d& n, double& widest) {
    std::size_t beyond = 0;
    widest = 0.0;
    for (const std::size_t i : which) {
        if (dotd(fb.incident[i], n) <= 0.0 || dotd(fb.diffracted[i], n) <= 0.0)
            ++beyond;
        else
            widest = std::max(widest, angle_deg(n, fb.incident[i]));
    }
    return beyond * 200 <= which.size();
}

// The circles grouped by the axes they cross at, greedily: the axis through most
// circles (then the one whose beams lie closest to it) first.
std::vector<Group> group_circles(const FileBeams& fb, const std::vector<Vec3d>& scans, double on_circle) {
    std::vector<std::vector<std::size_t>> members(scans.size());
    for (std::size_t i = 0; i < fb.incident.size(); ++i)
        for (std::size_t k = 0; k < scans.size(); ++k)
            if (std::fabs(dotd(fb.incident[i], scans[k])) < on_circle) members[k].push_back(i);
    std::vector<std::size_t> remaining(scans.size());
    for (std::size_t k = 0; k < scans.size(); ++k) remaining[k] = k;
    std::vector<Group> groups;
    while (remaining.size() >= 2) {
        std::vector<std::size_t> best_joined;
        Vec3d best_n{};
        double best_widest = 0.0;
        for (std::size_t x = 0; x < remaining.size(); ++x)
            for (std::size_t y = x + 1; y < remaining.size(); ++y) {
                Vec3d n = unit(crossd(scans[remaining[x]], scans[remaining[y]]));
                double toward = 0.0;
                for (const std::size_t k : {remaining[x], remaining[y]})
                    for (const std::size_t i : members[k]) toward += dotd(fb.incident[i], n);
                if (toward < 0.0)
                    for (double& c : n) c = -c;
                std::vector<std::size_t> joined, beams;
                for (const std::size_t k : remaining)
                    if (std::fabs(dotd(scans[k], n)) < kThrough) {
                        joined.push_back(k);
                        beams.insert(beams.end(), members[k].begin(), members[k].end());
                    }
                double widest = 0.0;
                if (!within_hemisphere(fb, beams, n, widest)) continue;
                if (joined.size() > best_joined.size() ||
                    (joined.size() == best_joined.size() && widest < best_widest)) {
                    best_joined = joined;
                    best_n = n;
                    best_widest = widest;
                }
            }
        if (best_joined.empty()) break;
        Group g;
        for (const std::size_t k : best_joined) g.scans.push_back(scans[k]);
        g.n = best_n;
        groups.push_back(std::move(g));
        std::erase_if(remaining, [&](std::size_t k) {
            return std::find(best_joined.begin(), best_joined.end(), k) != best_joined.end();
        });
    }
    for (const std::size_t k : remaining) groups.push_back(Group{{scans[k]}, {}});
    return groups;
}

// The loading of every record: of the circle it lies on (of the loading whose axis
// lies nearest where circles of several hold it); a record on none takes the loading
// of the record before it (runs are stretches of the file), or after it at the start.
std::vector<int> assign_records(const FileBeams& fb, const std::vector<Group>& groups, double on_circle) {
    const std::size_t total = fb.incident.size();
    std::vector<int> of(total, -1);
    for (std::size_t i = 0; i < total; ++i) {
        double nearest = -2.0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const bool on = std::any_of(groups[g].scans.begin(), groups[g].scans.end(),
                                        [&](const Vec3d& r) { return std::fabs(dotd(fb.incident[i], r)) < on_circle; });
            const double c = dotd(fb.incident[i], groups[g].n);
            if (on && c > nearest) {
                nearest = c;
                of[i] = static_cast<int>(g);
            }
        }
    }
    int last = -1;
    for (std::size_t i = 0; i < total; ++i) {
        if (of[i] >= 0)
            last = of[i];
        else
            of[i] = last;
    }
    int next = -1;
    for (std::size_t i = total; i-- > 0;) {
        if (of[i] >= 0)
            next = of[i];
        else
            of[i] = next;
    }
    return of;
}

// Where every batch's records (on circles) lie on one loading's circles, all 1 in
// 200 apart, the batches decide: every record goes to its batch's loading.
bool assign_by_batch(const FileBeams& fb, std::vector<int>& of, std::size_t groups) {
    if (!fb.all_batched) return false;
    std::map<std::int64_t, std::vector<std::int64_t>> tally;
    for (std::size_t i = 0; i < of.size(); ++i) {
        auto& t = tally[fb.batch[i]];
        t.resize(groups);
        if (of[i] >= 0) ++t[static_cast<std::size_t>(of[i])];
    }
    if (tally.size() < 2) return false;
    std::map<std::int64_t, int> loading;
    for (const auto& [batch, t] : tally) {
        const auto top = std::max_element(t.begin(), t.end());
        std::int64_t sum = 0;
        for (const std::int64_t c : t) sum += c;
        if (sum == 0 || (sum - *top) * 200 > sum) return false;
        loading[batch] = static_cast<int>(top - t.begin());
    }
    for (std::size_t i = 0; i < of.size(); ++i) of[i] = loading[fb.batch[i]];
    return true;
}

std::vector<RecordRange> ranges_of(const std::vector<std::size_t>& which) {
    std::vector<RecordRange> out;
    for (const std::size_t i : which) {
        const auto number = static_cast<std::int64_t>(i) + 1;
        if (!out.empty() && out.back().last + 1 == number)
            out.back().last = number;
        else
            out.push_back({number, number});
    }
    return out;
}

std::vector<std::int64_t> batches_of(const FileBeams& fb, const std::vector<std::size_t>& which) {
    std::vector<std::int64_t> out;
    if (!fb.all_batched) return out;
    for (const std::size_t i : which) out.push_back(fb.batch[i]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string ranges_text(const std::vector<RecordRange>& r) {
    std::string out;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(r[i].first);
        if (r[i].last != r[i].first) {
            out += '-';
            out += std::to_string(r[i].last);
        }
    }
    return out;
}

std::vector<RecordRange> batch_ranges(const std::vector<std::int64_t>& batches) {
    std::vector<RecordRange> out;
    for (const std::int64_t b : batches) {
        if (!out.empty() && out.back().last + 1 == b)
            out.back().last = b;
        else
            out.push_back({b, b});
    }
    return out;
}

double crossing_deg(const std::vector<Vec3d>& scans, const Vec3d& n) {
    if (scans.size() < 2) return 0.0;
    double widest = 0.0;
    for (const Vec3d& r : scans)
        widest = std::max(widest, std::asin(std::min(1.0, std::fabs(dotd(r, n)))) * kDegreesPerRadian);
    return widest;
}

std::int64_t count_on(const FileBeams& fb, const std::vector<std::size_t>& which, const std::vector<Vec3d>& scans,
                      double on_circle) {
    std::int64_t on = 0;
    for (const std::size_t i : which)
        if (std::any_of(scans.begin(), scans.end(),
                        [&](const Vec3d& r) { return std::fabs(dotd(fb.incident[i], r)) < on_circle; }))
            ++on;
    return on;
}

// Beams of a rotation measurement lie on its scans' circles: a file of 100 records or
// more of which fewer than half do is refused.
void check_on_circles(const FileBeams& fb, const CircleSearch& cs) {
    const std::size_t total = fb.incident.size();
    std::size_t covered = 0;
    for (const Vec3d& p : fb.incident)
        if (std::any_of(cs.normals.begin(), cs.normals.end(),
                        [&](const Vec3d& r) { return std::fabs(dotd(p, r)) < cs.on_circle; }))
            ++covered;
    if (total >= 100 && covered * 2 < total)
        throw PlanError("the beams fit no small set of axes: " + std::to_string(covered) + " of " +
                        std::to_string(total) + " records lie on a scan circle (a circle holds 1 % or more of them)");
}

// The loadings of a file whose circles do not all pass through one axis: the circles
// grouped by the axis they cross at, each record given to one group (by its batch
// where the batches tell the groups apart, said in `by_batch`), each group's axis
// from its own records; in the order of their first records, each checked.
std::vector<Loading> several_loadings(const std::array<float, 6>& cell, const BeamFrame& frame, const FileBeams& fb,
                                      const CircleSearch& cs, bool& by_batch) {
    const std::size_t total = fb.incident.size();
    std::vector<Group> groups = group_circles(fb, cs.scans, cs.on_circle);
    for (Group& g : groups)
        if (g.scans.size() == 1) {
            // One circle's axis: the middle of its own beams' arc.
            std::vector<std::size_t> on;
            Vec3d mean{};
            for (std::size_t i = 0; i < total; ++i)
                if (std::fabs(dotd(fb.incident[i], g.scans[0])) < cs.on_circle) {
                    on.push_back(i);
                    for (std::size_t j = 0; j < 3; ++j) mean[j] += fb.incident[i][j];
                }
            g.n = axis_of_scans(g.scans, fb.incident, &on, unit(mean), cs.on_circle);
        }
    std::vector<int> of = assign_records(fb, groups, cs.on_circle);
    by_batch = assign_by_batch(fb, of, groups.size());
    std::vector<std::vector<std::size_t>> records(groups.size());
    for (std::size_t i = 0; i < total; ++i) records[static_cast<std::size_t>(of[i])].push_back(i);
    std::vector<Loading> loadings;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<std::size_t>& which = records[g];
        if (which.empty()) continue;
        Vec3d mean{};
        for (const std::size_t i : which)
            for (std::size_t j = 0; j < 3; ++j) mean[j] += fb.incident[i][j];
        const Vec3d n = axis_of_scans(groups[g].scans, fb.incident, &which, unit(mean), cs.on_circle);
        Loading l;
        l.axis = describe_axis(cell, frame, fb, &which, n, static_cast<int>(groups[g].scans.size()));
        l.ranges = ranges_of(which);
        l.batches = batches_of(fb, which);
        l.crossing_deg = crossing_deg(groups[g].scans, n);
        l.on_circles = count_on(fb, which, groups[g].scans, cs.on_circle);
        loadings.push_back(std::move(l));
    }
    std::sort(loadings.begin(), loadings.end(),
              [](const Loading& x, const Loading& y) { return x.ranges.front().first < y.ranges.front().first; });
    if (loadings.size() > kMaxLoadings)
        throw PlanError("the beams fit no small set of axes: their scan circles cross at " +
                        std::to_string(loadings.size()) + " axes (at most " + std::to_string(kMaxLoadings) + ")");
    for (std::size_t k = 0; k < loadings.size(); ++k) {
        const Loading& l = loadings[k];
        check_spread(l.axis, "loading " + std::to_string(k + 1) + " (records " + ranges_text(l.ranges) + ")");
    }
    return loadings;
}

}  // namespace

namespace {
MeasuredLoadings loadings_of(const std::array<float, 6>& cell, const BeamFrame& frame, const FileBeams& fb);
}  // namespace

MeasuredLoadings measured_loadings(const std::array<float, 6>& cell, float wave, const std::string& path,
                                   const RecordPlace* place) {
    const BeamFrame frame(cell, wave);
    return loadings_of(cell, frame, read_beams(frame, path, place));
}

MeasuredLoadings measured_loadings(const std::array<float, 6>& cell, float wave,
                                   const std::vector<MeasuredBeams>& beams, double noise, const std::string& name,
                                   const std::vector<std::int64_t>* batch) {
    const BeamFrame frame(cell, wave);
    FileBeams fb;
    for (const MeasuredBeams& b : beams) {
        fb.incident.push_back(unit(b.s0));
        fb.diffracted.push_back(unit(b.s1));
        fb.batch.push_back(0);
    }
    fb.all_batched = batch != nullptr && batch->size() == beams.size();
    if (fb.all_batched) fb.batch = *batch;
    if (fb.incident.empty()) throw PlanError(name + " holds no reflection records");
    fb.noise = noise;
    return loadings_of(cell, frame, fb);
}

namespace {

MeasuredLoadings loadings_of(const std::array<float, 6>& cell, const BeamFrame& frame, const FileBeams& fb) {
    const std::size_t total = fb.incident.size();
    const CircleSearch cs = search_circles(fb.incident, fb.noise);
    MeasuredLoadings out;
    out.records = static_cast<std::int64_t>(total);
    check_on_circles(fb, cs);

    // One loading: every circle through the axis they cross at, every beam within 90
    // degrees of it.
    const Vec3d n0 = axis_of_scans(cs.scans, fb.incident, nullptr, cs.mean, cs.on_circle);
    const bool through = std::all_of(cs.scans.begin(), cs.scans.end(),
                                     [&](const Vec3d& r) { return std::fabs(dotd(r, n0)) < kThrough; });
    MeasuredAxis one = describe_axis(cell, frame, fb, nullptr, n0, static_cast<int>(cs.scans.size()));
    if (cs.scans.size() <= 1 || (through && one.incident_max_deg <= 90.0 && one.diffracted_max_deg <= 90.0)) {
        check_spread(one, "");
        Loading l;
        l.axis = one;
        l.ranges = {{1, out.records}};
        std::vector<std::size_t> all(total);
        for (std::size_t i = 0; i < total; ++i) all[i] = i;
        l.batches = batches_of(fb, all);
        l.crossing_deg = crossing_deg(cs.scans, n0);
        l.on_circles = count_on(fb, all, cs.scans, cs.on_circle);
        out.by_batch = fb.all_batched;
        out.loadings.push_back(std::move(l));
        return out;
    }
    out.loadings = several_loadings(cell, frame, fb, cs, out.by_batch);
    return out;
}

}  // namespace

MeasuredAxis measured_axis(const std::array<float, 6>& cell, float wave, const std::string& path,
                           const RecordPlace* place) {
    MeasuredLoadings m = measured_loadings(cell, wave, path, place);
    if (m.loadings.size() > 1)
        throw PlanError("the beams of " + (place != nullptr ? place->name : path) + " come from " +
                        std::to_string(m.loadings.size()) +
                        " loadings (axes): zenvoral-cli axis lists them; choose one loading's records");
    return m.loadings.front().axis;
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

namespace {

std::string json_ranges(const std::vector<RecordRange>& r) {
    std::string out = "[";
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i > 0) out += ", ";
        out += '[';
        out += std::to_string(r[i].first);
        out += ", ";
        out += std::to_string(r[i].last);
        out += ']';
    }
    return out + "]";
}

}  // namespace

std::string format_measured_loadings(const MeasuredLoadings& m, Format f) {
    if (m.loadings.size() == 1) return format_measured_axis(m.loadings.front().axis, f);
    if (f == Format::Json) {
        std::string out = "{\"loadings\": [";
        for (std::size_t k = 0; k < m.loadings.size(); ++k) {
            const Loading& l = m.loadings[k];
            std::string axis = format_measured_axis(l.axis, f);  // "{...}\n"
            axis = axis.substr(1, axis.size() - 3);
            std::string batches = "[";
            for (std::size_t i = 0; i < l.batches.size(); ++i) {
                if (i > 0) batches += ", ";
                batches += std::to_string(l.batches[i]);
            }
            batches += "]";
            out += k > 0 ? ", " : "";
            out += "{\"records\": " + std::to_string(l.axis.records) + ", \"batches\": " + batches +
                   ", \"record_ranges\": " + json_ranges(l.ranges) + ", \"scans\": " + std::to_string(l.axis.scans) +
                   ", \"crossing_deg\": " + num(l.crossing_deg) + ", \"on_circles\": " + std::to_string(l.on_circles) +
                   ", " + axis + "}";
        }
        return out + "]}\n";
    }
    std::string out = std::to_string(m.loadings.size()) + " loadings in " + std::to_string(m.records) + " records, " +
                      (m.by_batch ? "told apart by their batch numbers" : "told apart by the scan circles") + "\n";
    for (std::size_t k = 0; k < m.loadings.size(); ++k) {
        const Loading& l = m.loadings[k];
        out += "Loading ";
        out += std::to_string(k + 1);
        out += ": ";
        if (m.by_batch)
            out += (l.batches.size() == 1 ? "batch " : "batches ") + ranges_text(batch_ranges(l.batches)) + ", ";
        out += "records " + ranges_text(l.ranges) + "; " + std::to_string(l.on_circles) +
               " on its scan circles, which pass within " + fixed(l.crossing_deg, 2) + " degrees of the axis\n";
        out += format_measured_axis(l.axis, f);
    }
    return out;
}

std::string measured_axes_file(const MeasuredLoadings& m) {
    RunAxes axes;
    axes.key = m.by_batch ? RunKey::Batch : RunKey::Record;
    for (const Loading& l : m.loadings) {
        RunAxis r;
        r.ranges.clear();
        for (const RecordRange& g : m.by_batch ? batch_ranges(l.batches) : l.ranges)
            r.ranges.push_back({g.first, g.last});
        // Six decimals of the largest component 1: a millionth of a radian, and no
        // rounding noise such as 1e-18 for a component that is zero.
        for (std::size_t i = 0; i < 3; ++i) r.v[i] = static_cast<float>(std::round(l.axis.uvw[i] * 1e6) / 1e6 + 0.0);
        r.comment = std::to_string(l.axis.records) + " records; nearest " + index_text(l.axis.uvw_nearest.axis) + ", " +
                    fixed(l.axis.uvw_nearest.angle, 2) + " degrees away";
        axes.runs.push_back(std::move(r));
    }
    return run_axes_text(axes);
}

}  // namespace zen::plan
