// A simulated measurement for the tests of the measured beams: a crystal of known
// cell, turned so that a known lattice direction (the load axis, with its sense)
// lies along the beam at the scan's zero, measured in rotation scans about an axis
// normal to the beam, written as a SHELX F-squared file with direction cosines.
//
// With anvils as crystals (below), which records their reflections dip.
//
// Everything here is its own double-precision geometry, not the code under test: the
// crystal's Cartesian frame is another one (c along z), the Bragg condition is solved
// per reflection for the scan angle, and the beams are kept unrounded for the
// reference decisions.
//
// Lab frame: the beam along +z, the scan axis along +x. A scan is the crystal turned
// by Q = P(phi) Q0 (Q0 takes the load axis to +z, P(phi) turns the cell about its own
// axis by phi), then by R(omega) about x. A reciprocal vector g = Q B h is in the
// diffracting position when s0 . R g = -lambda |h|^2 / 2 with s0 = z, that is
// g_y sin omega + g_z cos omega = -lambda |h|^2 / 2.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zen::testing_support {

using V3 = std::array<double, 3>;

inline double vdot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 vcross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline V3 vunit(const V3& a) {
    const double n = std::sqrt(vdot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}
inline double vangle(const V3& a, const V3& b) {
    const V3 c = vcross(a, b);
    return std::atan2(std::sqrt(vdot(c, c)), vdot(a, b)) * 180.0 / std::numbers::pi;
}

// The cell's own Cartesian frame: c along z, b in the y-z plane.
struct SimLattice {
    std::array<V3, 3> direct{};      // a, b, c
    std::array<V3, 3> reciprocal{};  // a*, b*, c*
    explicit SimLattice(const std::array<double, 6>& p) {
        const double r = std::numbers::pi / 180.0;
        const double ca = std::cos(p[3] * r), cb = std::cos(p[4] * r), cg = std::cos(p[5] * r);
        const double sa = std::sin(p[3] * r);
        direct[2] = {0.0, 0.0, p[2]};
        direct[1] = {0.0, p[1] * sa, p[1] * ca};
        const double az = p[0] * cb;
        const double ay = p[0] * (cg - ca * cb) / sa;
        direct[0] = {std::sqrt(p[0] * p[0] - az * az - ay * ay), ay, az};
        const double v = vdot(direct[0], vcross(direct[1], direct[2]));
        for (std::size_t i = 0; i < 3; ++i) {
            const V3 c = vcross(direct[(i + 1) % 3], direct[(i + 2) % 3]);
            reciprocal[i] = {c[0] / v, c[1] / v, c[2] / v};
        }
    }
    V3 along(const V3& uvw) const {  // u a + v b + w c
        V3 out{};
        for (std::size_t j = 0; j < 3; ++j)
            out[j] = uvw[0] * direct[0][j] + uvw[1] * direct[1][j] + uvw[2] * direct[2][j];
        return out;
    }
    V3 hstar(const std::array<int, 3>& h) const {
        V3 out{};
        for (std::size_t j = 0; j < 3; ++j)
            out[j] = h[0] * reciprocal[0][j] + h[1] * reciprocal[1][j] + h[2] * reciprocal[2][j];
        return out;
    }
};

struct SimScan {
    double phi = 0.0;           // the cell turned about its own axis, degrees
    double omega_from = -30.0;  // scan range, degrees
    double omega_to = 30.0;
    int batch = 1;
};

struct SimSetup {
    std::array<double, 6> cell{7.77, 8.72, 10.86, 90.0, 102.98, 90.0};
    double wave = 0.71073;
    V3 axis_uvw{0.0, 1.0, 0.0};  // the load axis as a real-valued [uvw], with its sense
    double spin = 0.0;           // the crystal's turn about the axis at phi = 0, degrees
    std::vector<SimScan> scans{SimScan{}};
    double dmin = 0.8;
};

struct SimRecord {
    std::array<int, 3> h{};
    V3 s0{}, s1{};  // unrounded unit beams in the crystal's frame
    int id = 0;     // 1, 2, ...: written as F^2, so that a record can be found again
    std::string line;
};

// The reflections of every scan, in scan order and, within a scan, by index.
inline std::vector<SimRecord> simulate(const SimSetup& s) {
    const double r = std::numbers::pi / 180.0;
    const SimLattice lat(s.cell);
    const V3 n = vunit(lat.along(s.axis_uvw));
    // Q0: rows e1, e2, n (right-handed), e1 normal to n and turned by `spin`.
    V3 t = std::fabs(n[0]) < 0.9 ? V3{1.0, 0.0, 0.0} : V3{0.0, 1.0, 0.0};
    const V3 f1 = vunit(vcross(t, n));
    const V3 f2 = vcross(n, f1);
    V3 e1{}, e2{};
    for (std::size_t j = 0; j < 3; ++j) {
        e1[j] = std::cos(s.spin * r) * f1[j] + std::sin(s.spin * r) * f2[j];
        e2[j] = -std::sin(s.spin * r) * f1[j] + std::cos(s.spin * r) * f2[j];
    }
    std::vector<SimRecord> out;
    const int hmax = static_cast<int>(std::ceil(std::max({s.cell[0], s.cell[1], s.cell[2]}) / s.dmin)) + 1;
    std::mt19937 intensities(7);
    for (const SimScan& scan : s.scans) {
        const double cp = std::cos(scan.phi * r), sp = std::sin(scan.phi * r);
        // Rows of Q = P(phi) Q0: P turns x towards y about z.
        std::array<V3, 3> q{};
        for (std::size_t j = 0; j < 3; ++j) {
            q[0][j] = cp * e1[j] - sp * e2[j];
            q[1][j] = sp * e1[j] + cp * e2[j];
            q[2][j] = n[j];
        }
        for (int h = -hmax; h <= hmax; ++h)
            for (int k = -hmax; k <= hmax; ++k)
                for (int l = -hmax; l <= hmax; ++l) {
                    if (h == 0 && k == 0 && l == 0) continue;
                    const V3 hs = lat.hstar({h, k, l});
                    const double q2 = vdot(hs, hs);
                    if (q2 > 1.0 / (s.dmin * s.dmin)) continue;
                    const V3 g{vdot(q[0], hs), vdot(q[1], hs), vdot(q[2], hs)};
                    const double kk = -s.wave * q2 / 2.0;
                    const double rho = std::hypot(g[1], g[2]);
                    if (rho <= std::fabs(kk)) continue;
                    const double beta = std::atan2(g[1], g[2]);
                    for (const double sign : {-1.0, 1.0}) {
                        double w = (beta + sign * std::acos(kk / rho)) / r;
                        while (w > 180.0) w -= 360.0;
                        while (w <= -180.0) w += 360.0;
                        if (w < scan.omega_from || w > scan.omega_to) continue;
                        // s0 = Q^T R(omega)^T z = Q^T (0, sin omega, cos omega).
                        const V3 b{0.0, std::sin(w * r), std::cos(w * r)};
                        SimRecord rec;
                        rec.h = {h, k, l};
                        for (std::size_t j = 0; j < 3; ++j) {
                            rec.s0[j] = q[0][j] * b[0] + q[1][j] * b[1] + q[2][j] * b[2];
                            rec.s1[j] = rec.s0[j] + s.wave * hs[j];
                        }
                        rec.id = static_cast<int>(out.size()) + 1;
                        double u[6];
                        for (std::size_t i = 0; i < 3; ++i) {
                            const V3 a = vunit(lat.reciprocal[i]);
                            u[2 * i] = -vdot(rec.s0, a);
                            u[2 * i + 1] = vdot(rec.s1, a);
                        }
                        char buf[160];
                        std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f", h, k, l,
                                      static_cast<double>(rec.id),
                                      1.0 + static_cast<double>(intensities() % 1000) / 100.0, scan.batch, u[0], u[1],
                                      u[2], u[3], u[4], u[5]);
                        rec.line = buf;
                        out.push_back(std::move(rec));
                    }
                }
    }
    return out;
}

