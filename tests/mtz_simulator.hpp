// A simulated rotation measurement written as an unmerged MTZ file with gemmi: a
// crystal of known cell and orientation turned about a rotation axis that is no lab
// axis, a source vector that is tilted off one, missetting angles, several sweeps
// (the cell turned about its own load axis between them), each row at the rotation
// angle where its reflection crosses the Ewald sphere, and batch headers that state
// all of it in the CCP4 orientation block.
//
// The geometry is the test's own: the crystal's frame is beam_simulator.hpp's (c
// along z), the angle is solved per reflection, and each row keeps its true unit
// beams in that frame for the reference decisions. Only the MOSFLM B matrix, which
// the file's U is stated against, is gemmi's.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gemmi/mtz.hpp>

#include "beam_simulator.hpp"

namespace zen::testing_support {

using M3 = std::array<V3, 3>;  // by rows

inline V3 mtimes(const M3& m, const V3& v) { return {vdot(m[0], v), vdot(m[1], v), vdot(m[2], v)}; }
inline M3 mtrans(const M3& m) {
    M3 t{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) t[i][j] = m[j][i];
    return t;
}
inline M3 mmul(const M3& a, const M3& b) {
    M3 o{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) o[i][j] += a[i][k] * b[k][j];
    return o;
}
// Right-handed rotation by `deg` about the unit vector n: v cos + (n x v) sin + n (n.v)(1 - cos).
inline M3 mrot(const V3& n, double deg) {
    M3 m{};
    const double t = deg * std::numbers::pi / 180.0;
    for (std::size_t j = 0; j < 3; ++j) {
        V3 e{};
        e[j] = 1.0;
        const V3 c = vcross(n, e);
        for (std::size_t i = 0; i < 3; ++i)
            m[i][j] = e[i] * std::cos(t) + c[i] * std::sin(t) + n[i] * n[j] * (1.0 - std::cos(t));
    }
    return m;
}

struct MtzSweep {
    double turn = 0.0;  // the cell turned about the beam (its load axis at angle 0), degrees
    double from = -30.0, to = 30.0;
    double width = 5.0;  // of a batch, degrees
    int first_batch = 1;
};

struct MtzSetup {
    SimSetup sim;  // cell, wavelength, load axis [uvw] (along the beam at angle 0), spin, dmin
    std::string space_group = "P 1 21 1";
    V3 so = vunit({0.03, -0.02, 1.0});                 // towards the source
    V3 e1_hint = {0.2, 1.0, -0.1};                     // the rotation axis: the part normal to the beam
    std::array<double, 3> missetting{0.4, -0.3, 0.6};  // phix phiy phiz, degrees
    std::vector<MtzSweep> sweeps{MtzSweep{}};
};

struct MtzRow {
    std::array<int, 3> h{};  // as measured
    V3 s0{}, s1{};           // unit, in the simulator's crystal frame
    double rot = 0.0;
    int batch = 0;
    double intensity = 0.0;
};

struct MtzSim {
    std::vector<MtzRow> rows;
    gemmi::Mtz mtz{true};
};

// The beam, the rotation axis and each sweep's orientation G (lab from crystal) at
// angle 0: G takes the load axis to the incident beam.
struct MtzLab {
    V3 beam{}, e1{};
    std::vector<M3> g;
};
inline MtzLab mtz_lab(const MtzSetup& s) {
    const SimLattice lat(s.sim.cell);
    MtzLab lab;
    lab.beam = {-s.so[0], -s.so[1], -s.so[2]};
    lab.e1 = vunit(vcross(lab.beam, vcross(s.e1_hint, lab.beam)));
    const V3 n = vunit(lat.along(s.sim.axis_uvw));
    const V3 t = std::fabs(n[0]) < 0.9 ? V3{1.0, 0.0, 0.0} : V3{0.0, 1.0, 0.0};
    const M3 spin = mrot(n, s.sim.spin);
    const V3 f1 = mtimes(spin, vunit(vcross(t, n)));
    const V3 f2 = vcross(n, f1);
    const V3 g2 = vcross(lab.beam, lab.e1);
    M3 g{};  // sum of lab_k crystal_k^T over (e1, f1), (g2, f2), (beam, n)
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) g[i][j] = lab.e1[i] * f1[j] + g2[i] * f2[j] + lab.beam[i] * n[j];
    for (const MtzSweep& w : s.sweeps) lab.g.push_back(mmul(mrot(lab.beam, w.turn), g));
    return lab;
}

