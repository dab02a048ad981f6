// The paths of a reflection's measured beams through the anvils, seats and gasket, and
// the transmission T and the reference T_ref built from them.
#include "cell/absorption.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zen {

namespace {

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on P_n.
template <int N>
struct GaussLegendre {
    std::array<double, N> x{};
    std::array<double, N> w{};
    GaussLegendre() {
        for (int i = 0; i < N; ++i) {
            double z = std::cos(std::numbers::pi * (i + 0.75) / (N + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = 0.0;
                for (int k = 1; k <= N; ++k) {
                    const double p2 = p1;
                    p1 = p0;
                    p0 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p2) / k;
                }
                dp = N * (z * p0 - p1) / (z * z - 1.0);
                const double dz = p0 / dp;
                z -= dz;
                if (std::fabs(dz) < 1e-16) break;
            }
            x[static_cast<std::size_t>(i)] = z;
            w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * dp * dp);
        }
    }
};
const GaussLegendre<12>& rule() {
    static const GaussLegendre<12> g;
    return g;
}

// The integral of f over [a, b] with x = a + (b - a)(1 - cos t) / 2, t in [0, pi]:
// the square-root ends of a chord length (where a circle turns) become smooth in t,
// so that Gauss-Legendre converges as for an analytic function.
template <class F>
double integrate(F&& f, double a, double b) {
    const auto& g = rule();
    const double half = 0.5 * std::numbers::pi;
    double sum = 0.0;
    for (std::size_t i = 0; i < g.x.size(); ++i) {
        const double t = half * (g.x[i] + 1.0);
        const double x = a + 0.5 * (b - a) * (1.0 - std::cos(t));
        sum += g.w[i] * f(x) * 0.5 * (b - a) * std::sin(t);
    }
    return sum * half;
}

struct Circle {
    double x, y, r;
};

// The x of the points where two circles cross (none when they do not).
void crossings(const Circle& a, const Circle& b, std::vector<double>& xs) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double d = std::hypot(dx, dy);
    if (!(d > 0.0) || d >= a.r + b.r || d <= std::fabs(a.r - b.r)) return;
    const double along = (a.r * a.r - b.r * b.r + d * d) / (2.0 * d);
    const double off = std::sqrt(std::max(0.0, a.r * a.r - along * along));
    const double mx = a.x + along * dx / d;
    xs.push_back(mx - off * dy / d);
    xs.push_back(mx + off * dy / d);
}

// The area common to three discs: the length of the common chord at x, integrated
// between the x where the circles cross (the chord length is smooth between them).
double common_area(const std::array<Circle, 3>& c) {
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    for (const Circle& k : c) {
        lo = std::max(lo, k.x - k.r);
        hi = std::min(hi, k.x + k.r);
    }
    if (!(hi > lo)) return 0.0;
    std::vector<double> xs{lo, hi};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j) crossings(c[i], c[j], xs);
    std::sort(xs.begin(), xs.end());
    const auto chord = [&](double x) {
        double top = HUGE_VAL, bottom = -HUGE_VAL;
        for (const Circle& k : c) {
            const double u = x - k.x;
            const double s = std::sqrt(std::max(0.0, k.r * k.r - u * u));
            top = std::min(top, k.y + s);
            bottom = std::max(bottom, k.y - s);
        }
        return std::max(0.0, top - bottom);
    };
    double area = 0.0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const double a = std::max(lo, xs[i]), b = std::min(hi, xs[i + 1]);
        if (b > a) area += integrate(chord, a, b);
    }
    return area;
}

// The roots in [lo, hi] of q2 z^2 + q1 z + q0 = 0.
void roots(double q2, double q1, double q0, double lo, double hi, std::vector<double>& zs) {
    const auto keep = [&](double z) {
        if (std::isfinite(z) && z > lo && z < hi) zs.push_back(z);
    };
    if (std::fabs(q2) < 1e-300) {
        if (q1 != 0.0) keep(-q0 / q1);
        return;
    }
    const double disc = q1 * q1 - 4.0 * q2 * q0;
    if (disc < 0.0) return;
    const double s = std::sqrt(disc);
    keep((-q1 - s) / (2.0 * q2));
    keep((-q1 + s) / (2.0 * q2));
}

}  // namespace

