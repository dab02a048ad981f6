// Load-axis directions: the Cartesian frame of the cell, the direction grid, the map,
// the ranking of low-index axes and the union of several loadings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include "planning/directions.hpp"
#include "planning/error.hpp"
#include "planning/map.hpp"
#include "planning/nearest.hpp"
#include "planning/parallel.hpp"
#include "planning/ranking.hpp"
#include "planning/setup.hpp"
#include "state/angles.hpp"

namespace zen::plan {

namespace {

constexpr double kPi = std::numbers::pi;

double dot(const Vec3d& x, const Vec3d& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
Vec3d cross(const Vec3d& x, const Vec3d& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
Vec3d scaled(const Vec3d& x, double s) { return {x[0] * s, x[1] * s, x[2] * s}; }
// The length is the divisor, so the vector must not be zero; parse_axis refuses the zero vector
// for this reason.
Vec3d normalised(const Vec3d& x) { return scaled(x, 1.0 / std::sqrt(dot(x, x))); }

// A dot product with a* picks out the component along a, because a* . a = 1 while a* . b = a* . c
// = 0; b* and c* do the same for theirs. The result is therefore a direct axis [uvw], real-valued
// and narrowed to float.
Axis axis_of(const Frame& f, const Vec3d& v) {
    Axis a;
    a.reciprocal = false;
    a.v = {static_cast<float>(dot(f.as, v)), static_cast<float>(dot(f.bs, v)), static_cast<float>(dot(f.cs, v))};
    return a;
}

// The Laue group acting on Cartesian directions: A R A^-1, A the columns a, b, c.
std::vector<std::array<double, 9>> cartesian_rotations(const Sphere& sp, const Frame& f) {
    std::vector<std::array<double, 9>> out;
    for (const auto& r : sp.group().direct_rotations()) {
        // Stored row by row but filled a column at a time: column col is the image of the
        // Cartesian unit vector e_col.
        std::array<double, 9> m{};
        for (int col = 0; col < 3; ++col) {
            // Image of the unit vector e_col: its lattice components (a* . e), then R, then A.
            Vec3d e{0.0, 0.0, 0.0};
            e[static_cast<std::size_t>(col)] = 1.0;
            const double u = dot(f.as, e), v = dot(f.bs, e), w = dot(f.cs, e);
            Vec3d img{};
            for (int i = 0; i < 3; ++i) {
                const double ru = r[static_cast<std::size_t>(i * 3)] * u + r[static_cast<std::size_t>(i * 3 + 1)] * v +
                                  r[static_cast<std::size_t>(i * 3 + 2)] * w;
                const Vec3d& basis = i == 0 ? f.a : (i == 1 ? f.b : f.c);
                // Multiplies by A: the rotated lattice component i contributes that many lengths
                // of basis vector i.
                for (std::size_t k = 0; k < 3; ++k) img[k] += ru * basis[k];
            }
            for (std::size_t k = 0; k < 3; ++k) m[k * 3 + static_cast<std::size_t>(col)] = img[k];
        }
        out.push_back(m);
    }
    return out;
}

// Reads m row by row, the layout cartesian_rotations writes.
Vec3d rotate(const std::array<double, 9>& m, const Vec3d& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Signs are dropped first, and gcd3(0, 0, 0) is 0, so a test for 1 rejects the zero triple
// together with multiples such as (2, 0, 0).
int gcd3(int a, int b, int c) { return std::gcd(std::gcd(std::abs(a), std::abs(b)), std::abs(c)); }

}  // namespace

// Reads the text strictly from left to right: a four-character prefix chooses the lattice, then
// three numbers with one comma between them must use up the rest. Each departure throws a
// PlanError quoting the whole text.
Axis parse_axis(const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return PlanError("invalid axis \"" + text + "\": " + why + " (give uvw:U,V,W or hkl:H,K,L)");
    };
    Axis a;
    if (text.rfind("uvw:", 0) == 0) {
        a.reciprocal = false;
    } else if (text.rfind("hkl:", 0) == 0) {
        a.reciprocal = true;
    } else {
        throw bad("unknown kind");
    }
    // Both prefixes are four characters long, so one offset serves either kind.
    const char* p = text.data() + 4;
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ',') throw bad("three components separated by commas expected");
            ++p;
        }
        // from_chars ignores the locale and takes neither leading blanks nor a plus sign, so
        // "uvw:1, 0,0" fails at component 2.
        const auto r = std::from_chars(p, end, a.v[i]);
        // from_chars also accepts "inf" and "nan", which parse without an error code; isfinite
        // turns them away.
        if (r.ec != std::errc() || !std::isfinite(a.v[i]))
            throw bad("component " + std::to_string(i + 1) + " is not a number");
        p = r.ptr;
    }
    if (p != end) throw bad("text after the third component");
    if (a.v[0] == 0.0f && a.v[1] == 0.0f && a.v[2] == 0.0f) throw bad("the zero vector has no direction");
    return a;
}

