// A simulated rotation measurement written as XDS writes it: XDS_ASCII.HKL and
// INTEGRATE.HKL, a header of the real items and layout and one record per spot.
//
// The forward model is its own double-precision geometry, not the code under test:
// a crystal of known cell turned so that a known lattice direction (the load axis)
// lies along the incident beam at phi = 0, rotated right-handed about an axis that
// is no laboratory axis, from a negative starting angle and a starting frame other
// than 1; a flat detector that is not square on to the beam, with pixels that are
// not square. For every reflection h the scan angles where R(phi) p0 meets the Ewald
// sphere are solved in closed form (A cos phi + B sin phi = C), the diffracted ray
// is intersected with the detector plane, and the spot's pixel and frame coordinate
// are written; the exact beams in the crystal's frame (R(-phi) s0, R(-phi) s1) are
// kept for the reference decisions.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace zen::testing_support::xds {

using V = std::array<double, 3>;

inline double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline V mul(const V& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }
inline V add(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V unit(const V& a) { return mul(a, 1.0 / std::sqrt(dot(a, a))); }
inline double angle_deg(const V& a, const V& b) {
    const V c = cross(a, b);
    return std::atan2(std::sqrt(dot(c, c)), dot(a, b)) * 180.0 / std::numbers::pi;
}
// Right-handed turn of v about unit u by t radians, as a matrix product (not
// Rodrigues' vector form): R = cos t I + sin t [u]x + (1 - cos t) u u^T.
inline V turn(const V& v, const V& u, double t) {
    const double c = std::cos(t), s = std::sin(t), k = 1.0 - c;
    const double m[3][3] = {{c + k * u[0] * u[0], k * u[0] * u[1] - s * u[2], k * u[0] * u[2] + s * u[1]},
                            {k * u[1] * u[0] + s * u[2], c + k * u[1] * u[1], k * u[1] * u[2] - s * u[0]},
                            {k * u[2] * u[0] - s * u[1], k * u[2] * u[1] + s * u[0], c + k * u[2] * u[2]}};
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

struct Spot {
    std::array<int, 3> h{};
    double x = 0.0, y = 0.0, z = 0.0;  // pixels, frames
    double phi = 0.0;                  // degrees
    V s0{}, s1{};                      // unit, crystal frame (laboratory at phi = 0)
    double iobs = 0.0, sigma = 0.0;
};

struct Experiment {
    std::array<double, 6> cell{7.8, 8.7, 10.9, 90.0, 103.0, 90.0};
    double wave = 0.4;
    V load_uvw{1.0, 0.0, 1.0};  // the lattice direction along the beam at phi = 0
    double spin_deg = 37.0;     // the crystal turned about that direction
    V incident{0.0012, -0.0021, 1.0};
    double incident_length = 1.37;  // XDS does not write it as 1/lambda
    V rotation_axis{0.97, 0.18, -0.03};
    double starting_angle = -30.0, oscillation = 0.5;
    int starting_frame = 11, frames = 120;
    double qx = 0.172, qy = 0.150;
    double orgx = 1231.37, orgy = 1290.62;
    double distance = 120.0;
    V ed1{1.0, 0.015, 0.04}, ed2{-0.02, 1.0, 0.12};  // not square on (ed2 made normal to ed1 below)
    int nx = 2463, ny = 2527;
    double dmin = 0.7;

    // Derived.
    std::array<V, 3> axes{};  // a, b, c at phi = 0 in the laboratory frame
    std::array<V, 3> recip{};
    V s0{};  // unit incident beam

    void derive() {
        const double r = std::numbers::pi / 180.0;
        // The cell in its own frame: c along z, b in the y-z plane.
        const auto& p = cell;
        const double ca = std::cos(p[3] * r), cb = std::cos(p[4] * r), cg = std::cos(p[5] * r), sa = std::sin(p[3] * r);
        std::array<V, 3> own{};
        own[2] = {0.0, 0.0, p[2]};
        own[1] = {0.0, p[1] * sa, p[1] * ca};
        const double az = p[0] * cb, ay = p[0] * (cg - ca * cb) / sa;
        own[0] = {std::sqrt(p[0] * p[0] - az * az - ay * ay), ay, az};
        s0 = unit(incident);
        // A goniometer's axis is normal to the beam (the load axis theory needs it);
        // it is no laboratory axis.
        rotation_axis = unit(add(rotation_axis, mul(s0, -dot(rotation_axis, s0))));
        ed1 = unit(ed1);
        ed2 = unit(add(ed2, mul(ed1, -dot(ed1, ed2))));
        // The orientation: the load direction onto s0 (by the turn about their common
        // normal), then the spin about s0.
        const V n = unit(add(add(mul(own[0], load_uvw[0]), mul(own[1], load_uvw[1])), mul(own[2], load_uvw[2])));
        const V k = cross(n, s0);
        const double kn = std::sqrt(dot(k, k));
        const double t = std::atan2(kn, dot(n, s0));
        for (std::size_t i = 0; i < 3; ++i) {
            V v = kn > 0.0 ? turn(own[i], mul(k, 1.0 / kn), t) : own[i];
            axes[i] = turn(v, s0, spin_deg * r);
        }
        const double vol = dot(axes[0], cross(axes[1], axes[2]));
        for (std::size_t i = 0; i < 3; ++i) recip[i] = mul(cross(axes[(i + 1) % 3], axes[(i + 2) % 3]), 1.0 / vol);
    }

    V load_axis() const {  // unit, crystal frame
        return unit(add(add(mul(axes[0], load_uvw[0]), mul(axes[1], load_uvw[1])), mul(axes[2], load_uvw[2])));
    }

    // Every spot of the scan on the detector.
    std::vector<Spot> spots() const {
        const double r = std::numbers::pi / 180.0;
        const V ed3 = cross(ed1, ed2);
        const V k0 = mul(s0, 1.0 / wave);
        std::vector<Spot> out;
        const int hmax = 12;
        for (int h = -hmax; h <= hmax; ++h)
            for (int kk = -hmax; kk <= hmax; ++kk)
                for (int l = -hmax; l <= hmax; ++l) {
                    if (h == 0 && kk == 0 && l == 0) continue;
                    const V p0 = add(add(mul(recip[0], h), mul(recip[1], kk)), mul(recip[2], l));
                    const double pp = dot(p0, p0);
                    if (pp > 1.0 / (dmin * dmin)) continue;
                    // k0 . R(phi) p0 = -|p0|^2 / 2, R(phi) p0 = par + cos phi perp + sin phi (u x p0).
                    const V par = mul(rotation_axis, dot(rotation_axis, p0));
                    const V perp = add(p0, mul(par, -1.0));
                    const V w = cross(rotation_axis, p0);
                    const double A = dot(k0, perp), B = dot(k0, w), C = -pp / 2.0 - dot(k0, par);
                    const double R = std::hypot(A, B);
                    if (R == 0.0 || std::fabs(C) > R) continue;
                    const double base = std::atan2(B, A), off = std::acos(C / R);
                    for (const double phi0 : {base + off, base - off}) {
                        // Into the scan's range.
                        const double from = starting_angle, to = starting_angle + oscillation * frames;
                        double phi = phi0 / r;
                        while (phi < from) phi += 360.0;
                        while (phi >= from + 360.0) phi -= 360.0;
                        if (phi >= to) continue;
                        const V p = turn(p0, rotation_axis, phi * r);
                        const V k1 = add(k0, p);
                        const double along = dot(k1, ed3);
                        if (along <= 0.0) continue;
                        const V at = mul(k1, distance / along);
                        Spot s;
                        s.h = {h, kk, l};
                        s.x = orgx + dot(at, ed1) / qx;
                        s.y = orgy + dot(at, ed2) / qy;
                        if (s.x < 0.0 || s.y < 0.0 || s.x > nx || s.y > ny) continue;
                        s.phi = phi;
                        s.z = starting_frame - 1 + (phi - starting_angle) / oscillation;
                        s.s0 = turn(s0, rotation_axis, -phi * r);
                        s.s1 = unit(turn(k1, rotation_axis, -phi * r));
                        s.iobs = 50.0 + 7919.0 * std::fabs(std::sin(h * 1.3 + kk * 0.7 + l * 0.31));
                        s.sigma = 3.0 + std::sqrt(s.iobs);
                        out.push_back(s);
                    }
                }
        return out;
    }
};

// A number as XDS's Fortran E format writes it: 0.dddd E+ee (digits after the point).
inline std::string fortran_e(double v, int digits) {
    if (v == 0.0) return "0." + std::string(static_cast<std::size_t>(digits), '0') + "E+00";
    int e = static_cast<int>(std::floor(std::log10(std::fabs(v)))) + 1;
    double m = std::fabs(v) / std::pow(10.0, e);
    long long q = std::llround(m * std::pow(10.0, digits));
    if (q >= static_cast<long long>(std::pow(10.0, digits))) {
        q /= 10;
        ++e;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s0.%0*lldE%c%02d", v < 0 ? "-" : "", digits, q, e < 0 ? '-' : '+', e < 0 ? -e : e);
    return buf;
}

inline std::string vec(const V& v, const char* f) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, v[0], v[1], v[2]);
    return buf;
}

// The geometry lines both files share.
inline std::string geometry_lines(const Experiment& x) {
    char buf[256];
    std::string s;
    std::snprintf(buf, sizeof buf, "!DATA_RANGE=%8d%8d\n", x.starting_frame, x.starting_frame + x.frames - 1);
    s += buf;
    s += "!ROTATION_AXIS=" + vec(x.rotation_axis, "%10.6f%10.6f%10.6f") + "\n";
    std::snprintf(buf, sizeof buf, "!OSCILLATION_RANGE=%10.6f\n!STARTING_ANGLE=%10.3f\n!STARTING_FRAME=%8d\n",
                  x.oscillation, x.starting_angle, x.starting_frame);
    s += buf;
    std::snprintf(buf, sizeof buf,
                  "!SPACE_GROUP_NUMBER=    4\n!UNIT_CELL_CONSTANTS=%10.3f%10.3f%10.3f%8.3f%8.3f%8.3f\n", x.cell[0],
                  x.cell[1], x.cell[2], x.cell[3], x.cell[4], x.cell[5]);
    s += buf;
    s += "!UNIT_CELL_A-AXIS=" + vec(x.axes[0], "%10.3f%10.3f%10.3f") + "\n";
    s += "!UNIT_CELL_B-AXIS=" + vec(x.axes[1], "%10.3f%10.3f%10.3f") + "\n";
    s += "!UNIT_CELL_C-AXIS=" + vec(x.axes[2], "%10.3f%10.3f%10.3f") + "\n";
    std::snprintf(buf, sizeof buf, "!X-RAY_WAVELENGTH=%10.6f\n", x.wave);
    s += buf;
    s += "!INCIDENT_BEAM_DIRECTION=" + vec(mul(x.s0, x.incident_length), "%10.6f%10.6f%10.6f") + "\n";
    s += "!FRACTION_OF_POLARIZATION=   0.990\n!POLARIZATION_PLANE_NORMAL=  0.000000  1.000000  0.000000\n";
    s += "!AIR=  0.000000\n!DETECTOR=PILATUS\n";
    std::snprintf(buf, sizeof buf, "!NX=%6d  NY=%6d    QX=%10.6f  QY=%10.6f\n!ORGX=%10.2f  ORGY=%10.2f\n", x.nx, x.ny,
                  x.qx, x.qy, x.orgx, x.orgy);
    s += buf;
    std::snprintf(buf, sizeof buf, "!DETECTOR_DISTANCE=%10.3f\n", x.distance);
    s += buf;
    s += "!DIRECTION_OF_DETECTOR_X-AXIS=" + vec(x.ed1, "%10.5f%10.5f%10.5f") + "\n";
    s += "!DIRECTION_OF_DETECTOR_Y-AXIS=" + vec(x.ed2, "%10.5f%10.5f%10.5f") + "\n";
    return s;
}

inline std::string xds_ascii(const Experiment& x, const std::vector<Spot>& spots) {
    std::string s =
        "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n"
        "!OUTPUT_FILE=XDS_ASCII.HKL        DATE=03-Jan-2027\n"
        "!Generated by CORRECT   (VERSION Jan 10, 2022  BUILT=20220220)\n"
        "!PROFILE_FITTING= TRUE\n"
        "!NAME_TEMPLATE_OF_DATA_FRAMES=/data/sim/frame_?????.cbf   CBF\n";
    s += geometry_lines(x);
    s += "!VARIANCE_MODEL=  1.051E+00  1.205E-03\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n"
         "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!ITEM_XD=6\n!ITEM_YD=7\n"
         "!ITEM_ZD=8\n!ITEM_RLP=9\n!ITEM_PEAK=10\n!ITEM_CORR=11\n!ITEM_PSI=12\n!END_OF_HEADER\n";
    char buf[256];
    for (const Spot& p : spots) {
        std::snprintf(buf, sizeof buf, "%6d%6d%6d%11s%11s%8.1f%8.1f%9.1f%10.5f%4d%4d%8.2f\n", p.h[0], p.h[1], p.h[2],
                      fortran_e(p.iobs, 4).c_str(), fortran_e(p.sigma, 4).c_str(), p.x, p.y, p.z, 0.01234, 100, 95,
                      12.5);
        s += buf;
    }
    s += "!END_OF_DATA\n";
    return s;
}

inline std::string integrate_hkl(const Experiment& x, const std::vector<Spot>& spots) {
    std::string s =
        "!OUTPUT_FILE=INTEGRATE.HKL    DATE=03-Jan-2027\n"
        "!Generated by INTEGRATE   (VERSION Jan 10, 2022  BUILT=20220220)\n"
        "!PROFILE_FITTING= TRUE\n"
        "!NAME_TEMPLATE_OF_DATA_FRAMES=/data/sim/frame_?????.cbf   CBF\n";
    s += geometry_lines(x);
    s += "!H,K,L,IOBS,SIGMA,XCAL,YCAL,ZCAL,RLP,PEAK,CORR,MAXC,\n"
         "!             XOBS,YOBS,ZOBS,ALF0,BET0,ALF1,BET1,PSI,ISEG\n!END_OF_HEADER\n";
    char buf[320];
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const Spot& p = spots[i];
        // Every third spot unobserved: its observed position is zero.
        const bool seen = i % 3 != 0;
        std::snprintf(buf, sizeof buf,
                      "%6d%6d%6d%11s%11s%8.1f%8.1f%9.1f%10.5f%4d%4d%6d%8.1f%8.1f%9.1f%8.2f%8.2f%8.2f%8.2f%8.2f%3d\n",
                      p.h[0], p.h[1], p.h[2], fortran_e(p.iobs, 3).c_str(), fortran_e(p.sigma, 3).c_str(), p.x, p.y,
                      p.z, 0.01234, 100, 95, 17, seen ? p.x + 0.7 : 0.0, seen ? p.y - 0.4 : 0.0, seen ? p.z + 0.3 : 0.0,
                      12.0, 3.0, 45.0, 10.0, 12.5, 1);
        s += buf;
    }
    s += "!END_OF_DATA\n";
    return s;
}

}  // namespace zen::testing_support::xds
