// The beams of an unmerged MTZ file's rows from its batch headers (see mtz_beams.hpp).
#include "formats/mtz_beams.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

namespace zen {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// Where the orientation block keeps what the beams need.
constexpr std::size_t kCell = 0, kU = 6, kMissetting = 15, kE1 = 59, kSource = 83, kWave = 86;

double norm(const Vec3r& v) { return std::sqrt(dot(v, v)); }
Vec3r scaled(const Vec3r& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }

Vec3r times(const Mat3r& m, const Vec3r& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }
// m^T v
Vec3r times_transposed(const Mat3r& m, const Vec3r& v) {
    Vec3r out{};
    for (std::size_t j = 0; j < 3; ++j) out[j] = m[0][j] * v[0] + m[1][j] * v[1] + m[2][j] * v[2];
    return out;
}
Mat3r product(const Mat3r& x, const Mat3r& y) {
    Mat3r out{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) out[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
    return out;
}

// The right-handed rotation by `deg` about the unit vector n (Rodrigues).
Mat3r rotation(const Vec3r& n, double deg) {
    const double c = std::cos(deg * kRad), s = std::sin(deg * kRad), t = 1.0 - c;
    return {{{t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
             {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
             {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}}};
}

Vec3r reals(const std::vector<float>& f, std::size_t at) {
    return {static_cast<double>(f[at]), static_cast<double>(f[at + 1]), static_cast<double>(f[at + 2])};
}

std::string batch_name(int number) { return "batch " + std::to_string(number); }

// The largest entry of |m^T m - I|: how far m is from orthogonal.
double orthogonality_error(const Mat3r& m) {
    double worst = 0.0;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            const double p = m[0][i] * m[0][j] + m[1][i] * m[1][j] + m[2][i] * m[2][j];
            worst = std::max(worst, std::fabs(p - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

double determinant(const Mat3r& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// U as a rotation: its nine reals stand column by column. A rotation written in
// single precision is orthogonal to about 1e-7; 1e-3 leaves a program's own
// rounding room and refuses a matrix that is no rotation (an unset one, a UB).
bool orientation_of(const MtzBatch& b, Mat3r& u, std::string& why) {
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) u[i][j] = static_cast<double>(b.floats[kU + 3 * j + i]);
    const std::string name = batch_name(b.number);
    if (std::all_of(u.begin(), u.end(), [](const Vec3r& r) { return r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0; })) {
        why = name + " carries no orientation: its U matrix is zero";
        return false;
    }
    const double error = orthogonality_error(u);
    if (!(error <= 1e-3) || !(determinant(u) > 0.0)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3g", error);
        why = name + " carries no orientation: its U matrix is not a rotation (|U^T U - I| = " + buf +
              (determinant(u) > 0.0 ? ")" : ", its determinant not positive)");
        return false;
    }
    return true;
}

// The rotation from the B frame (a* along x, b* in the x-y plane) to BeamFrame's (a
// along x, b in the x-y plane) of the same cell: Q B h = h a* + k b* + l c* in
// BeamFrame's axes, so Q = [a* b* c*] B^-1.
Mat3r b_to_cell(const Mat3r& b, const BeamFrame& frame) {
    // B is upper triangular.
    Mat3r inv{};
    inv[0][0] = 1.0 / b[0][0];
    inv[1][1] = 1.0 / b[1][1];
    inv[2][2] = 1.0 / b[2][2];
    inv[0][1] = -b[0][1] * inv[1][1] * inv[0][0];
    inv[1][2] = -b[1][2] * inv[2][2] * inv[1][1];
    inv[0][2] = -(b[0][1] * inv[1][2] + b[0][2] * inv[2][2]) * inv[0][0];
    Mat3r rstar{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) rstar[i][j] = frame.reciprocal_axes()[j][i];
    return product(rstar, inv);
}

}  // namespace

bool mtz_batch_geometry(const MtzBatch& batch, MtzBatchGeometry& g, std::string& why) {
    const std::string name = batch_name(batch.number);
    g = MtzBatchGeometry{};
    g.number = batch.number;
    if (batch.floats.size() <= kWave) {
        why = name + " carries no orientation: its header holds " + std::to_string(batch.floats.size()) +
              " reals, not the " + std::to_string(kWave + 1) + " of an orientation block";
        return false;
    }
    const std::vector<float>& f = batch.floats;
    if (!batch.has_b) {
        why = name + " carries no orientation: its cell is not a crystal's";
        return false;
    }
    Mat3r u{};
    if (!orientation_of(batch, u, why)) return false;
    const Vec3r so = reals(f, kSource), e1 = reals(f, kE1);
    g.wave = static_cast<double>(f[kWave]);
    if (!(norm(so) > 0.0) || !std::isfinite(norm(so))) {
        why = name + " carries no orientation: its source vector is zero";
        return false;
    }
    if (!(norm(e1) > 0.0) || !std::isfinite(norm(e1))) {
        why = name + " carries no orientation: its rotation axis e1 is zero";
        return false;
    }
    if (!(g.wave > 0.0) || !std::isfinite(g.wave)) {
        why = name + " carries no orientation: its wavelength is not set";
        return false;
    }
    g.incident = scaled(so, -1.0 / norm(so));
    g.axis = scaled(e1, 1.0 / norm(e1));
    const Vec3r phi = reals(f, kMissetting);
    const Mat3r missetting = product(rotation({0.0, 0.0, 1.0}, phi[2]),
                                     product(rotation({0.0, 1.0, 0.0}, phi[1]), rotation({1.0, 0.0, 0.0}, phi[0])));
    g.setting = product(missetting, u);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) g.b[i][j] = batch.b[3 * i + j];
    const std::array<float, 6> cell{f[kCell], f[kCell + 1], f[kCell + 2], f[kCell + 3], f[kCell + 4], f[kCell + 5]};
    g.to_cell = b_to_cell(g.b, BeamFrame(cell, f[kWave]));
    return true;
}

MtzLabBeams mtz_lab_beams(const MtzBatchGeometry& g, const Miller& h, double rot_deg) {
    const Vec3r hb = times(g.b, Vec3r{static_cast<double>(h[0]), static_cast<double>(h[1]), static_cast<double>(h[2])});
    const Vec3r x = times(rotation(g.axis, rot_deg), times(g.setting, hb));
    MtzLabBeams lab;
    lab.s0 = scaled(g.incident, 1.0 / g.wave);
    for (std::size_t j = 0; j < 3; ++j) lab.s1[j] = lab.s0[j] + x[j];
    lab.ewald_error = norm(lab.s1) * g.wave - 1.0;
    return lab;
}

MeasuredBeams mtz_cell_beams(const MtzBatchGeometry& g, const MtzLabBeams& lab, double rot_deg) {
    // The laboratory at phi is R Phi U times the B frame: back by its transpose.
    const Mat3r m = product(rotation(g.axis, rot_deg), g.setting);
    const auto to_cell = [&](const Vec3r& v) {
        const Vec3r c = times(g.to_cell, times_transposed(m, v));
        return scaled(c, 1.0 / norm(c));
    };
    return {to_cell(lab.s0), to_cell(lab.s1)};
}

namespace {

std::string shown(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Where a row stands, for a message: its number from 1, its batch, measured index
// and angle.
std::string row_text(std::size_t r, const MtzRows& rows) {
    const Miller& h = rows.measured[r];
    std::string s = "row " + std::to_string(r + 1);
    s += " (batch " + shown(static_cast<double>(rows.batch[r]), "%.0f") + ", index " + std::to_string(h[0]) + " " +
         std::to_string(h[1]) + " " + std::to_string(h[2]) + ", ROT " +
         shown(static_cast<double>(rows.rot[r]), "%.3f") + ")";
    return s;
}

// What the beams need besides the rows: an unmerged file with BATCH and ROT columns
// and batch headers.
bool has_beam_columns(const MtzRows& rows, std::string& why) {
    if (!rows.unmerged) {
        why = "it is not an unmerged file (no M/ISYM column): its rows carry no measured beams";
        return false;
    }
    if (rows.batch.empty() && !rows.measured.empty()) {
        why = "it has no BATCH column: a row's batch header gives its beams";
        return false;
    }
    if (rows.rot.empty() && !rows.measured.empty()) {
        why = "it has no ROT column: a row's rotation angle gives its beams";
        return false;
    }
    if (rows.batches.empty()) {
        why = "it holds no batch headers: they carry the orientation its beams come from";
        return false;
    }
    return true;
}

}  // namespace

bool mtz_beams(const MtzRows& rows, MtzBeams& out, std::string& why) {
    out = MtzBeams{};
    if (!has_beam_columns(rows, why)) return false;
    std::vector<MtzBatchGeometry> geometry(rows.batches.size());
    std::unordered_map<int, std::size_t> of_number;
    for (std::size_t i = 0; i < rows.batches.size(); ++i) {
        if (!mtz_batch_geometry(rows.batches[i], geometry[i], why)) return false;
        of_number.emplace(rows.batches[i].number, i);
    }
    const std::size_t n = rows.measured.size();
    out.beams.resize(n);
    out.batch.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        const float b = rows.batch[r];
        const auto at =
            std::fabs(b) < 2147483647.0f && b == std::trunc(b) ? of_number.find(static_cast<int>(b)) : of_number.end();
        if (at == of_number.end()) {
            why = row_text(r, rows) + ": no batch header of the file has its batch number";
            return false;
        }
        const Miller& h = rows.measured[r];
        if (h[0] == 0 && h[1] == 0 && h[2] == 0) {
            why = row_text(r, rows) + ": the index 0 0 0 is no reflection";
            return false;
        }
        const double rot = static_cast<double>(rows.rot[r]);
        if (!std::isfinite(rot)) {
            why = row_text(r, rows) + ": its rotation angle is missing";
            return false;
        }
        const MtzBatchGeometry& g = geometry[at->second];
        const MtzLabBeams lab = mtz_lab_beams(g, h, rot);
        if (!(std::fabs(lab.ewald_error) <= kMtzEwaldTolerance)) {
            why = row_text(r, rows) + ": off the Ewald sphere: |s1| lambda = " + shown(1.0 + lab.ewald_error, "%.6f") +
                  " from its batch's orientation, wavelength and source vector (" + shown(kMtzEwaldTolerance, "%g") +
                  " from 1 allowed); check that the batch headers belong to these rows";
            return false;
        }
        out.largest_ewald_error = std::max(out.largest_ewald_error, std::fabs(lab.ewald_error));
        out.beams[r] = mtz_cell_beams(g, lab, rot);
        out.batch[r] = g.number;
    }
    return true;
}

}  // namespace zen
