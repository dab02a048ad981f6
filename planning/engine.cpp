// Accessible orbits for a load axis.
//
// CHECK_ACCESS forms c = cos(phi) = (S d) / L in single precision, S the scalar product
// of the reflection with the axis, and accepts when theta + |tau| < Psi max with
// tau = 90 - phi (degrees), i.e. when |c| < sin(Psi max - theta). The engine forms the
// same c with the same operations, so c is bit for bit that of the test, and compares
// |c| with that bound widened and narrowed by 1e-5: the arc cosine, the degree
// products and the sums of the test are good to far better than 1e-4 degrees (2e-6 in
// c), so outside the band the answer is certain. Inside it, or for anything not a
// number, the member goes through CHECK_ACCESS itself. A reflection with theta at or
// above Psi max never passes (one of theta + tau, theta - tau is at least theta).
#include <cmath>
#include <limits>

#include "geometry/metric.hpp"
#include "planning/plan.hpp"
#include "restriction/access.hpp"

namespace zen::plan {

namespace {

constexpr double kBand = 1.0e-5;
constexpr double kRadPerDegD = 3.14159265358979323846 / 180.0;

enum : std::uint8_t { kNo = 0, kYes = 1, kUnsure = 2 };

}  // namespace

struct Engine::Prepared {
    RunState st;      // the axis in UVW and IHKL, for CHECK_ACCESS
    float L = 0.0f;   // AXIS_LENGTH
    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f;  // S = ((0 + h c0) + k c1) + l c2
};

Engine::Engine(const Sphere& sphere) : sphere_(sphere) {
    const auto& members = sphere.members();
    const auto& first = sphere.first();
    const std::size_t n = members.size();
    h_.resize(n);
    k_.resize(n);
    l_.resize(n);
    d_ = sphere.member_d();
    lo_.resize(n);
    hi_.resize(n);
    orbit_.resize(n);
    const float half_wave = sphere.state().PARAMS.WAVE * 0.5f;
    const float psimax = sphere.state().PARAMS.PSIMAX;
    for (std::size_t i = 0; i + 1 < first.size(); ++i)
        for (std::uint32_t m = first[i]; m < first[i + 1]; ++m) orbit_[m] = static_cast<std::uint32_t>(i);
    for (std::size_t m = 0; m < n; ++m) {
        h_[m] = static_cast<float>(members[m][0]);
        k_[m] = static_cast<float>(members[m][1]);
        l_[m] = static_cast<float>(members[m][2]);
        // theta exactly as the test forms it.
        const float sin_theta = half_wave / d_[m];
        const float theta = kDegPerRad * std::asin(sin_theta);
        if (!(theta < psimax)) {
            lo_[m] = -1.0f;
            hi_[m] = -1.0f;
            continue;
        }
        const double b = std::sin((static_cast<double>(psimax) - static_cast<double>(theta)) * kRadPerDegD);
        lo_[m] = std::nextafter(static_cast<float>(b - kBand), -std::numeric_limits<float>::infinity());
        hi_[m] = std::nextafter(static_cast<float>(b + kBand), std::numeric_limits<float>::infinity());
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
            for (int i = 0; i < 3; ++i) row[i] = row[i] + g[static_cast<std::size_t>(j * 3 + i)] * axis.v[static_cast<std::size_t>(j)];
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

// The certain answers for members [0, n): the loop the compiler vectorises.
void decide(std::size_t n, const float* h, const float* k, const float* l, const float* d, const float* lo,
            const float* hi, float c0, float c1, float c2, float L, std::uint8_t* out) {
    for (std::size_t m = 0; m < n; ++m) {
        float S = 0.0f + h[m] * c0;
        S = S + k[m] * c1;
        S = S + l[m] * c2;
        const float a = std::fabs((S * d[m]) / L);
        out[m] = a < lo[m] ? kYes : (a > hi[m] ? kNo : kUnsure);
    }
}

}  // namespace

void Engine::flags(const Axis& axis, std::vector<std::uint8_t>& out) const {
    const Prepared p = prepare(axis);
    const auto& first = sphere_.first();
    const std::size_t n = h_.size();
    std::vector<std::uint8_t> dec(n);
    decide(n, h_.data(), k_.data(), l_.data(), d_.data(), lo_.data(), hi_.data(), p.c0, p.c1, p.c2, p.L, dec.data());
    out.assign(sphere_.unique(), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint8_t any = 0;
        for (std::uint32_t m = first[i]; m < first[i + 1] && any == 0; ++m)
            any = dec[m] == kYes || (dec[m] == kUnsure && exact(p, m));
        out[i] = any;
    }
}

std::size_t Engine::count(const Axis& axis, const std::uint8_t* skip) const {
    std::vector<std::uint8_t> f;
    flags(axis, f);
    std::size_t n = 0;
    for (std::size_t i = 0; i < f.size(); ++i) n += (f[i] != 0 && (skip == nullptr || skip[i] == 0)) ? 1 : 0;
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
        if (!observed.empty()) r.shells[static_cast<std::size_t>(s)].observed = 0;
    }
    r.total.d_max = sp.shell_dmax(0);
    r.total.d_min = sp.shell_dmin(ns - 1);
    if (!observed.empty()) r.total.observed = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        ShellRow& row = r.shells[static_cast<std::size_t>(sp.shell_of_orbit(i))];
        row.sphere += 1;
        row.accessible += f[i];
        if (!observed.empty()) row.observed += observed[i] != 0 ? 1 : 0;
    }
    for (const ShellRow& row : r.shells) {
        r.total.sphere += row.sphere;
        r.total.accessible += row.accessible;
        if (!observed.empty()) r.total.observed += row.observed;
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
