// The diamond anvils' reflections in the cell's frame, each anvil turned as its
// orientation says, and the smallest deviation of a beam from their Bragg angles.
#include "cell/anvil_dips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace zen {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

Vec3r cross(const Vec3r& x, const Vec3r& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}

Vec3r unit(const Vec3r& x) {
    const double n = std::sqrt(dot(x, x));
    return {x[0] / n, x[1] / n, x[2] / n};
}

Vec3r of(const std::array<int, 3>& v) {
    return {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
}

// Whether the line of `v` lies within kReferenceLimitDeg of the line of unit `axis`.
bool along(const Vec3r& v, const Vec3r& axis) {
    return std::abs(dot(v, axis)) / std::sqrt(dot(v, v)) >= std::cos(kReferenceLimitDeg * kRad);
}

// v without its part along unit n, made unit (a zero vector when v lies along n).
Vec3r projected(const Vec3r& v, const Vec3r& n) {
    const double c = dot(v, n);
    const Vec3r p{v[0] - c * n[0], v[1] - c * n[1], v[2] - c * n[2]};
    const double len = std::sqrt(dot(p, p));
    if (!(len > 1e-12 * std::sqrt(dot(v, v)))) return {0.0, 0.0, 0.0};
    return {p[0] / len, p[1] / len, p[2] / len};
}

// Fd-3m: all odd, or all even with h + k + l a multiple of 4.
bool allowed(int h, int k, int l) {
    const int odd = (h & 1) + (k & 1) + (l & 1);
    if (odd == 3) return true;
    return odd == 0 && (h + k + l) % 4 == 0;
}

}  // namespace

std::vector<std::array<int, 3>> diamond_reflections(double wave, double dmin) {
    std::vector<std::array<int, 3>> out;
    const double limit = std::max(dmin, wave / 2.0);
    if (!(limit > 0.0) || !std::isfinite(limit)) return out;
    const int m = static_cast<int>(std::floor(kDiamondEdge / limit));
    for (int h = -m; h <= m; ++h)
        for (int k = -m; k <= m; ++k)
            for (int l = -m; l <= m; ++l) {
                const int n2 = h * h + k * k + l * l;
                if (n2 == 0 || !allowed(h, k, l)) continue;
                if (kDiamondEdge / std::sqrt(static_cast<double>(n2)) >= limit) out.push_back({h, k, l});
            }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] < y[0] * y[0] + y[1] * y[1] + y[2] * y[2];
    });
    return out;
}

Vec3r sample_reference(const BeamFrame& frame, const Vec3r& axis) {
    const auto& a = frame.direct_axes();
    Vec3r p = projected(along(a[0], axis) ? a[1] : a[0], axis);
    // b along the axis as well (a cell of two axes within 20 degrees of each other):
    // c is the only axis left off the line.
    if (dot(p, p) == 0.0) p = projected(a[2], axis);
    return p;
}

std::array<int, 3> anvil_reference(const std::array<int, 3>& hkl) {
    const Vec3r u = unit(of(hkl));
    for (const std::array<int, 3> r : {std::array{0, 1, 0}, std::array{0, 0, 1}, std::array{1, 0, 0}})
        if (!along(of(r), u)) return r;
    return {1, 0, 0};  // unreachable: no line lies within 10 degrees of all three axes
}

Mat3r anvil_rotation(const DiamondOrientation& o, const BeamFrame& frame, const Vec3r& axis) {
    // The anvil's frame (u, p, u x p) in diamond coordinates goes to (n, q, n x q).
    const Vec3r u = unit(of(o.hkl));
    const Vec3r p = projected(of(anvil_reference(o.hkl)), u);
    const Vec3r w = cross(u, p);
    const Vec3r s = sample_reference(frame, axis);
    const Vec3r ns = cross(axis, s);
    const double c = std::cos(o.rho_deg * kRad), sn = std::sin(o.rho_deg * kRad);
    const Vec3r q{c * s[0] + sn * ns[0], c * s[1] + sn * ns[1], c * s[2] + sn * ns[2]};
    const Vec3r nq = cross(axis, q);
    Mat3r r{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) r[i][j] = axis[i] * u[j] + q[i] * p[j] + nq[i] * w[j];
    return r;
}

