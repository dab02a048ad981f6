// The twin law of a twin file, fitted to the groups that hold a record of both domains.
//
// A twin law M gives domain m's indices from domain 1's: h_m ~ M h_1 (rows r11 r12 r13,
// r21 ..., new h = r11 h + r12 k + r13 l). The files that twin-processing programs write
// do not follow it exactly: a domain-m reflection may be written as any form equivalent
// under the Laue group, some groups pair a reflection with a neighbour of its image
// rather than the image itself, and a law that is not integral reaches integers only
// by rounding. The fit is therefore a consensus: candidate laws from pairs of pairs,
// scored by how many pairs they bring within an angle of their domain-m reflection,
// the best refined by least squares over the pairs it explains.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/run_state.hpp"

namespace zen {

using Matrix3 = std::array<double, 9>;  // row by row: new h = r11 h + r12 k + r13 l, ...

// A pair explains the law when the law's image M h_1 and the domain-m reflection (in
// its closest equivalent form) are at most this far apart, as scattering vectors seen
// from the origin, and their lengths agree within tan of it (a neighbour along the
// reflection's own direction is at no angle). Reflections that overlap on the detector
// are well inside it; the neighbour of an image one step along a 25 A axis is outside
// it out to 0.7 A resolution (0.04 / 1.4 = tan 1.6 degrees).
inline constexpr double kTwinInlierAngle = 1.0;  // degrees
// A law is accepted when at least this share of the pairs offered follows it: the
// overlaps a twin-processing program writes come from the law; the neighbours and
// other strays it writes beside them are a minority.
inline constexpr double kTwinMinInlierShare = 0.5;
// ...when its determinant is +-1 within this (a law maps the lattice onto itself and
// keeps the cell's volume; a law fitted to thousands of pairs whose indices were rounded
// lands far closer than this)...
inline constexpr double kTwinDeterminantTolerance = 0.02;
// ...and when the median angle over the pairs it rests on is at most this: the
// reflections a law brings together lie close, not merely within the tolerance.
inline constexpr double kTwinMaxMedianAngle = 0.5;  // degrees

struct TwinLawFit {
    bool found = false;
    Matrix3 M{};  // h_m ~ M h_1 (domain m's indices from domain 1's)
    double determinant = 0.0;
    std::int64_t pairs = 0;      // pairs offered
    std::int64_t inliers = 0;    // pairs the law rests on (image within the tolerance)
    double median_angle = 0.0;   // degrees, over the inliers
    double largest_angle = 0.0;  // degrees, over the inliers
    std::string why;             // when !found: what was found (the best law, its determinant, its spread) in one line
};

// pairs: (h_1, h_m) of the groups holding both a domain-1 and a domain-m record.
// laue: the Laue group's rotations acting on indices, h' = R h, row order (the identity
//       and the inversion are added when missing: Friedel mates are always equivalent).
// gstar: the reciprocal metric tensor, row order, so that angles between scattering
//       vectors are physical: cos = u.G*.v / sqrt(u.G*.u v.G*.v).
// The same input gives the same law every time (the samples are drawn in a fixed order).
// A law is defined only up to the group (S M is as good as M); the one reported is the
// form the file writes most often: the S M under which the most pairs need no other
// form of their domain-m reflection (on a tie the proper one, then the one nearest the
// identity), i.e. the law the twin-processing program itself applied.
TwinLawFit fit_twin_law(const std::vector<std::array<Miller, 2>>& pairs, const std::vector<std::array<int, 9>>& laue,
                        const Matrix3& gstar);

// The product x y of two laws (y applied first), and the inverse of a law; nothing
// when it is singular relative to the size of its entries.
Matrix3 law_product(const Matrix3& x, const Matrix3& y);
std::optional<Matrix3> law_inverse(const Matrix3& m);

}  // namespace zen
