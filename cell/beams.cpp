// Direction cosines read from a record's rest, turned into beams in the crystal's frame,
// and checked against the record's indices; the words for a mismatch.
#include "cell/beams.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "editing/fields.hpp"
#include "state/angles.hpp"

namespace zen {

namespace {

Vec3r cross(const Vec3r& x, const Vec3r& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double norm(const Vec3r& x) { return std::sqrt(dot(x, x)); }

// One F8.5 field: blanks around the number; with a point it is the number written
// (read correctly rounded), without one the last five digits are decimals. Anything
// else the field reader takes (an exponent, a bare sign) goes through it.
bool cosine_field(std::string_view f, double& value) {
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
    if (f.empty()) return false;
    std::string_view t = f;
    if (t.front() == '+') t.remove_prefix(1);
    const char* end = t.data() + t.size();
    if (t.find('.') != std::string_view::npos) {
        const auto [ptr, ec] = std::from_chars(t.data(), end, value);
        if (ec == std::errc() && ptr == end && std::isfinite(value)) return true;
    } else {
        long long n = 0;
        const auto [ptr, ec] = std::from_chars(t.data(), end, n);
        if (ec == std::errc() && ptr == end) {
            value = static_cast<double>(n) * 1e-5;
            return true;
        }
    }
    float v = 0.0f;
    if (read_real_field(f, 5, v) != kReadOk || !std::isfinite(v)) return false;
    value = static_cast<double>(v);
    return true;
}

// The common field: blanks, an optional minus, digits, a point and five decimals
// ("-0.12345", " 0.98765"). The value is the integer of its digits over 1e5: both
// are exact doubles, so the quotient is the double nearest the decimal, what
// from_chars gives. False for any other field.
inline bool plain_cosine(const char* f, double& value) {
    if (f[2] != '.') return false;  // d.ddddd stands in columns 2-7 of the field
    std::size_t i = 0;
    while (i < 1 && f[i] == ' ') ++i;
    bool negative = false;
    if (f[i] == '-') {
        negative = true;
        ++i;
    }
    if (i != 1 || static_cast<unsigned>(f[1] - '0') > 9u) return false;
    long n = f[1] - '0';
    for (std::size_t k = 3; k < 8; ++k) {
        const unsigned d = static_cast<unsigned>(f[k] - '0');
        if (d > 9u) return false;
        n = n * 10 + static_cast<long>(d);
    }
    value = static_cast<double>(negative ? -n : n) / 1e5;
    return true;
}

}  // namespace

std::optional<std::array<double, 6>> read_cosines(std::string_view rest) {
    constexpr std::size_t kBatch = 4, kWidth = 8;
    if (rest.size() < kBatch + 6 * kWidth) return std::nullopt;
    std::array<double, 6> u{};
    for (std::size_t i = 0; i < 6; ++i)
        if (!plain_cosine(rest.data() + kBatch + i * kWidth, u[i]) &&
            !cosine_field(rest.substr(kBatch + i * kWidth, kWidth), u[i]))
            return std::nullopt;
    return u;
}

BeamFrame::BeamFrame(const std::array<float, 6>& cell, float wave) : wave_(static_cast<double>(wave)) {
    const double a = static_cast<double>(cell[0]), b = static_cast<double>(cell[1]), c = static_cast<double>(cell[2]);
    const double al = static_cast<double>(cell[3]) * kRadiansPerDegree,
                 be = static_cast<double>(cell[4]) * kRadiansPerDegree,
                 ga = static_cast<double>(cell[5]) * kRadiansPerDegree;
    const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
    const double sg = std::sin(ga);
    a_[0] = {a, 0.0, 0.0};
    a_[1] = {b * cg, b * sg, 0.0};
    const double cx = c * cb;
    const double cy = c * (ca - cb * cg) / sg;
    a_[2] = {cx, cy, std::sqrt(std::max(0.0, c * c - cx * cx - cy * cy))};
    const double volume = dot(a_[0], cross(a_[1], a_[2]));
    for (std::size_t i = 0; i < 3; ++i) {
        const Vec3r n = cross(a_[(i + 1) % 3], a_[(i + 2) % 3]);
        as_[i] = {n[0] / volume, n[1] / volume, n[2] / volume};
    }
    double spread = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double k = norm(as_[i]);
        m_[i] = {a_[i][0] * k, a_[i][1] * k, a_[i][2] * k};
        spread += norm(m_[i]);
    }
    tolerance_ = 1e-5 * spread + 1e-7;
}

MeasuredBeams BeamFrame::beams(const std::array<double, 6>& u) const {
    MeasuredBeams b;
    for (std::size_t j = 0; j < 3; ++j) {
        b.s0[j] = -(u[0] * m_[0][j] + u[2] * m_[1][j] + u[4] * m_[2][j]);
        b.s1[j] = u[1] * m_[0][j] + u[3] * m_[1][j] + u[5] * m_[2][j];
    }
    return b;
}

Vec3r BeamFrame::reciprocal(const Miller& h) const {
    Vec3r v{};
    for (std::size_t j = 0; j < 3; ++j) v[j] = h[0] * as_[0][j] + h[1] * as_[1][j] + h[2] * as_[2][j];
    return v;
}

Vec3r BeamFrame::direct(const std::array<float, 3>& uvw) const {
    Vec3r v{};
    for (std::size_t j = 0; j < 3; ++j)
        v[j] = static_cast<double>(uvw[0]) * a_[0][j] + static_cast<double>(uvw[1]) * a_[1][j] +
               static_cast<double>(uvw[2]) * a_[2][j];
    return v;
}

Vec3r BeamFrame::axis(const RunState& st) const {
    Vec3r v{};
    if (st.FLAGS.IHKL == 0) {
        v = direct(st.PARAMS.UVW);
    } else {
        const auto& p = st.PARAMS.UVW;
        for (std::size_t j = 0; j < 3; ++j)
            v[j] = static_cast<double>(p[0]) * as_[0][j] + static_cast<double>(p[1]) * as_[1][j] +
                   static_cast<double>(p[2]) * as_[2][j];
    }
    const double n = norm(v);
    return {v[0] / n, v[1] / n, v[2] / n};
}

BeamMismatch BeamFrame::check(const Miller& h, const MeasuredBeams& b) const {
    BeamMismatch m;
    m.tolerance = tolerance_;
    const Vec3r hs = reciprocal(h);
    const Vec3r diff{b.s1[0] - b.s0[0], b.s1[1] - b.s0[1], b.s1[2] - b.s0[2]};
    const double hn = norm(hs);
    const double along = dot(diff, hs) / hn;
    // The part of s1 - s0 off the line of h*: the rounding moves it by at most the
    // tolerance, whatever the length; the angle is what the message shows.
    const double off = norm(cross(diff, hs)) / hn;
    m.length_error = norm(diff) - wave_ * hn;
    m.s0_error = norm(b.s0) - 1.0;
    m.s1_error = norm(b.s1) - 1.0;
    // Each beam alone is off by at most half the tolerance.
    m.fits = along > 0.0 && off <= tolerance_ && std::fabs(m.length_error) <= tolerance_ &&
             std::fabs(m.s0_error) <= 0.5 * tolerance_ && std::fabs(m.s1_error) <= 0.5 * tolerance_;
    // The angle only for the message (the arc tangent costs more than the test).
    if (!m.fits) m.angle_deg = std::atan2(off, along) * kDegreesPerRadian;
    return m;
}

}  // namespace zen

namespace zen {

namespace {
std::string shown(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}
std::string indices(const Miller& h) {
    return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}
}  // namespace

std::string mismatch_text(const Miller& h, const BeamMismatch& m) {
    return "the direction cosines of reflection " + indices(h) + " do not fit the cell and wavelength: s1 - s0 is " +
           shown(m.angle_deg, "%.4g") + " degrees from h* and its length differs from lambda/d by " +
           shown(m.length_error, "%.3g") + " (|s0| - 1 = " + shown(m.s0_error, "%.3g") +
           ", |s1| - 1 = " + shown(m.s1_error, "%.3g") + "; five decimals allow " + shown(m.tolerance, "%.2g") +
           "); check the cell, the wavelength and that the file gives -s0 and s1 against the unit reciprocal axes";
}

std::string no_cosines_text(const Miller& h) {
    return "reflection " + indices(h) +
           " has no direction cosines after its batch column (3I4,2F8.2,I4,6F8.5: -s0.a*, s1.a*, -s0.b*, s1.b*, "
           "-s0.c*, s1.c*)";
}

}  // namespace zen
