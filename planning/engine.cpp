// Accessible orbits for a load axis.
//
// CHECK_ACCESS forms c = cos(phi) = (S d) / L and sin(theta) = (lambda / 2) / d in
// single precision, S the scalar product of the reflection with the axis. The engine
// forms the same c and sin(theta) with the same operations, so both are bit for bit
// those of the test, and decides by the restriction pass's own shortcut bound
// (access_sine_limit), with a quarter of its margin: the maps test every member for
// thousands of axes, and a narrower band sends fewer of them to the arc functions
// (the factor over the angle error is checked below). Per member the interval of |c|
// that is left to the test is rounded outwards to single precision once, so that a
// |c| outside it is decided as the exact routine decides it. Inside it, or for anything not a number, the
// member goes through CHECK_ACCESS itself. A reflection with theta at or above Psi max
// has a negative limit, so it is never accepted.
//
// With two openings the test is no longer one on |c|: c itself must lie between
// sin(lo) and sin(hi) of AccessTest's two-sided bound, and a Friedel mate held by the
// flag is the same test on -c. The engine then keeps four signed bounds per member,
// formed with the same band and rounded the same way (a certain region shrunk, an
// excluded one too), and the same exact fallback.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "geometry/metric.hpp"
#include "planning/completeness.hpp"
#include "planning/engine.hpp"
#include "restriction/access.hpp"

namespace zen::plan {

namespace {

enum : std::uint8_t { kNo = 0, kYes = 1, kUnsure = 2 };

constexpr double kBand = kSineMargin / 4.0;
static_assert(kBand >= 5.0 * kAccessAngleError);

constexpr float kInf = std::numeric_limits<float>::infinity();
float below(double x) { return std::nextafter(static_cast<float>(x), -kInf); }
float above(double x) { return std::nextafter(static_cast<float>(x), kInf); }

// The certain bands of a member's signed c with two openings, from sin(theta) exactly
// as the test forms it; never certain either way (the test decides) when the sides'
// openings or sin(theta) are out of the shortcut's range.
struct TwoSideBands {
    float yes_lo, yes_hi, no_lo, no_hi;
};
TwoSideBands two_side_bands(double source_rad, double detector_rad, bool sides_usable, float sin_theta) {
    if (!sides_usable || !(sin_theta >= 0.0f && sin_theta <= 1.0f)) return {kInf, -kInf, -kInf, kInf};
    constexpr double kRight = std::numbers::pi / 2.0;
    const double theta = std::asin(static_cast<double>(sin_theta));
    const double lo = std::sin(std::clamp(std::max(-source_rad - theta, theta - detector_rad), -kRight, kRight));
    const double hi = std::sin(std::clamp(std::min(source_rad - theta, theta + detector_rad), -kRight, kRight));
    return {above(lo + kBand), below(hi - kBand), below(lo - kBand), above(hi + kBand)};
}

// The bounds on |c| of a member with one opening; never certain (the test decides)
// outside the cosine-space shortcut's range.
std::pair<float, float> one_side_bounds(const AccessTest& shortcut, float sin_theta) {
    if (!shortcut.cosine_space() || !(sin_theta >= 0.0f && sin_theta <= 1.0f)) return {-1.0f, kInf};
    const double limit =
        access_sine_limit(shortcut.sin_psimax(), shortcut.cos_psimax(), static_cast<double>(sin_theta));
    return {below(limit - kBand), above(limit + kBand)};
}

}  // namespace

struct Engine::Prepared {
    RunState st;                            // the axis in UVW and IHKL, for CHECK_ACCESS
    float L = 0.0f;                         // AXIS_LENGTH
    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f;  // S = ((0 + h c0) + k c1) + l c2
};

Engine::Engine(const Sphere& sphere, const CancelFlag* cancel) : sphere_(sphere) {
    const auto& members = sphere.members();
    const auto& first = sphere.first();
    const float half_wave = sphere.state().PARAMS.WAVE * 0.5f;
    const AccessTest shortcut(sphere.state());
    two_ = shortcut.two_sided();
    const RunState& ss = sphere.state();
    const double source_rad = static_cast<double>(source_opening(ss)) * kRadiansPerDegree;
    const double detector_rad = static_cast<double>(detector_opening(ss)) * kRadiansPerDegree;
    const bool sides_usable = source_opening(ss) > 0.0f && source_opening(ss) <= 90.0f && detector_opening(ss) > 0.0f &&
                              detector_opening(ss) <= 90.0f;
    std::vector<std::size_t> group_of_size;
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        const std::size_t s = first[i + 1] - first[i];
        if (group_of_size.size() <= s) group_of_size.resize(s + 1, SIZE_MAX);
        if (group_of_size[s] == SIZE_MAX) {
            group_of_size[s] = groups_.size();
            groups_.emplace_back();
            groups_.back().size = s;
        }
        Group& g = groups_[group_of_size[s]];
        g.orbit.push_back(static_cast<std::uint32_t>(i));
        ++g.count;
    }
    for (Group& g : groups_) {
        if (cancelled(cancel)) return;
        const std::size_t n = g.size * g.count;
        for (auto* v : {&g.h, &g.k, &g.l, &g.d}) v->resize(n);
        if (two_) {
            for (auto* v : {&g.yes_lo, &g.yes_hi, &g.no_lo, &g.no_hi}) v->resize(n);
            g.mate.resize(n);
        } else {
            g.lo.resize(n);
            g.hi.resize(n);
        }
        g.member.resize(n);
        largest_ = std::max(largest_, g.count);
        for (std::size_t j = 0; j < g.count; ++j) {
            // A large group is one loop: look at the flag every few thousand orbits.
            if ((j & 4095) == 0 && cancelled(cancel)) return;
            for (std::size_t t = 0; t < g.size; ++t) {
                const std::size_t at = t * g.count + j;
                const std::uint32_t m = first[g.orbit[j]] + static_cast<std::uint32_t>(t);
                g.member[at] = m;
                g.h[at] = static_cast<float>(members[m][0]);
                g.k[at] = static_cast<float>(members[m][1]);
                g.l[at] = static_cast<float>(members[m][2]);
                const float d = sphere.member_d()[m];
                g.d[at] = d;
                // sin(theta) exactly as the test forms it.
                const float sin_theta = half_wave / d;
                if (two_) {
                    g.mate[at] = sphere.mate()[m];
                    const TwoSideBands b = two_side_bands(source_rad, detector_rad, sides_usable, sin_theta);
                    g.yes_lo[at] = b.yes_lo;
                    g.yes_hi[at] = b.yes_hi;
                    g.no_lo[at] = b.no_lo;
                    g.no_hi[at] = b.no_hi;
                    continue;
                }
                const auto [lo, hi] = one_side_bounds(shortcut, sin_theta);
                g.lo[at] = lo;
                g.hi[at] = hi;
            }
        }
    }
}