double gasket_fraction(double R, double H, double r, double h, const SideRay& to_source, const SideRay& to_detector) {
    // A point p = (x, y, z) of the crystal (z = 0 at the plate's middle) sees out of
    // the source-side face along d0 when p + (H/2 + z) tan0 e0 lies in the hole:
    // p in the disc of radius R about c0(z) = -(H/2 + z) tan0 e0; on the detector
    // side about c1(z) = -(H/2 - z) tan1 e1. The hole is convex, so the face's point
    // decides the whole path. The part of the crystal's slice at z that sees out
    // both ways is the area common to its disc and these two.
    const double t0 = to_source.tan_alpha, t1 = to_detector.tan_alpha;
    const double half = 0.5 * H;
    // Every point sees out both ways: the farthest point of the crystal from each
    // centre stays in the hole.
    if ((half + 0.5 * h) * t0 + r <= R && (half + 0.5 * h) * t1 + r <= R) return 1.0;
    const auto slice = [&](double z) {
        const double a = (half + z) * t0, b = (half - z) * t1;
        const std::array<Circle, 3> c{Circle{0.0, 0.0, r}, Circle{-a * to_source.ex, -a * to_source.ey, R},
                                      Circle{-b * to_detector.ex, -b * to_detector.ey, R}};
        return common_area(c);
    };
    // The slice area is smooth in z except where two circles touch: |c0| = R +- r,
    // |c1| = R +- r, |c0 - c1| = 2R. With c0 - c1 = A + z B these are linear or
    // quadratic in z; the height is cut there.
    const double lo = -0.5 * h, hi = 0.5 * h;
    std::vector<double> zs{lo, hi};
    for (const double d : {R + r, R - r}) {
        if (t0 > 0.0) roots(0.0, t0, half * t0 - d, lo, hi, zs);
        if (t1 > 0.0) roots(0.0, -t1, half * t1 - d, lo, hi, zs);
    }
    const double ax = half * (t1 * to_detector.ex - t0 * to_source.ex),
                 ay = half * (t1 * to_detector.ey - t0 * to_source.ey);
    const double bx = -(t0 * to_source.ex + t1 * to_detector.ex), by = -(t0 * to_source.ey + t1 * to_detector.ey);
    roots(bx * bx + by * by, 2.0 * (ax * bx + ay * by), ax * ax + ay * ay - 4.0 * R * R, lo, hi, zs);
    std::sort(zs.begin(), zs.end());
    double volume = 0.0;
    for (std::size_t i = 0; i + 1 < zs.size(); ++i) {
        // Two panels between the cuts: the triple points, where the slice's shape
        // changes without a kink in its area, are left to the panels.
        const double a = zs[i], b = zs[i + 1], m = 0.5 * (a + b);
        if (b > a) volume += integrate(slice, a, m) + integrate(slice, m, b);
    }
    return std::clamp(volume / (std::numbers::pi * r * r * h), 0.0, 1.0);
}

double reference_transmission(const AbsorptionModel& m) {
    return std::exp(-(m.source.mu_anvil * m.source.t_anvil + m.detector.mu_anvil * m.detector.t_anvil));
}

namespace {

// The attenuation along one beam at cos(alpha) = c through its side's plates; false
// when the side blocks it.
bool side_path(const AbsorbingSide& s, double c, double& mu_l) {
    if (!(c > 0.0)) return false;
    mu_l += s.mu_anvil * s.t_anvil / c;
    if (!(c > s.cos_opening)) {
        if (s.seat_opaque) return false;
        mu_l += s.mu_seat * s.t_seat / c;
    }
    return true;
}

// tan(alpha) and the unit direction, in the frame (u, v) normal to n, of the part of
// `d` (unit) normal to n.
SideRay side_ray(const Vec3r& d, double c, const Vec3r& n, const Vec3r& u, const Vec3r& v) {
    SideRay ray;
    const Vec3r lat{d[0] - c * n[0], d[1] - c * n[1], d[2] - c * n[2]};
    const double s = std::sqrt(dot(lat, lat));
    ray.tan_alpha = s / c;
    if (s > 0.0) {
        ray.ex = dot(lat, u) / s;
        ray.ey = dot(lat, v) / s;
    }
    return ray;
}

}  // namespace