// The angles in [from, to] at which g (lab, angle 0) lies on the sphere of the beam.
inline std::vector<double> crossing_angles(const V3& beam, const V3& e1, const V3& g, double wave, double from,
                                           double to) {
    const double r = std::numbers::pi / 180.0;
    const V3 s0{beam[0] / wave, beam[1] / wave, beam[2] / wave};
    const double along = vdot(g, e1);
    const V3 gq{g[0] - along * e1[0], g[1] - along * e1[1], g[2] - along * e1[2]};
    // 2 s0 . R g + |g|^2 = 0 with R g = e1 (e1.g) + gq cos + (e1 x gq) sin.
    const double a = vdot(s0, gq), b = vdot(s0, vcross(e1, gq));
    const double c = -vdot(g, g) / 2.0 - along * vdot(s0, e1);
    const double rho = std::hypot(a, b);
    std::vector<double> out;
    if (rho <= std::fabs(c)) return out;
    for (const double sign : {-1.0, 1.0}) {
        const double w = (std::atan2(b, a) + sign * std::acos(c / rho)) / r;
        for (const double x : {w - 360.0, w, w + 360.0})
            if (x >= from && x <= to) out.push_back(x);
    }
    return out;
}

inline std::vector<MtzRow> mtz_rows(const MtzSetup& s, const MtzLab& lab) {
    const SimLattice lat(s.sim.cell);
    std::vector<MtzRow> rows;
    const int hmax = static_cast<int>(std::ceil(std::max({s.sim.cell[0], s.sim.cell[1], s.sim.cell[2]}) / s.sim.dmin));
    for (std::size_t k = 0; k < s.sweeps.size(); ++k) {
        const MtzSweep& w = s.sweeps[k];
        for (int h = -hmax; h <= hmax; ++h)
            for (int kk = -hmax; kk <= hmax; ++kk)
                for (int l = -hmax; l <= hmax; ++l) {
                    const V3 hs = lat.hstar({h, kk, l});
                    if ((h == 0 && kk == 0 && l == 0) || vdot(hs, hs) > 1.0 / (s.sim.dmin * s.sim.dmin)) continue;
                    for (const double rot :
                         crossing_angles(lab.beam, lab.e1, mtimes(lab.g[k], hs), s.sim.wave, w.from, w.to)) {
                        MtzRow row;
                        row.h = {h, kk, l};
                        row.rot = rot;
                        row.batch = w.first_batch + std::min(static_cast<int>((rot - w.from) / w.width),
                                                             static_cast<int>((w.to - w.from) / w.width) - 1);
                        // The incident beam in the crystal: G^T R(-rot) beam.
                        row.s0 = mtimes(mtrans(lab.g[k]), mtimes(mrot(lab.e1, -rot), lab.beam));
                        for (std::size_t j = 0; j < 3; ++j) row.s1[j] = row.s0[j] + s.sim.wave * hs[j];
                        row.intensity = 100.0 + static_cast<double>(rows.size() % 97);
                        rows.push_back(row);
                    }
                }
    }
    return rows;
}

// U of a sweep as the header states it: Phi U B h = G h* for every h, so U = Phi^T G
// H B^-1 with H the columns a*, b*, c* of the simulator's frame.
inline M3 header_u(const MtzSetup& s, const M3& g, const gemmi::UnitCell& uc) {
    const SimLattice lat(s.sim.cell);
    const gemmi::Mat33 bi = uc.calculate_matrix_B().inverse();
    M3 h{}, binv{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            h[i][j] = lat.reciprocal[j][i];
            binv[i][j] = bi.a[i][j];
        }
    const auto& m = s.missetting;
    const M3 phi = mmul(mrot({0, 0, 1}, m[2]), mmul(mrot({0, 1, 0}, m[1]), mrot({1, 0, 0}, m[0])));
    return mmul(mtrans(phi), mmul(g, mmul(h, binv)));
}