Engine::Prepared Engine::prepare(const Axis& axis) const {
    Prepared p;
    p.st = sphere_.state();
    p.st.PARAMS.UVW = axis.v;
    p.st.FLAGS.IHKL = axis.reciprocal ? 1 : 0;
    p.L = AXIS_LENGTH(p.st);
    if (!axis.reciprocal) {
        p.c0 = axis.v[0];
        p.c1 = axis.v[1];
        p.c2 = axis.v[2];
    } else {
        // DOTPRODUCT_H(h, axis) = h . ROW with ROW = GSTAR axis, accumulated column by
        // column from zero: ROW depends on the axis alone.
        const auto& g = p.st.CELL.GSTAR;
        float row[3] = {0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                row[i] = row[i] + g[static_cast<std::size_t>(j * 3 + i)] * axis.v[static_cast<std::size_t>(j)];
        p.c0 = row[0];
        p.c1 = row[1];
        p.c2 = row[2];
    }
    return p;
}

bool Engine::exact(const Prepared& p, std::size_t m) const {
    const Miller& h = sphere_.members()[m];
    if (CHECK_ACCESS(p.st, h, p.L)) return true;
    return sphere_.mate()[m] != 0 && CHECK_ACCESS(p.st, Miller{-h[0], -h[1], -h[2]}, p.L);
}

namespace {

// The certain answers for members [0, n), folded into acc: bit 0 accessible, bit 1
// undecided. The loop the compiler vectorises: no branches, the operations of the test.
// An AVX2 clone beside the baseline, chosen when the program is loaded (an ifunc).
// ThreadSanitizer instruments the ifunc's resolver, which the loader runs before the
// sanitizer's runtime is up, so that build keeps the baseline alone.
#if defined(__SANITIZE_THREAD__)
#define ZEN_DECIDE_CLONES
#else
#define ZEN_DECIDE_CLONES __attribute__((target_clones("avx2", "default")))
#endif
ZEN_DECIDE_CLONES void decide(std::size_t n, const float* __restrict h, const float* __restrict k,
                              const float* __restrict l, const float* __restrict d, const float* __restrict lo,
                              const float* __restrict hi, float c0, float c1, float c2, float L,
                              std::uint8_t* __restrict acc) {
    for (std::size_t m = 0; m < n; ++m) {
        float S = 0.0f + h[m] * c0;
        S = S + k[m] * c1;
        S = S + l[m] * c2;
        const float a = std::fabs((S * d[m]) / L);
        const int yes = a < lo[m];
        const int no = a > hi[m];
        acc[m] = static_cast<std::uint8_t>(acc[m] | yes | ((1 - yes) & (1 - no)) << 1);
    }
}

// decide() for two openings: c signed, and -c as well for a member whose mate belongs.
ZEN_DECIDE_CLONES void decide_two(std::size_t n, const float* __restrict h, const float* __restrict k,
                                  const float* __restrict l, const float* __restrict d, const float* __restrict yes_lo,
                                  const float* __restrict yes_hi, const float* __restrict no_lo,
                                  const float* __restrict no_hi, const std::uint8_t* __restrict mate, float c0,
                                  float c1, float c2, float L, std::uint8_t* __restrict acc) {
    for (std::size_t m = 0; m < n; ++m) {
        float S = 0.0f + h[m] * c0;
        S = S + k[m] * c1;
        S = S + l[m] * c2;
        const float c = (S * d[m]) / L;
        const float neg = -c;
        const int mt = mate[m];
        const int yes = (c > yes_lo[m] && c < yes_hi[m]) | (mt & (neg > yes_lo[m] && neg < yes_hi[m]));
        const int no = (c < no_lo[m] || c > no_hi[m]) & ((1 - mt) | (neg < no_lo[m] || neg > no_hi[m]));
        acc[m] = static_cast<std::uint8_t>(acc[m] | yes | ((1 - yes) & (1 - no)) << 1);
    }
}

// Scratch for the decisions, one per thread so that maps can run in parallel.
std::uint8_t* scratch(std::size_t n) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

}  // namespace

// Calls sink(group, decisions, prepared axis) for each group of orbits.
template <class Sink>
void Engine::each(const Axis& axis, Sink&& sink) const {
    const Prepared p = prepare(axis);
    std::uint8_t* acc = scratch(largest_);
    for (const Group& g : groups_) {
        std::fill(acc, acc + g.count, std::uint8_t{0});
        for (std::size_t t = 0; t < g.size; ++t) {
            const std::size_t o = t * g.count;
            if (two_)
                decide_two(g.count, g.h.data() + o, g.k.data() + o, g.l.data() + o, g.d.data() + o, g.yes_lo.data() + o,
                           g.yes_hi.data() + o, g.no_lo.data() + o, g.no_hi.data() + o, g.mate.data() + o, p.c0, p.c1,
                           p.c2, p.L, acc);
            else
                decide(g.count, g.h.data() + o, g.k.data() + o, g.l.data() + o, g.d.data() + o, g.lo.data() + o,
                       g.hi.data() + o, p.c0, p.c1, p.c2, p.L, acc);
        }
        sink(g, acc, p);
    }
}

// The orbits of a group with their answers: certain ones from acc, undecided ones
// (none certainly accessible, some undecided) through the test itself.
template <class Fn>
void Engine::resolve(const Group& g, const std::uint8_t* acc, const Prepared& p, Fn&& fn) const {
    for (std::size_t j = 0; j < g.count; ++j) {
        bool any = (acc[j] & 1u) != 0;
        if (!any && acc[j] != 0)
            for (std::size_t t = 0; t < g.size && !any; ++t) any = exact(p, g.member[t * g.count + j]);
        fn(g.orbit[j], any);
    }
}

void Engine::flags(const Axis& axis, std::vector<std::uint8_t>& out) const {
    out.assign(sphere_.unique(), 0);
    each(axis, [&](const Group& g, const std::uint8_t* acc, const Prepared& p) {
        resolve(g, acc, p, [&](std::uint32_t i, bool yes) { out[i] = yes ? 1 : 0; });
    });
}

std::size_t Engine::count(const Axis& axis, const std::uint8_t* skip) const {
    std::size_t n = 0;
    each(axis, [&](const Group& g, const std::uint8_t* acc, const Prepared& p) {
        if (skip != nullptr) {
            resolve(g, acc, p, [&](std::uint32_t i, bool yes) { n += (yes && skip[i] == 0) ? 1 : 0; });
            return;
        }
        // Certain ones counted in a vector loop; a group with undecided orbits is
        // resolved orbit by orbit instead.
        unsigned sure = 0, undecided = 0;
        for (std::size_t j = 0; j < g.count; ++j) {
            sure += acc[j] & 1u;
            undecided |= acc[j] == 2u ? 1u : 0u;
        }
        if (undecided == 0) {
            n += sure;
            return;
        }
        resolve(g, acc, p, [&](std::uint32_t, bool yes) { n += yes ? 1 : 0; });
    });
    return n;
}

std::size_t Engine::count_exact(const Axis& axis) const {
    const Prepared p = prepare(axis);
    const auto& first = sphere_.first();
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        bool any = false;
        for (std::uint32_t m = first[i]; m < first[i + 1] && !any; ++m) any = exact(p, m);
        n += any ? 1 : 0;
    }
    return n;
}