Transmission transmission(const AbsorptionModel& m, const Vec3r& s0, const Vec3r& s1) {
    Transmission t;
    const double n0 = std::sqrt(dot(s0, s0)), n1 = std::sqrt(dot(s1, s1));
    t.cos_in = dot(s0, m.axis) / n0;
    t.cos_out = dot(s1, m.axis) / n1;
    double mu_in = 0.0, mu_out = 0.0;
    if (!side_path(m.source, t.cos_in, mu_in)) {
        t.fate = BeamFate::SourceSide;
        return t;
    }
    if (!side_path(m.detector, t.cos_out, mu_out)) {
        t.fate = BeamFate::DetectorSide;
        return t;
    }
    double fraction = 1.0;
    if (m.gasket) {
        const double D = m.gasket->diameter_um, H = m.gasket->thickness_um;
        if (!m.crystal) {
            // tan(alpha) > D / H, as cosines (the test restrict --beams makes).
            const double cos_gasket = H / std::hypot(D, H);
            if (t.cos_in < cos_gasket || t.cos_out < cos_gasket) {
                t.fate = BeamFate::Gasket;
                return t;
            }
        } else {
            const Vec3r& n = m.axis;
            const Vec3r seed = std::fabs(n[0]) < 0.9 ? Vec3r{1.0, 0.0, 0.0} : Vec3r{0.0, 1.0, 0.0};
            const Vec3r uu{seed[0] - n[0] * dot(seed, n), seed[1] - n[1] * dot(seed, n), seed[2] - n[2] * dot(seed, n)};
            const double un = std::sqrt(dot(uu, uu));
            const Vec3r u{uu[0] / un, uu[1] / un, uu[2] / un};
            const Vec3r v{n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
            // The reversed incident beam runs to the source side, the diffracted beam
            // to the detector side; each angle to its own side's normal is alpha.
            const Vec3r back{-s0[0] / n0, -s0[1] / n0, -s0[2] / n0};
            const Vec3r out{s1[0] / n1, s1[1] / n1, s1[2] / n1};
            const Vec3r minus_n{-n[0], -n[1], -n[2]};
            const SideRay r0 = side_ray(back, t.cos_in, minus_n, u, v);
            const SideRay r1 = side_ray(out, t.cos_out, n, u, v);
            fraction = gasket_fraction(0.5 * D, H, m.crystal->radius_um, m.crystal->height_um, r0, r1);
            if (!(fraction > 0.0)) {
                t.fate = BeamFate::Gasket;
                return t;
            }
        }
    }
    t.T = std::exp(-(mu_in + mu_out)) * fraction;
    // A beam grazing its plates so closely that nothing is left (T below the
    // smallest double) is blocked on the side of the longer path.
    if (!(t.T > 0.0)) {
        t.T = 0.0;
        t.fate = mu_out >= mu_in ? BeamFate::DetectorSide : BeamFate::SourceSide;
    }
    return t;
}

}  // namespace zen

#include "cell/attenuation.hpp"

namespace zen {

namespace {

bool plate_mu(const Plate& p, double wave, const char* what, double& mu, std::string& why) {
    const std::optional<double> rho = p.density ? p.density : usual_density(p.material);
    if (!rho) {
        why = std::string("the ") + what + " \"" + p.material +
              "\" has no usual density here: give it after the thickness (g/cm^3)";
        return false;
    }
    std::string reason;
    const std::optional<double> mu_value = linear_attenuation(p.material, *rho, wave, reason);
    if (!mu_value) {
        why = std::string("the ") + what + ": " + reason;
        return false;
    }
    mu = *mu_value;
    return true;
}

}  // namespace

bool absorption_model(const BeamFrame& frame, const RunState& st, const CellDescription& d,
                      const AttenuationOverrides& overrides, AbsorptionModel& m, std::string& why) {
    // A coefficient that is not a number would decide every record by NaN comparisons.
    for (const auto& [mu, name] : {std::pair{overrides.mu_anvil, "anvils'"}, std::pair{overrides.mu_seat, "seats'"}})
        if (mu && !(std::isfinite(*mu) && *mu >= 0.0)) {
            why = std::string("the ") + name + " attenuation coefficient is not a finite number of at least 0";
            return false;
        }
    const BeamLimits limits = beam_limits(frame, st, d.gasket);
    m = AbsorptionModel{};
    m.axis = limits.axis;
    m.gasket = d.gasket;
    m.crystal = d.gasket ? d.crystal : std::nullopt;
    const double wave = static_cast<double>(st.PARAMS.WAVE);
    for (auto [side, from, cos_opening, name] :
         {std::tuple{&m.source, &d.source, limits.cos_source, "source"},
          std::tuple{&m.detector, &d.detector, limits.cos_detector, "detector"}}) {
        side->cos_opening = cos_opening;
        if (!from->anvil) {
            why = std::string("the ") + name + "-side anvil's thickness is not described (anvil_" + name +
                  " in the description, or --anvil-" + name + ")";
            return false;
        }
        side->t_anvil = from->anvil->thickness_mm;
        const std::string anvil = std::string(name) + "-side anvil";
        if (overrides.mu_anvil)
            side->mu_anvil = *overrides.mu_anvil;
        else if (!plate_mu(*from->anvil, wave, anvil.c_str(), side->mu_anvil, why))
            return false;
        if (from->seat) {
            side->seat_opaque = false;
            side->t_seat = from->seat->thickness_mm;
            const std::string seat = std::string(name) + "-side seat";
            if (overrides.mu_seat)
                side->mu_seat = *overrides.mu_seat;
            else if (!plate_mu(*from->seat, wave, seat.c_str(), side->mu_seat, why))
                return false;
        }
    }
    return true;
}

}  // namespace zen