std::string axis_text(const Axis& axis) {
    std::string s(1, axis.reciprocal ? '(' : '[');
    for (std::size_t i = 0; i < 3; ++i) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, axis.v[i]);
        if (i > 0) s += ' ';
        s.append(buf, r.ptr);
    }
    s += axis.reciprocal ? ')' : ']';
    return s;
}

// Meant for whole-number axes such as those of low_index_axes: the cast cuts towards zero, so a
// component of 0.7 would be written as 0.
std::string index_text(const Axis& axis) {
    std::string s(1, axis.reciprocal ? '(' : '[');
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) s += ' ';
        s += std::to_string(static_cast<int>(axis.v[i]));
    }
    s += axis.reciprocal ? ')' : ']';
    return s;
}

// Takes three lengths, then three angles in degrees. Putting a on x and b in the xy plane makes a
// x b, and so c*, point along z. The angle between a and b must not be 0 or 180 degrees, since its
// sine is a divisor.
Frame::Frame(const std::array<float, 6>& cell) {
    const double a0 = cell[0], b0 = cell[1], c0 = cell[2];
    const double ca = std::cos(static_cast<double>(cell[3]) * kRadiansPerDegree),
                 cb = std::cos(static_cast<double>(cell[4]) * kRadiansPerDegree),
                 cg = std::cos(static_cast<double>(cell[5]) * kRadiansPerDegree);
    const double sg = std::sin(static_cast<double>(cell[5]) * kRadiansPerDegree);
    a = {a0, 0.0, 0.0};
    b = {b0 * cg, b0 * sg, 0.0};
    // Solves b . c = b0 c0 ca for the y component: b0 cg cx + b0 sg cy = b0 c0 ca, with cx = c0
    // cb. With ca = cb = 0, as in a hexagonal cell, cx and cy vanish and c lies along z.
    const double cy = c0 * (ca - cb * cg) / sg;
    const double cx = c0 * cb;
    // The remaining length of c goes into z; max keeps a difference that rounds below zero out of
    // the square root.
    c = {cx, cy, std::sqrt(std::max(0.0, c0 * c0 - cx * cx - cy * cy))};
    // Dividing by the volume gives a . a* = 1 with no factor of 2 pi, which axis_of relies on.
    const double vol = dot(a, cross(b, c));
    as = scaled(cross(b, c), 1.0 / vol);
    bs = scaled(cross(c, a), 1.0 / vol);
    cs = scaled(cross(a, b), 1.0 / vol);
}

// Sums the indices over the lattice the axis belongs to, then drops the length, so [2 0 0] and [1
// 0 0] give the same vector. The indices must not all be zero.
Vec3d Frame::direction(const Axis& axis) const {
    const auto& v = axis.v;
    const Vec3d& x = axis.reciprocal ? as : a;
    const Vec3d& y = axis.reciprocal ? bs : b;
    const Vec3d& z = axis.reciprocal ? cs : c;
    Vec3d r{};
    for (std::size_t k = 0; k < 3; ++k)
        r[k] = static_cast<double>(v[0]) * x[k] + static_cast<double>(v[1]) * y[k] + static_cast<double>(v[2]) * z[k];
    return normalised(r);
}

Vec3d unit_vector(double theta, double phi) {
    const double t = theta * kRadiansPerDegree, p = phi * kRadiansPerDegree;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// Inverse of unit_vector for a vector of any non-zero length. The clamp guards acos against a
// cosine that rounds just past 1, and atan2's negative half is moved up by a full turn: -90
// becomes 270.
void angles(const Vec3d& v, double& theta, double& phi) {
    const Vec3d u = normalised(v);
    theta = std::acos(std::clamp(u[2], -1.0, 1.0)) / kRadiansPerDegree;
    phi = std::atan2(u[1], u[0]) / kRadiansPerDegree;
    if (phi < 0.0) phi += 360.0;
}

Axis direction_axis(const Frame& frame, double theta, double phi) { return axis_of(frame, unit_vector(theta, phi)); }

void check_step(double step) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(step >= 0.25 && step <= 45.0)) throw PlanError("grid step must lie between 0.25 and 45 degrees");
}