Completeness completeness(const Engine& engine, const Axis& axis, const std::vector<std::uint8_t>& observed) {
    const Sphere& sp = engine.sphere();
    std::vector<std::uint8_t> f;
    engine.flags(axis, f);
    Completeness r;
    const int ns = sp.setup().shells;
    r.shells.resize(static_cast<std::size_t>(ns));
    for (int s = 0; s < ns; ++s) {
        r.shells[static_cast<std::size_t>(s)].d_max = sp.shell_dmax(s);
        r.shells[static_cast<std::size_t>(s)].d_min = sp.shell_dmin(s);
        if (!observed.empty()) {
            ShellRow& row = r.shells[static_cast<std::size_t>(s)];
            row.observed = row.observed_accessible = row.observed_outside = 0;
        }
    }
    r.total.d_max = sp.shell_dmax(0);
    r.total.d_min = sp.shell_dmin(ns - 1);
    if (!observed.empty()) r.total.observed = r.total.observed_accessible = r.total.observed_outside = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        ShellRow& row = r.shells[static_cast<std::size_t>(sp.shell_of_orbit(i))];
        row.sphere += 1;
        row.accessible += f[i];
        if (!observed.empty() && observed[i] != 0) {
            row.observed += 1;
            row.observed_accessible += f[i] != 0 ? 1 : 0;
            row.observed_outside += f[i] != 0 ? 0 : 1;
        }
    }
    for (const ShellRow& row : r.shells) {
        r.total.sphere += row.sphere;
        r.total.accessible += row.accessible;
        if (!observed.empty()) {
            r.total.observed += row.observed;
            r.total.observed_accessible += row.observed_accessible;
            r.total.observed_outside += row.observed_outside;
        }
    }
    // The classes' orbits are few: every member through the test itself.
    RunState st = sp.state();
    st.PARAMS.UVW = axis.v;
    st.FLAGS.IHKL = axis.reciprocal ? 1 : 0;
    const float L = AXIS_LENGTH(st);
    for (const ReflectionClass& rc : sp.classes()) {
        ClassRow row;
        row.name = rc.name;
        for (std::size_t i = 0; i + 1 < rc.first.size(); ++i) {
            bool any = false;
            for (std::uint32_t m = rc.first[i]; m < rc.first[i + 1] && !any; ++m)
                any = CHECK_ACCESS(st, rc.members[m], L);
            row.sphere += 1;
            row.accessible += any ? 1 : 0;
        }
        r.classes.push_back(row);
    }
    return r;
}

}  // namespace zen::plan
