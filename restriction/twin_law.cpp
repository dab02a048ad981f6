// The twin law's fit: candidate rotations from pairs of reflections, scored by consensus
// and refined by least squares.
#include "restriction/twin_law.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>

#include "state/angles.hpp"

namespace zen {

namespace {

using Vec = std::array<double, 3>;
using IntOp = std::array<int, 9>;

// The consensus search: at most this many samples of two pairs, fewer once the best
// law's share makes a clean sample near certain (kSampleConfidence).
constexpr int kMaxSamples = 64;
constexpr int kMinSamples = 8;
constexpr double kSampleConfidence = 0.999;
// Candidates are scored on an even selection of this many pairs; only the best is
// judged on them all.
constexpr std::size_t kScoringPairs = 512;
// Two domain-1 reflections closer than this to parallel (or antiparallel) fix the
// rotation about them poorly.
constexpr double kMinSampleAngle = 15.0;  // degrees
// Entries this close to an integer are integers: an integral law fitted to exact
// overlaps carries only the rounding of the normal equations.
constexpr double kIntegralEntry = 1e-6;
// A fitted law this close to an integral one is tried as that integral law (strays
// that slipped within the tolerance pull a least-squares fit off the integers).
constexpr double kNearIntegral = 0.05;
constexpr int kMaxRefinements = 12;

Matrix3 product(const Matrix3& x, const Matrix3& y) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
    return r;
}

Vec times(const Matrix3& m, const Vec& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Vec as_vec(const Miller& h) {
    return {static_cast<double>(h[0]), static_cast<double>(h[1]), static_cast<double>(h[2])};
}

Miller times_int(const IntOp& r, const Miller& h) {
    return {r[0] * h[0] + r[1] * h[1] + r[2] * h[2], r[3] * h[0] + r[4] * h[1] + r[5] * h[2],
            r[6] * h[0] + r[7] * h[1] + r[8] * h[2]};
}

IntOp product_int(const IntOp& x, const IntOp& y) {
    IntOp r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
    return r;
}

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec unit(const Vec& v) {
    const double n = std::sqrt(dot(v, v));
    return {v[0] / n, v[1] / n, v[2] / n};
}

double determinant(const Matrix3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::optional<Matrix3> inverse(const Matrix3& m) {
    const double det = determinant(m);
    // Relative to the entries' scale, so that sums over many pairs invert as well as one.
    double scale = 0.0;
    for (const double x : m) scale = std::max(scale, std::fabs(x));
    if (scale == 0.0 || std::fabs(det) <= 1e-12 * scale * scale * scale) return std::nullopt;
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return Matrix3{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                   (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                   (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

Matrix3 to_double(const IntOp& r) {
    Matrix3 m{};
    for (std::size_t i = 0; i < 9; ++i) m[i] = static_cast<double>(r[i]);
    return m;
}

// G* = B^T B with B upper triangular (Cholesky), so that x = B h is the scattering
// vector in an orthonormal frame and angles are plain dot products. False when G* is
// not positive definite.
bool reciprocal_frame(const Matrix3& g, Matrix3& B) {
    B = {};
    if (!(g[0] > 0.0)) return false;
    B[0] = std::sqrt(g[0]);
    B[1] = g[1] / B[0];
    B[2] = g[2] / B[0];
    const double b11 = g[4] - B[1] * B[1];
    if (!(b11 > 0.0)) return false;
    B[4] = std::sqrt(b11);
    B[5] = (g[5] - B[1] * B[2]) / B[4];
    const double b22 = g[8] - B[2] * B[2] - B[5] * B[5];
    if (!(b22 > 0.0)) return false;
    B[8] = std::sqrt(b22);
    return std::isfinite(B[8]) && std::isfinite(B[5]);
}

// The equivalence operations: the caller's rotations with the identity and the
// inversion, closed under products (a Laue group is centrosymmetric), without repeats.
// The identity comes first.
std::vector<IntOp> equivalence_ops(const std::vector<IntOp>& laue) {
    std::vector<IntOp> ops{IntOp{1, 0, 0, 0, 1, 0, 0, 0, 1}, IntOp{-1, 0, 0, 0, -1, 0, 0, 0, -1}};
    const auto add = [&ops](const IntOp& r) {
        if (std::find(ops.begin(), ops.end(), r) == ops.end()) ops.push_back(r);
    };
    for (const IntOp& r : laue) add(r);
    // Closure; a crystallographic point group has at most 48 elements, so a set that
    // grows past that was no group and is left as it stands.
    for (std::size_t i = 0; i < ops.size() && ops.size() <= 48; ++i)
        for (std::size_t j = 0; j <= i && ops.size() <= 48; ++j) {
            add(product_int(ops[i], ops[j]));
            add(product_int(ops[j], ops[i]));
        }
    return ops;
}

// The fit's data in the orthonormal frame.
struct Problem {
    const std::vector<std::array<Miller, 2>>* pairs = nullptr;
    Matrix3 B{}, Binv{};
    std::vector<IntOp> ops;
    std::vector<Matrix3> cart;               // B S B^-1 of each operation
    std::vector<std::size_t> used;           // the pairs without a zero vector
    std::vector<Vec> x, y;                   // unit scattering vectors of h_1 and h_m, for `used`
    std::vector<double> length_x, length_y;  // |B h_1|, |B h_m|
    double cos_tolerance = 0.0;
    double length_tolerance = 0.0;  // relative
};

// The law's image and the domain-m reflection are taken as one reflection when they
// lie within the angle of each other seen from the origin and at the same length
// (2-theta) within the same share, tan(angle): a neighbour one step along the
// reflection's own direction is at the same angle, but not at the same length. The
// residual reported is the angle.
bool same_reflection(const Problem& p, double cosine, double length_ratio) {
    return cosine >= p.cos_tolerance && std::fabs(length_ratio - 1.0) <= p.length_tolerance;
}

// How a law fares on every used pair: the closest equivalent form of the domain-m
// reflection and the cosine of its angle to the law's image.
struct Judgement {
    std::int64_t inliers = 0;
    std::vector<int> form;
    std::vector<double> cosine;
    std::vector<double> angle;  // degrees, as atan2(|z x w|, z.w): exact near 0 where acos is not
    std::vector<unsigned char> inlier;
};

Judgement judge(const Problem& p, const Matrix3& M) {
    const Matrix3 R = product(product(p.B, M), p.Binv);
    Judgement j;
    const std::size_t n = p.used.size();
    j.form.assign(n, 0);
    j.cosine.assign(n, -1.0);
    j.inlier.assign(n, 0);
    j.angle.assign(n, 180.0);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec z = times(R, p.x[i]);
        const double nz = std::sqrt(dot(z, z));
        if (!(nz > 0.0)) continue;
        double best = -2.0;
        double best_length = 1.0;
        Vec best_w{};
        int best_form = 0;
        for (std::size_t s = 0; s < p.cart.size(); ++s) {
            // The forms are unit vectors when the cell obeys the group; normalised all
            // the same, for a cell that only nearly does.
            const Vec w = times(p.cart[s], p.y[i]);
            const double nw = std::sqrt(dot(w, w));
            const double c = dot(z, w) / nw;
            if (c > best) {
                best = c;
                best_length = nw;
                best_w = w;
                best_form = static_cast<int>(s);
            }
        }
        j.cosine[i] = best / nz;
        j.form[i] = best_form;
        const Vec normal = cross(z, best_w);
        j.angle[i] = std::atan2(std::sqrt(dot(normal, normal)), dot(z, best_w)) * kDegreesPerRadian;
        const double ratio = nz * p.length_x[i] / (best_length * p.length_y[i]);
        j.inlier[i] = same_reflection(p, j.cosine[i], ratio) ? 1 : 0;
        j.inliers += j.inlier[i];
    }
    return j;
}

// The least-squares law over the inliers, each pair's domain-m reflection in its chosen
// form f: M = (sum f h1^T)(sum h1 h1^T)^-1. Rounding of the indices is the same in
// every index whatever the reflection's length, so the sums are unweighted.
std::optional<Matrix3> least_squares(const Problem& p, const Judgement& j) {
    Matrix3 A{}, F{};
    for (std::size_t i = 0; i < p.used.size(); ++i) {
        if (j.inlier[i] == 0) continue;
        const auto& pair = (*p.pairs)[p.used[i]];
        const Vec h = as_vec(pair[0]);
        const Vec f = as_vec(times_int(p.ops[static_cast<std::size_t>(j.form[i])], pair[1]));
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) {
                A[r * 3 + c] += h[r] * h[c];
                F[r * 3 + c] += f[r] * h[c];
            }
    }
    const auto Ainv = inverse(A);
    if (!Ainv) return std::nullopt;
    return product(F, *Ainv);
}

// The rotation taking unit vectors a1, b1 to a2, b2 as nearly as a rotation can: the
// frames of the bisector, the difference and their normal, matched (both pairs of
// vectors weigh alike).
Matrix3 rotation_between(const Vec& a1, const Vec& b1, const Vec& a2, const Vec& b2) {
    const Vec t1 = unit({a1[0] + b1[0], a1[1] + b1[1], a1[2] + b1[2]});
    const Vec t2 = unit({a1[0] - b1[0], a1[1] - b1[1], a1[2] - b1[2]});
    const Vec t3 = cross(t1, t2);
    const Vec u1 = unit({a2[0] + b2[0], a2[1] + b2[1], a2[2] + b2[2]});
    const Vec u2 = unit({a2[0] - b2[0], a2[1] - b2[1], a2[2] - b2[2]});
    const Vec u3 = cross(u1, u2);
    Matrix3 R{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) R[r * 3 + c] = u1[r] * t1[c] + u2[r] * t2[c] + u3[r] * t3[c];
    return R;
}

// A fixed sequence (splitmix64), so that the same pairs give the same samples.
struct Sequence {
    std::uint64_t state = 0x5EED0F7A1CE5ULL;
    std::size_t below(std::size_t n) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        z ^= z >> 31U;
        return static_cast<std::size_t>(z % n);
    }
};

// The pairs candidates are scored on, with every equivalent form of their domain-m
// reflection made once.
struct Scoring {
    std::vector<Vec> x;
    std::vector<unsigned char> same_length;  // |B h_1| and |B h_m| alike: a rotation can take one to the other
    std::vector<Vec> forms;                  // forms[i * ops + s]
    std::size_t ops = 0;
};

Scoring scoring_pairs(const Problem& p) {
    Scoring sc;
    sc.ops = p.cart.size();
    const std::size_t n = p.used.size();
    const std::size_t take = std::min(n, kScoringPairs);
    for (std::size_t k = 0; k < take; ++k) {
        const std::size_t i = k * n / take;
        sc.x.push_back(p.x[i]);
        sc.same_length.push_back(same_reflection(p, 1.0, p.length_x[i] / p.length_y[i]) ? 1 : 0);
        for (const Matrix3& c : p.cart) sc.forms.push_back(unit(times(c, p.y[i])));
    }
    return sc;
}

std::size_t score(const Scoring& sc, const Problem& p, const Matrix3& R) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < sc.x.size(); ++i) {
        if (sc.same_length[i] == 0) continue;
        const Vec z = times(R, sc.x[i]);
        const double threshold = p.cos_tolerance * std::sqrt(dot(z, z));
        const Vec* f = &sc.forms[i * sc.ops];
        for (std::size_t s = 0; s < sc.ops; ++s)
            if (dot(z, f[s]) >= threshold) {
                ++count;
                break;
            }
    }
    return count;
}

// Candidates from samples of two pairs (a, b): the first pair's domain-m form is taken
// as written (a law is defined only up to the group, and this fixes which one), each
// form of the second whose angle to it matches the domain-1 angle gives the rotation
// that takes both into place. The best by count on the scoring pairs, as an index law.
std::optional<Matrix3> consensus(const Problem& p, std::size_t& best_count) {
    const Scoring sc = scoring_pairs(p);
    const std::size_t n = p.used.size();
    const double tolerance = 2.0 * kTwinInlierAngle / kDegreesPerRadian;
    const double parallel = std::cos(kMinSampleAngle / kDegreesPerRadian);
    Sequence seq;
    std::optional<Matrix3> best;
    best_count = 0;
    int samples = 0;
    int needed = kMaxSamples;
    for (int attempt = 0; attempt < 8 * kMaxSamples && samples < needed; ++attempt) {
        const std::size_t a = seq.below(n), b = seq.below(n);
        const double c1 = dot(p.x[a], p.x[b]);
        if (a == b || std::fabs(c1) > parallel) continue;
        // A pair whose reflections differ in length is no image under a rotation.
        if (!same_reflection(p, 1.0, p.length_x[a] / p.length_y[a]) ||
            !same_reflection(p, 1.0, p.length_x[b] / p.length_y[b]))
            continue;
        ++samples;
        const double angle1 = std::acos(c1);
        std::vector<Vec> tried;
        for (const Matrix3& c : p.cart) {
            const Vec w = unit(times(c, p.y[b]));
            const double c2 = std::clamp(dot(p.y[a], w), -1.0, 1.0);
            if (std::fabs(std::acos(c2) - angle1) > tolerance) continue;
            // A reflection on a symmetry element has fewer distinct forms than operations.
            const bool seen = std::any_of(tried.begin(), tried.end(), [&w](const Vec& v) {
                return std::fabs(v[0] - w[0]) + std::fabs(v[1] - w[1]) + std::fabs(v[2] - w[2]) < 1e-9;
            });
            if (seen) continue;
            tried.push_back(w);
            const Matrix3 R = rotation_between(p.x[a], p.x[b], p.y[a], w);
            const std::size_t count = score(sc, p, R);
            if (count > best_count) {
                best_count = count;
                best = product(product(p.Binv, R), p.B);
            }
        }
        // Samples enough that one of them is clean with the confidence asked for, at
        // the share of the best law so far: 1 - (1 - w^2)^N >= confidence.
        const double share = static_cast<double>(best_count) / static_cast<double>(sc.x.size());
        if (share >= 1.0) {
            needed = kMinSamples;
        } else if (share > 0.0) {
            const double n_needed = std::log(1.0 - kSampleConfidence) / std::log(1.0 - share * share);
            needed = std::clamp(static_cast<int>(std::ceil(n_needed)), kMinSamples, kMaxSamples);
        }
    }
    return best;
}

// The pairs as written, by plain least squares: a candidate of its own, the right one
// when the file writes every pair as the law gives it.
std::optional<Matrix3> as_written(const Problem& p) {
    Judgement j;
    j.form.assign(p.used.size(), 0);
    j.cosine.assign(p.used.size(), 1.0);
    j.inlier.assign(p.used.size(), 1);
    return least_squares(p, j);
}

bool integral(const Matrix3& M) {
    return std::all_of(M.begin(), M.end(), [](double x) { return x == std::nearbyint(x); });
}

Matrix3 snap_integers(Matrix3 M) {
    for (double& x : M)
        if (std::fabs(x - std::nearbyint(x)) < kIntegralEntry) x = std::nearbyint(x) + 0.0;
    return M;
}

// Least squares over the inliers until the inliers no longer change.
Matrix3 refine(const Problem& p, Matrix3 M, Judgement& j) {
    j = judge(p, M);
    for (int k = 0; k < kMaxRefinements; ++k) {
        const auto next = least_squares(p, j);
        if (!next) break;
        const Matrix3 candidate = snap_integers(*next);
        Judgement jn = judge(p, candidate);
        if (jn.inliers < j.inliers) break;
        const bool same = jn.inliers == j.inliers && jn.form == j.form && candidate == M;
        M = candidate;
        j = std::move(jn);
        if (same) break;
    }
    return M;
}

std::vector<double> inlier_angles(const Judgement& j) {
    std::vector<double> angles;
    for (std::size_t i = 0; i < j.angle.size(); ++i)
        if (j.inlier[i] != 0) angles.push_back(j.angle[i]);
    return angles;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return 0.5 * (*mid + *std::max_element(v.begin(), mid));
}

// The integral law next to a fitted one, kept when it explains as many pairs no worse.
void try_integral(const Problem& p, Matrix3& M, Judgement& j) {
    if (integral(M)) return;
    Matrix3 R{};
    for (std::size_t i = 0; i < 9; ++i) {
        R[i] = std::nearbyint(M[i]) + 0.0;
        if (std::fabs(M[i] - R[i]) > kNearIntegral) return;
    }
    Judgement jr = judge(p, R);
    if (jr.inliers < j.inliers || median_of(inlier_angles(jr)) > median_of(inlier_angles(j))) return;
    M = R;
    j = std::move(jr);
}

// A law is defined only up to the group: S M is as good as M. Of these the one
// reported is the form the file itself writes most often, the one under which the most
// inliers need no equivalent form (then the proper one, then the one nearest the
// identity): the law the twin-processing program used, so that the domain-m
// reflections it writes come back into domain 1 where it found them.
Matrix3 written_form(const Problem& p, const Matrix3& M, Judgement& j) {
    const std::size_t nops = p.ops.size();
    std::vector<std::int64_t> written(nops, 0);
    for (std::size_t i = 0; i < p.used.size(); ++i) {
        if (j.inlier[i] == 0) continue;
        const auto& pair = (*p.pairs)[p.used[i]];
        const Miller f = times_int(p.ops[static_cast<std::size_t>(j.form[i])], pair[1]);
        for (std::size_t t = 0; t < nops; ++t)
            if (times_int(p.ops[t], f) == pair[1]) ++written[t];
    }
    std::size_t best = 0;
    double best_distance = 0.0;
    bool best_proper = false;
    for (std::size_t t = 0; t < nops; ++t) {
        const Matrix3 TM = product(to_double(p.ops[t]), M);
        double distance = 0.0;
        for (std::size_t i = 0; i < 9; ++i) {
            const double d = TM[i] - (i % 4 == 0 ? 1.0 : 0.0);
            distance += d * d;
        }
        const bool proper = determinant(TM) > 0.0;
        const bool better = t == 0 || written[t] > written[best] ||
                            (written[t] == written[best] &&
                             (proper > best_proper || (proper == best_proper && distance < best_distance - 1e-9)));
        if (better) {
            best = t;
            best_distance = distance;
            best_proper = proper;
        }
    }
    if (best == 0) return M;
    const Matrix3 out = snap_integers(product(to_double(p.ops[best]), M));
    j = judge(p, out);
    return out;
}

std::string fixed(double x, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // Never "-0.000": a negative that rounds to zero is written as zero.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string law_text(const Matrix3& M) {
    std::string s;
    for (std::size_t i = 0; i < 9; ++i) {
        if (i > 0) s += ' ';
        s += integral(M) ? fixed(M[i], 0) : fixed(M[i], 4);
    }
    return s;
}

}  // namespace

TwinLawFit fit_twin_law(const std::vector<std::array<Miller, 2>>& pairs, const std::vector<std::array<int, 9>>& laue,
                        const Matrix3& gstar) {
    TwinLawFit fit;
    fit.pairs = static_cast<std::int64_t>(pairs.size());
    Problem p;
    p.pairs = &pairs;
    p.cos_tolerance = std::cos(kTwinInlierAngle / kDegreesPerRadian);
    p.length_tolerance = std::tan(kTwinInlierAngle / kDegreesPerRadian);
    if (!reciprocal_frame(gstar, p.B)) {
        fit.why = "the reciprocal metric tensor is not positive definite";
        return fit;
    }
    p.Binv = *inverse(p.B);
    p.ops = equivalence_ops(laue);
    for (const IntOp& s : p.ops) p.cart.push_back(product(product(p.B, to_double(s)), p.Binv));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i][0] == Miller{0, 0, 0} || pairs[i][1] == Miller{0, 0, 0}) continue;
        p.used.push_back(i);
        const Vec x = times(p.B, as_vec(pairs[i][0]));
        const Vec y = times(p.B, as_vec(pairs[i][1]));
        p.length_x.push_back(std::sqrt(dot(x, x)));
        p.length_y.push_back(std::sqrt(dot(y, y)));
        p.x.push_back(unit(x));
        p.y.push_back(unit(y));
    }
    if (p.used.size() < 3) {
        fit.why = std::to_string(p.used.size()) + " pair" + (p.used.size() == 1 ? "" : "s") +
                  " of reflections of both domains: a twin law needs at least 3";
        return fit;
    }
    const auto written = as_written(p);
    if (!written) {
        fit.why = "the domain-1 reflections of the " + std::to_string(p.used.size()) +
                  " pairs lie in one plane: they fix no twin law";
        return fit;
    }

    // The consensus law and the pairs as written, each refined; the one that explains
    // more pairs is kept (the first on a tie: the consensus).
    Judgement j;
    std::size_t count = 0;
    const auto seed = consensus(p, count);
    Matrix3 M = refine(p, seed ? *seed : *written, j);
    if (seed) {
        Judgement jw;
        const Matrix3 W = refine(p, *written, jw);
        if (jw.inliers > j.inliers) {
            M = W;
            j = std::move(jw);
        }
    }
    try_integral(p, M, j);
    M = written_form(p, M, j);

    const std::vector<double> angles = inlier_angles(j);
    fit.M = M;
    fit.determinant = determinant(M);
    fit.inliers = j.inliers;
    fit.median_angle = median_of(angles);
    fit.largest_angle = angles.empty() ? 0.0 : *std::max_element(angles.begin(), angles.end());

    const double share = static_cast<double>(fit.inliers) / static_cast<double>(fit.pairs);
    const bool enough = share >= kTwinMinInlierShare;
    const bool unimodular = std::fabs(std::fabs(fit.determinant) - 1.0) <= kTwinDeterminantTolerance;
    const bool close = fit.median_angle <= kTwinMaxMedianAngle;
    fit.found = enough && unimodular && close;
    if (!fit.found) {
        std::vector<double> all = j.angle;
        fit.why = "best law " + law_text(M) + " (determinant " + fixed(fit.determinant, 3) +
                  "): " + std::to_string(fit.inliers) + " of " + std::to_string(fit.pairs) + " pairs (" +
                  fixed(100.0 * share, 1) + "%) within " + fixed(kTwinInlierAngle, 1) +
                  " degrees of it, median angle over all pairs " + fixed(median_of(std::move(all)), 2) +
                  " degrees, over those " + fixed(fit.median_angle, 2) + "; " +
                  (!enough       ? "fewer than half the pairs follow it"
                   : !unimodular ? "its determinant is not +-1"
                                 : "the pairs it rests on lie too far from it");
    }
    return fit;
}

Matrix3 law_product(const Matrix3& x, const Matrix3& y) { return product(x, y); }

std::optional<Matrix3> law_inverse(const Matrix3& m) { return inverse(m); }

}  // namespace zen