// Lays out rings of constant theta, each point weighted by the solid angle of its cell in
// steradians. For Region::Unique, a point stays only if p0 is at least as close to it as every
// symmetry image of p0, which leaves one representative of each set of equivalent directions,
// apart from ties on the border.
std::vector<GridPoint> grid(const Sphere& sp, double step, Region region) {
    check_step(step);
    const Frame f(sp.setup().cell);
    std::vector<Vec3d> images;
    Vec3d p0{};
    if (region == Region::Unique) {
        // A general direction: no symmetry element of any Laue class passes through it.
        p0 = normalised({0.2718281828, 0.1414213562, 0.9526279442});
        for (const auto& m : cartesian_rotations(sp, f)) images.push_back(rotate(m, p0));
    }
    const double theta_end = region == Region::Hemisphere ? 90.0 : 180.0;
    // The 1e-9 here and below absorbs rounding in the division, so a step that divides the range
    // evenly neither loses its last ring nor gains an extra azimuth. A step of 5 over 180 degrees
    // gives nt = 36 and np = 72; a step of 7 gives nt = 25 and np = 52.
    const auto nt = static_cast<int>(std::floor(theta_end / step + 1e-9));
    const auto np = static_cast<int>(std::ceil(360.0 / step - 1e-9));
    const double hs = 0.5 * step * kRadiansPerDegree;
    std::vector<GridPoint> out;
    for (int i = 0; i <= nt; ++i) {
        const double theta = i * step;
        // At a pole all azimuths are the same direction, so one point stands for the whole ring.
        const bool pole = (i == 0) || (theta >= 180.0 - 1e-9);
        const int count = pole ? 1 : np;
        for (int j = 0; j < count; ++j) {
            const double phi = j * step;
            GridPoint g{theta, phi, 0.0};
            if (pole) {
                // Solid angle of a cap half a step wide: for a step of 5 degrees, 2 pi (1 - cos
                // 2.5) is about 0.00598.
                g.weight = 2.0 * kPi * (1.0 - std::cos(hs));
            } else {
                const double t = theta * kRadiansPerDegree;
                // A band half a step to either side of theta, times one step of azimuth: at theta
                // 90 and step 5 about 0.0872 * 0.0873 = 0.0076. The clamps keep the band on the
                // sphere, as for step 25, where the ring at 175 would reach 187.5.
                g.weight =
                    (std::cos(std::max(0.0, t - hs)) - std::cos(std::min(kPi, t + hs))) * step * kRadiansPerDegree;
            }
            if (region == Region::Unique) {
                const Vec3d v = unit_vector(theta, phi);
                const double own = dot(v, p0);
                bool keep = true;
                // The larger dot product is the smaller angle. The tolerance keeps points on the
                // border between two regions, where rounding could otherwise drop them from both.
                for (const Vec3d& q : images) keep = keep && own >= dot(v, q) - 1e-9;
                if (!keep) continue;
            }
            out.push_back(g);
        }
    }
    return out;
}

// Counts reflections for each grid direction, with points and accessible sharing one index. After
// a cancellation the map comes back incomplete, with unreached entries still zero, so the caller
// has to look at the flag before using it.
Map compute_map(const Engine& engine, double step, Region region, unsigned threads, const CancelFlag* cancel) {
    Map map;
    map.step = step;
    map.sphere = engine.sphere().unique();
    map.points = grid(engine.sphere(), step, region);
    const Frame f(engine.sphere().setup().cell);
    map.accessible.resize(map.points.size());
    // Each call writes only the entries of its own range, and accessible already has its full
    // size, so separate ranges need no lock.
    const auto part = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && !cancelled(cancel); ++i)
            map.accessible[i] =
                static_cast<std::uint32_t>(engine.count(direction_axis(f, map.points[i].theta, map.points[i].phi)));
    };
    // A small map is not worth a thread; at most 16 share a large one.
    const std::size_t n = map.points.size();
    // A hemisphere at step 15 has 145 points and runs on one thread; at step 5 it has 1297 and may
    // share them. The clamp also turns 0 threads into 1.
    parallel_for(n, n < 256 ? 1u : std::clamp(threads, 1u, 16u), part);
    return map;
}