inline std::string shelx_file(const std::vector<SimRecord>& recs) {
    std::string text;
    for (const SimRecord& r : recs) text += r.line + "\r\n";
    return text + "   0   0   0    0.00    0.00\r\n";
}

// The cell's absorbing parts for a simulated measurement, in the simulator's own
// terms: angles from atan2 of the true beams, paths as t / cos(angle).
struct SimPlate {
    double mu = 0.0;  // 1/mm
    double t = 0.0;   // mm
};
struct SimCell {
    SimPlate anvil_source{0.2025, 1.6};
    SimPlate anvil_detector{0.2025, 1.6};
    double psimax_source = 40.0;  // degrees
    double psimax_detector = 40.0;
    std::optional<SimPlate> seat_source;  // none: opaque
    std::optional<SimPlate> seat_detector;
    std::optional<std::array<double, 2>> gasket;  // D, H (micrometres), a point crystal
};

// The transmission of a record's true beams through the cell, 0 when a beam is
// blocked; `margin` receives the smallest distance (degrees) of a beam's angle from
// a limit that decides it, so that a test can leave out the records that five
// decimals of cosine could move across one.
inline double sim_transmission(const SimSetup& s, const SimCell& c, const SimRecord& r, double* margin = nullptr) {
    const SimLattice lat(s.cell);
    const V3 n = vunit(lat.along(s.axis_uvw));
    const double a_in = vangle(r.s0, n), a_out = vangle(r.s1, n);
    double m = 1e9;
    double mu_l = 0.0;
    bool blocked = false;
    const auto side = [&](double a, const SimPlate& anvil, double open, const std::optional<SimPlate>& seat) {
        m = std::min(m, std::fabs(a - 90.0));
        m = std::min(m, std::fabs(a - open));
        if (a >= 90.0) {
            blocked = true;
            return;
        }
        const double path = 1.0 / std::cos(a * std::numbers::pi / 180.0);
        mu_l += anvil.mu * anvil.t * path;
        if (a >= open) {
            if (seat)
                mu_l += seat->mu * seat->t * path;
            else
                blocked = true;
        }
    };
    side(a_in, c.anvil_source, c.psimax_source, c.seat_source);
    side(a_out, c.anvil_detector, c.psimax_detector, c.seat_detector);
    if (c.gasket) {
        const double limit = std::atan2((*c.gasket)[0], (*c.gasket)[1]) * 180.0 / std::numbers::pi;
        m = std::min({m, std::fabs(a_in - limit), std::fabs(a_out - limit)});
        if (a_in > limit || a_out > limit) blocked = true;
    }
    if (margin != nullptr) *margin = m;
    return blocked ? 0.0 : std::exp(-mu_l);
}