// The batch header of one batch of a sweep.
inline gemmi::Mtz::Batch mtz_batch(const MtzSetup& s, const MtzLab& lab, const M3& u, int number,
                                   const gemmi::UnitCell& uc, double phi_start, double phi_end) {
    gemmi::Mtz::Batch b;
    b.number = number;
    b.title = "simulated batch " + std::to_string(number);
    b.axes = {"PHI"};
    b.set_cell(uc);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 3; ++i) b.floats[6 + 3 * j + i] = static_cast<float>(u[i][j]);
    for (std::size_t i = 0; i < 3; ++i) {
        b.floats[15 + i] = static_cast<float>(s.missetting[i]);
        b.floats[18 + i] = static_cast<float>(s.missetting[i]);
        b.floats[59 + i] = static_cast<float>(lab.e1[i]);
        b.floats[80 + i] = static_cast<float>(s.so[i]);
        b.floats[83 + i] = static_cast<float>(s.so[i]);
    }
    b.floats[36] = static_cast<float>(phi_start);
    b.floats[37] = static_cast<float>(phi_end);
    b.floats[47] = static_cast<float>(phi_end - phi_start);
    b.ints[10] = 1;  // one set of missetting angles
    b.ints[17] = 1;  // one goniostat axis
    b.ints[20] = 1;  // the dataset
    b.set_wavelength(static_cast<float>(s.sim.wave));
    return b;
}

// The whole measurement: rows H K L M/ISYM BATCH I SIGI IPR SIGIPR ROT, intensities
// `attenuation` times the true ones (1 when not given), and a batch header for every
// batch of every sweep.
inline MtzSim simulate_mtz(const MtzSetup& s, const std::vector<double>& attenuation = {}) {
    MtzSim out;
    const MtzLab lab = mtz_lab(s);
    out.rows = mtz_rows(s, lab);
    gemmi::Mtz& mtz = out.mtz;
    mtz.title = "simulated unmerged measurement";
    mtz.spacegroup = gemmi::find_spacegroup_by_name(s.space_group);
    const auto& c = s.sim.cell;
    // The cell as the file holds it (single precision).
    const gemmi::UnitCell uc(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                             static_cast<float>(c[3]), static_cast<float>(c[4]), static_cast<float>(c[5]));
    mtz.set_cell_for_all(uc);
    gemmi::Mtz::Dataset& ds = mtz.add_dataset("sim");
    ds.wavelength = s.sim.wave;
    for (const auto& [label, type] : {std::pair{"M/ISYM", 'Y'},
                                      {"BATCH", 'B'},
                                      {"I", 'J'},
                                      {"SIGI", 'Q'},
                                      {"IPR", 'J'},
                                      {"SIGIPR", 'Q'},
                                      {"ROT", 'R'}})
        mtz.add_column(label, type, 1, -1, false);
    gemmi::UnmergedHklMover mover(mtz.spacegroup);
    std::vector<float> data;
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
        const MtzRow& row = out.rows[r];
        std::array<int, 3> h = row.h;
        const int isym = mover.move_to_asu(h);
        const double f = attenuation.empty() ? 1.0 : attenuation[r];
        const double i = row.intensity * f;
        for (const double v : {double(h[0]), double(h[1]), double(h[2]), double(isym), double(row.batch), i,
                               std::sqrt(i), 1.01 * i, 0.9 * std::sqrt(i), row.rot})
            data.push_back(static_cast<float>(v));
    }
    mtz.set_data(data.data(), data.size());
    for (std::size_t k = 0; k < s.sweeps.size(); ++k) {
        const MtzSweep& w = s.sweeps[k];
        const M3 u = header_u(s, lab.g[k], uc);
        const int batches = static_cast<int>((w.to - w.from) / w.width);
        for (int b = 0; b < batches; ++b)
            mtz.batches.push_back(
                mtz_batch(s, lab, u, w.first_batch + b, uc, w.from + b * w.width, w.from + (b + 1) * w.width));
    }
    return out;
}

}  // namespace zen::testing_support