MapStats Map::stats() const {
    MapStats s;
    // Without points there is no front or back to take and no weight to divide by, so the defaults
    // are returned.
    if (points.empty()) return s;
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than values, so weights stay matched to counts. Ties keep grid order:
    // front is the first of the worst points, but back is the last of the best, which the loop
    // below corrects.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return accessible[x] < accessible[y]; });
    s.worst = order.front();
    s.best = order.back();
    // The best is the first point reaching the largest count.
    for (std::size_t i = 0; i < points.size(); ++i)
        if (accessible[i] == accessible[s.best]) {
            s.best = i;
            break;
        }
    s.min = completeness(s.worst);
    s.max = completeness(s.best);
    double total = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        total += points[i].weight;
        sum += points[i].weight * completeness(i);
    }
    s.mean = sum / total;
    // Solid-angle-weighted quartiles: the first value whose cumulative weight reaches q.
    const auto quantile = [&](double q) {
        double acc = 0.0;
        for (std::size_t i : order) {
            acc += points[i].weight;
            if (acc >= q * total) return completeness(i);
        }
        return completeness(order.back());
    };
    s.q1 = quantile(0.25);
    s.median = quantile(0.5);
    s.q3 = quantile(0.75);
    return s;
}

// Walks all index triples within the bound and keeps one of each symmetry-equivalent set: the
// triple that none of its images exceeds. Direct and reciprocal indices transform differently,
// hence the two sets of rotations.
std::vector<Axis> low_index_axes(const Sphere& sp, int max_index, bool reciprocal) {
    if (max_index < 1 || max_index > 12) throw PlanError("the index bound must lie between 1 and 12");
    const auto rots = reciprocal ? sp.group().hkl_rotations(true) : sp.group().direct_rotations();
    const auto image = [](const std::array<int, 9>& r, const Miller& h) {
        return Miller{r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
                      r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
    };
    std::vector<Axis> out;
    const int n = max_index;
    for (int h = n; h >= -n; --h)
        for (int k = n; k >= -n; --k)
            for (int l = n; l >= -n; --l) {
                // Skips (2 0 0), the same direction as (1 0 0), and also (0 0 0), whose gcd is 0.
                if (gcd3(h, k, l) != 1) continue;
                const Miller x{h, k, l};
                bool canonical = true;
                for (const auto& r : rots) canonical = canonical && !(image(r, x) > x);
                if (!canonical) continue;
                Axis a;
                a.reciprocal = reciprocal;
                a.v = {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
                out.push_back(a);
            }
    // Simplest first: the smallest largest index, then the smallest sum.
    std::stable_sort(out.begin(), out.end(), [](const Axis& x, const Axis& y) {
        // The pair compares its first member first: [1 1 1] has key (1, 3) and precedes [2 1 0]
        // with (2, 3). Equal keys keep the descending order of the loops.
        const auto key = [](const Axis& a) {
            const float m = std::max({std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2])});
            return std::pair{m, std::fabs(a.v[0]) + std::fabs(a.v[1]) + std::fabs(a.v[2])};
        };
        return key(x) < key(y);
    });
    return out;
}

// Scores each axis by its own count and, for a non-zero tilt, by samples over the cone around it.
// Only the exact count decides the order; the tilt figures are reported alongside. Cancelling
// returns the axes handled so far, still sorted.
std::vector<Ranked> rank_axes(const Engine& engine, const std::vector<Axis>& axes, double tilt,
                              const CancelFlag* cancel) {
    // A cone narrower than kMinTilt has weights 1 - cos(t) of no digits, and its mean 0 / 0.
    if (!(tilt == 0.0 || (tilt >= kMinTilt && tilt <= 45.0)))
        throw PlanError("tilt must be 0 or lie between 0.01 and 45 degrees");
    const Frame f(engine.sphere().setup().cell);
    const auto unique = static_cast<std::int64_t>(engine.sphere().unique());
    std::vector<Ranked> out;
    for (const Axis& a : axes) {
        if (cancelled(cancel)) break;
        Ranked r;
        r.axis = a;
        r.accessible = static_cast<std::int64_t>(engine.count(a));
        if (tilt > 0.0) {
            // Rings at tilt/3, 2 tilt/3 and tilt, 8, 16 and 24 points, each weighted by
            // its share of the cone's solid angle; the exact axis at the centre.
            const Vec3d z = f.direction(a);
            // The helper must not be nearly parallel to z, or the cross product would almost
            // vanish. Where |z[0]| reaches 0.9, |z[1]| is at most about 0.44, so the y axis
            // serves.
            const Vec3d helper = std::fabs(z[0]) < 0.9 ? Vec3d{1.0, 0.0, 0.0} : Vec3d{0.0, 1.0, 0.0};
            const Vec3d x = normalised(cross(helper, z));
            const Vec3d y = cross(z, x);
            constexpr int kRings = 3;
            const double dt = tilt / kRings * kRadiansPerDegree;
            // The centre stands for the cap out to half a ring spacing; wsum and sum start with
            // it, so the mean always has a positive divisor.
            double wsum = 2.0 * kPi * (1.0 - std::cos(0.5 * dt));
            double sum = wsum * percent(r.accessible, unique);
            double worst = percent(r.accessible, unique);
            for (int ring = 1; ring <= kRings && !cancelled(cancel); ++ring) {
                const double t = ring * dt;
                const int n = 8 * ring;
                // The outermost band stops at the tilt itself. For a tilt of 3 degrees the bands
                // are 0-0.5, 0.5-1.5, 1.5-2.5 and 2.5-3, so the weights add up to exactly the
                // cone's solid angle.
                const double upper = ring == kRings ? t : t + 0.5 * dt;
                const double w = (std::cos(t - 0.5 * dt) - std::cos(upper)) * 2.0 * kPi / n;
                for (int j = 0; j < n; ++j) {
                    const double p = 2.0 * kPi * j / n;
                    Vec3d v{};
                    for (std::size_t k = 0; k < 3; ++k)
                        v[k] = std::cos(t) * z[k] + std::sin(t) * (std::cos(p) * x[k] + std::sin(p) * y[k]);
                    const double c = percent(static_cast<std::int64_t>(engine.count(axis_of(f, v))), unique);
                    worst = std::min(worst, c);
                    sum += w * c;
                    wsum += w;
                }
            }
            r.tilt_worst = worst;
            r.tilt_mean = sum / wsum;
        }
        out.push_back(r);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Ranked& x, const Ranked& y) { return x.accessible > y.accessible; });
    return out;
}