AnvilDips::AnvilDips(const DiamondOrientation& o, const BeamFrame& frame, const Vec3r& axis, double wave, double dmin,
                     double width_deg)
    : width_deg_(width_deg) {
    const Mat3r r = anvil_rotation(o, frame, axis);
    const double w = width_deg * kRad;
    for (const auto& g : diamond_reflections(wave, dmin)) {
        const Vec3r gd = of(g);
        const double len = std::sqrt(dot(gd, gd)) / kDiamondEdge;  // |g| = 1 / d
        const Vec3r n = unit({dot(r[0], gd), dot(r[1], gd), dot(r[2], gd)});
        nx_.push_back(n[0]);
        ny_.push_back(n[1]);
        nz_.push_back(n[2]);
        const double theta = std::asin(std::min(1.0, wave * len / 2.0));
        theta_.push_back(theta);
        // asin rises with its argument: |asin(x) - theta| < w needs sin(theta - w) < x
        // < sin(theta + w) (no upper bound past 90 degrees). The margin only widens
        // the candidates; delta itself decides them.
        constexpr double kMargin = 1e-9;
        lo_.push_back(std::sin(theta - w) - kMargin);
        hi_.push_back(theta + w < std::numbers::pi / 2 ? std::sin(theta + w) + kMargin : 2.0);
    }
}

std::optional<double> AnvilDips::smallest_deviation(const Vec3r& beam) const {
    if (theta_.empty()) return std::nullopt;
    const Vec3r b = unit(beam);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < theta_.size(); ++i) {
        const double x = std::clamp(-(b[0] * nx_[i] + b[1] * ny_[i] + b[2] * nz_[i]), -1.0, 1.0);
        best = std::min(best, std::abs(std::asin(x) - theta_[i]));
    }
    return best / kRad;
}

bool AnvilDips::dips(const Vec3r& beam) const {
    const Vec3r b = unit(beam);
    const std::size_t n = theta_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = -(b[0] * nx_[i] + b[1] * ny_[i] + b[2] * nz_[i]);
        if (x > lo_[i] && x < hi_[i] && std::abs(std::asin(std::clamp(x, -1.0, 1.0)) - theta_[i]) / kRad < width_deg_)
            return true;
    }
    return false;
}

std::optional<DipLimits> dip_limits(const CellDescription& d, const BeamFrame& frame, const Vec3r& axis, double wave) {
    if (!d.source.diamond && !d.detector.diamond) return std::nullopt;
    const double dmin = d.dip_dmin.value_or(kDipDminDefault);
    const double width = d.dip_width.value_or(kDipWidthDeg);
    DipLimits l;
    if (d.source.diamond) l.source.emplace(*d.source.diamond, frame, axis, wave, dmin, width);
    if (d.detector.diamond) l.detector.emplace(*d.detector.diamond, frame, axis, wave, dmin, width);
    return l;
}

RecordDips record_dips(const DipLimits& dips, const MeasuredBeams& b, bool deviations) {
    RecordDips r;
    if (!deviations) {
        if (dips.source && dips.source->dips(b.s0))
            r.fate = DipFate::Source;
        else if (dips.detector && dips.detector->dips(b.s1))
            r.fate = DipFate::Detector;
        return r;
    }
    if (dips.source) r.source = dips.source->smallest_deviation(b.s0);
    if (dips.detector) r.detector = dips.detector->smallest_deviation(b.s1);
    if (r.source && *r.source < dips.source->width_deg())
        r.fate = DipFate::Source;
    else if (r.detector && *r.detector < dips.detector->width_deg())
        r.fate = DipFate::Detector;
    return r;
}

}  // namespace zen