// The records' F^2 and sigma(F^2) columns (13-28) set to the given values (F8.2).
inline void set_intensities(std::vector<SimRecord>& recs, const std::vector<double>& fsq,
                            const std::vector<double>& sig) {
    for (std::size_t i = 0; i < recs.size(); ++i) {
        char buf[20];
        std::snprintf(buf, sizeof buf, "%8.2f%8.2f", fsq[i], sig[i]);
        recs[i].line.replace(12, 16, buf);
    }
}

// ---------------------------------------------------------------- anvils as crystals

// Each anvil a diamond crystal, in the simulator's own terms: its rotation built as the
// least turn that takes its culet to the load axis, then a turn about the axis that
// sets its azimuth (from the sample's reference, a or b when a lies within 10 degrees
// of the axis's line, to the anvil's, the first of [010], [001], [100] more than 10
// degrees off the culet's line); its reflections by the structure factor of the
// eight atoms of the cubic cell; its reciprocal lattice from the turned direct axes;
// a beam's Bragg condition as the Ewald condition |k0 + g| = |k0|, k0 = b / lambda.
constexpr double kSimDiamondEdge = 3.56679;
constexpr double kSimDeg = std::numbers::pi / 180.0;

// The reflections by the structure factor of the eight atoms of the cubic cell, not
// by the rule.
inline std::set<std::array<int, 3>> sim_diamond_reflections(double wave, double dmin) {
    const double f[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    std::set<std::array<int, 3>> out;
    for (int h = -8; h <= 8; ++h)
        for (int k = -8; k <= 8; ++k)
            for (int l = -8; l <= 8; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                std::complex<double> F = 0;
                for (const auto& p : f)
                    for (const double o : {0.0, 0.25})
                        F += std::polar(1.0, 2 * std::numbers::pi * (h * (p[0] + o) + k * (p[1] + o) + l * (p[2] + o)));
                const double d = kSimDiamondEdge / std::sqrt(h * h + k * k + l * l);
                if (std::abs(F) > 1e-6 && d >= dmin && d >= wave / 2) out.insert({h, k, l});
            }
    return out;
}

// An anvil: its culet [H K L] along the load axis, its azimuth RHO in degrees.
struct SimAnvil {
    std::array<int, 3> hkl;
    double rho;
};

inline double sim_line_angle(const V3& a, const V3& b) {
    const double t = vangle(a, b);
    return std::min(t, 180.0 - t);
}

inline V3 sim_rotated(const V3& v, const V3& k, double angle) {  // Rodrigues, k unit
    const V3 kv = vcross(k, v);
    const double c = std::cos(angle), s = std::sin(angle), kd = vdot(k, v) * (1 - c);
    return {v[0] * c + kv[0] * s + k[0] * kd, v[1] * c + kv[1] * s + k[1] * kd, v[2] * c + kv[2] * s + k[2] * kd};
}

inline V3 sim_in_plane(const V3& v, const V3& n) {
    const double c = vdot(v, n);
    return vunit({v[0] - c * n[0], v[1] - c * n[1], v[2] - c * n[2]});
}

// The diamond's reciprocal vectors in the simulator's frame.
inline std::vector<V3> sim_anvil_reciprocal(const SimSetup& s, const SimAnvil& anvil, double dmin) {
    const SimLattice lat(s.cell);
    const V3 n = vunit(lat.along(s.axis_uvw));
    const V3 u = vunit({double(anvil.hkl[0]), double(anvil.hkl[1]), double(anvil.hkl[2])});
    // The least turn from u to n.
    V3 k = vcross(u, n);
    const double sk = std::sqrt(vdot(k, k));
    const double turn = vangle(u, n) * kSimDeg;
    k = sk > 1e-12 ? V3{k[0] / sk, k[1] / sk, k[2] / sk}
                   : (std::fabs(u[0]) < 0.9 ? vunit(vcross(u, {1, 0, 0})) : vunit(vcross(u, {0, 1, 0})));
    // The anvil's reference: of [010], [001], [100] the first off the culet's line.
    V3 ref{1, 0, 0};
    for (const V3 c : {V3{0, 1, 0}, V3{0, 0, 1}, V3{1, 0, 0}})
        if (sim_line_angle(c, u) > 10.0) {
            ref = c;
            break;
        }
    const V3 anvil_ref = sim_in_plane(sim_rotated(sim_in_plane(ref, u), k, turn), n);
    const V3 sample_ref = sim_in_plane(sim_line_angle(lat.direct[0], n) <= 10.0 ? lat.direct[1] : lat.direct[0], n);
    const double now = std::atan2(vdot(vcross(sample_ref, anvil_ref), n), vdot(sample_ref, anvil_ref));
    const double spin = anvil.rho * kSimDeg - now;
    std::array<V3, 3> A{};
    for (std::size_t i = 0; i < 3; ++i) {
        V3 e{};
        e[i] = kSimDiamondEdge;
        A[i] = sim_rotated(sim_rotated(e, k, turn), n, spin);
    }
    const double v = vdot(A[0], vcross(A[1], A[2]));
    std::vector<V3> out;
    for (const auto& h : sim_diamond_reflections(s.wave, dmin)) {
        V3 g{};
        for (std::size_t i = 0; i < 3; ++i) {
            const V3 c = vcross(A[(i + 1) % 3], A[(i + 2) % 3]);
            for (std::size_t j = 0; j < 3; ++j) g[j] += h[i] * c[j] / v;
        }
        out.push_back(g);
    }
    return out;
}

// Whether beam b (unit) is within `width` degrees of a Bragg angle of some g: the
// Ewald excess |k0 + g|^2 - |k0|^2 = (2 |g| / lambda)(sin theta - sin(theta + delta))
// between its values at delta = +-width. `near` is set when the answer changes with
// the width moved by 0.01 degrees (five decimals of cosine could move it).
inline bool sim_dipped(const std::vector<V3>& gs, const V3& b, double wave, double width, bool& near) {
    const auto inside = [&](double w) {
        for (const V3& g : gs) {
            const V3 k{b[0] / wave + g[0], b[1] / wave + g[1], b[2] / wave + g[2]};
            const double excess = vdot(k, k) - 1.0 / (wave * wave);
            const double len = std::sqrt(vdot(g, g));
            const double theta = std::asin(wave * len / 2);
            const double scale = 2 * len / wave;
            const double lo = scale * (std::sin(theta) - std::sin(std::min(theta + w * kSimDeg, std::numbers::pi / 2)));
            const double hi = scale * (std::sin(theta) - std::sin(theta - w * kSimDeg));
            if (excess > lo && excess < hi) return true;
        }
        return false;
    };
    const bool at = inside(width);
    near = inside(width - 0.01) != at || inside(width + 0.01) != at;
    return at;
}

// The smallest |delta| over the anvil's reflections from the Ewald excess:
// sin(theta + delta) = sin theta - (|k0 + g|^2 - |k0|^2) lambda / (2 |g|).
inline double sim_smallest_deviation(const std::vector<V3>& gs, const V3& b, double wave) {
    double best = 1e9;
    for (const V3& g : gs) {
        const V3 k{b[0] / wave + g[0], b[1] / wave + g[1], b[2] / wave + g[2]};
        const double excess = vdot(k, k) - 1.0 / (wave * wave);
        const double len = std::sqrt(vdot(g, g));
        const double sin_theta = wave * len / 2;
        const double x = std::clamp(sin_theta - excess * wave / (2 * len), -1.0, 1.0);
        best = std::min(best, std::fabs(std::asin(x) - std::asin(sin_theta)) / kSimDeg);
    }
    return best;
}

}  // namespace zen::testing_support