// Combines the loadings by OR, so a reflection reached by several axes counts once. No axes give 0
// and all-zero flags.
std::int64_t union_count(const Engine& engine, const std::vector<Axis>& axes, std::vector<std::uint8_t>* flags) {
    std::vector<std::uint8_t> all(engine.sphere().unique(), 0), one;
    for (const Axis& a : axes) {
        engine.flags(a, one);
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(all[i] | one[i]);
    }
    std::int64_t n = 0;
    // Adding the flags counts reflections only as long as each flag is 0 or 1. This has to come
    // before the move below, which gives the array away.
    for (std::uint8_t v : all) n += v;
    if (flags != nullptr) *flags = std::move(all);
    return n;
}

// Tries every candidate as one further loading on top of the given axes and keeps the largest
// union, then finds the nearest lattice axes to the winner and recounts the union for each of
// them.
Suggestion suggest(const Engine& engine, const std::vector<Axis>& axes, double step) {
    std::vector<std::uint8_t> have;
    const std::int64_t base = union_count(engine, axes, &have);
    const Frame f(engine.sphere().setup().cell);
    Suggestion best;
    // Below any real count, so the first candidate is taken even when it adds nothing and
    // best.axis is set.
    best.union_accessible = -1;
    const auto consider = [&](const Axis& a) {
        const auto gain = static_cast<std::int64_t>(engine.count(a, have.data()));
        // The strict comparison leaves a tie with the earlier candidate, which is what gives the
        // order of the trials below its effect.
        if (base + gain > best.union_accessible) {
            best.axis = a;
            best.union_accessible = base + gain;
        }
    };
    // With two openings and Friedel mates kept apart a loading reaches other reflections
    // at -n than at n (as many, but not the same ones), so the union with the given
    // axes depends on the sense: both are tried, n first.
    const PlanSetup& setup = engine.sphere().setup();
    const bool both_senses = two_openings(setup) && !setup.friedel_merge;
    const auto try_axis = [&](const Axis& a) {
        consider(a);
        if (both_senses) consider(Axis{a.reciprocal, {-a.v[0], -a.v[1], -a.v[2]}});
    };
    // Low-index axes first, so that a grid point only wins when it is strictly better.
    for (bool rec : {false, true})
        for (const Axis& a : low_index_axes(engine.sphere(), 3, rec)) try_axis(a);
    // One representative of each equivalent set is enough here; check_step inside grid throws for
    // a step out of range.
    for (const GridPoint& g : grid(engine.sphere(), step, Region::Unique)) try_axis(direction_axis(f, g.theta, g.phi));
    const NearestAxes near(engine.sphere().setup().cell);
    const Vec3d v = f.direction(best.axis);
    best.uvw_nearest = near.direct(v);
    best.hkl_nearest = near.reciprocal(v);
    for (auto [n, count] : {std::pair{&best.uvw_nearest, &best.union_uvw_nearest},
                            std::pair{&best.hkl_nearest, &best.union_hkl_nearest}}) {
        // A fresh copy each time, so the direct and the reciprocal neighbour are each counted with
        // the given axes alone, not with one another.
        std::vector<Axis> with = axes;
        with.push_back(n->axis);
        *count = union_count(engine, with);
    }
    return best;
}

}  // namespace zen::plan
