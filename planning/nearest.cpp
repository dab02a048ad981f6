// The small-index axes nearest a real direction.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "planning/nearest.hpp"

#include "state/angles.hpp"

namespace zen::plan {

namespace {

// Two candidates this close in angle are equally near: the simpler one is kept.
constexpr double kTieDeg = 1e-9;

double dot(const Vec3d& x, const Vec3d& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

}  // namespace

// The lists are filled once here and only read afterwards. Clamping bound to at least 1 means [1 0
// 0] is present in both lists, and find() depends on that because it takes the front element
// without checking for an empty list.
NearestAxes::NearestAxes(const std::array<float, 6>& cell, int bound)
    : cell_(cell), bound_(std::clamp(bound, 1, 12)), frame_(cell) {
    // One of each pair +-[uvw]: the first nonzero index positive. Coprime indices only,
    // so that [2 0 0] never stands for [1 0 0].
    std::vector<std::array<int, 3>> indices;
    const int n = bound_;
    for (int h = n; h >= -n; --h)
        for (int k = n; k >= -n; --k)
            for (int l = n; l >= -n; --l) {
                // For 0 0 0 the value of first is 0, so the null vector is dropped together with
                // the negative half.
                const int first = h != 0 ? h : (k != 0 ? k : l);
                if (first <= 0) continue;
                if (std::gcd(std::gcd(std::abs(h), std::abs(k)), std::abs(l)) != 1) continue;
                indices.push_back({h, k, l});
            }
    // Sorts by largest index, then by sum: [1 0 0] has key (1, 1), [1 1 0] has (1, 2) and [2 1 0]
    // has (2, 3). The sort must be stable, since [1 0 0], [0 1 0] and [0 0 1] share a key and keep
    // their loop order only that way.
    std::stable_sort(indices.begin(), indices.end(), [](const auto& x, const auto& y) {
        const auto key = [](const std::array<int, 3>& i) {
            const int a = std::abs(i[0]), b = std::abs(i[1]), c = std::abs(i[2]);
            return std::pair{std::max({a, b, c}), a + b + c};
        };
        return key(x) < key(y);
    });
    for (bool rec : {false, true}) {
        auto& list = rec ? reciprocal_ : direct_;
        list.reserve(indices.size());
        for (const auto& i : indices) {
            const Axis a{rec, {static_cast<float>(i[0]), static_cast<float>(i[1]), static_cast<float>(i[2])}};
            list.push_back({i, frame_.direction(a)});
        }
    }
}

Nearest NearestAxes::find(const std::vector<Candidate>& list, bool reciprocal, const Vec3d& v) {
    Nearest best;
    best.axis.reciprocal = reciprocal;
    const Candidate* chosen = &list.front();
    // Stays at 1.0 when v has no direction, so the simplest candidate is then reported with its
    // positive sign.
    double chosen_dot = 1.0;
    double best_angle = std::numeric_limits<double>::quiet_NaN();
    const double norm = std::sqrt(dot(v, v));
    // A NaN norm fails the first comparison. Components near 1e200 overflow when squared and give
    // an infinite norm, so they too leave the angle NaN.
    if (norm > 0.0 && std::isfinite(norm)) {
        const Vec3d u{v[0] / norm, v[1] / norm, v[2] / norm};
        best_angle = std::numeric_limits<double>::infinity();
        for (const Candidate& c : list) {
            const Vec3d& w = c.unit;
            const double d = dot(u, w);
            const Vec3d x{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double angle = std::atan2(std::sqrt(dot(x, x)), std::fabs(d)) * kDegreesPerRadian;
            // The margin lets a later candidate win only by being clearly nearer, so on a tie the
            // earlier, simpler one stays. The starting infinity lets the first candidate in.
            if (angle < best_angle - kTieDeg) {
                best_angle = angle;
                chosen = &c;
                chosen_dot = d;
            }
        }
    }
    // The sign that lies on the direction's side (at 90 degrees both do: the kept one).
    const float sign = chosen_dot < 0.0 ? -1.0f : 1.0f;
    // Adding 0.0f turns the -0 that a negative sign makes from a zero index into +0.
    for (std::size_t i = 0; i < 3; ++i) best.axis.v[i] = sign * static_cast<float>(chosen->index[i]) + 0.0f;
    best.angle = best_angle;
    return best;
}

// Builds both candidate lists for a single answer. With bound 6 that walks 13 x 13 x 13 = 2197
// index triples, so repeated questions about one cell should share a NearestAxes.
Nearest nearest_axis(const std::array<float, 6>& cell, const Vec3d& v, bool reciprocal, int bound) {
    return NearestAxes(cell, bound).of_kind(v, reciprocal);
}

}  // namespace zen::plan
