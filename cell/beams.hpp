// The beams of a reflection as they were measured: the six direction cosines that
// area-detector integration programs write after the batch column of a SHELX
// F-squared record (3I4,2F8.2,I4,6F8.5) for absorption corrections.
//
// The cosines are taken against the unit reciprocal axes, interleaved:
//     u = (-s0.a*, s1.a*, -s0.b*, s1.b*, -s0.c*, s1.c*)   (a* etc. of unit length)
// with s0 the unit incident beam (travelling from the source to the crystal) and s1
// the unit diffracted beam, in the crystal's frame. All of this works in double
// precision.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "state/run_state.hpp"

namespace zen {

using Vec3r = std::array<double, 3>;

inline double dot(const Vec3r& x, const Vec3r& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// The six cosines of a record's text after its F-squared and sigma columns (the
// batch in its first 4 columns, then six F8.5 fields); none when a field is blank,
// missing or not a number.
std::optional<std::array<double, 6>> read_cosines(std::string_view rest);

struct MeasuredBeams {
    Vec3r s0{};  // incident beam, as the cosines give it (length 1 within their decimals)
    Vec3r s1{};  // diffracted beam
};

// How far a record's beams are from what the cell and wavelength say: s1 - s0 must
// be lambda h* (parallel to h*, of length lambda/d), and both beams unit vectors.
struct BeamMismatch {
    double angle_deg = 0.0;     // between s1 - s0 and h* (formed when the beams do not fit)
    double length_error = 0.0;  // |s1 - s0| - lambda/d
    double s0_error = 0.0;      // |s0| - 1
    double s1_error = 0.0;      // |s1| - 1
    double tolerance = 0.0;     // what five decimals allow for |s1 - s0| (see BeamFrame)
    bool fits = true;
};

// The cell's Cartesian frame (a along x, b in the x-y plane) and what the beams are
// rebuilt with.
//
// With rows a*^, b*^, c*^ (the unit reciprocal axes) the cosines are M s for a beam
// s; since a_i . a*_j = delta_ij, M^-1 has the columns a_i |a*_i|, so
//     s = u_a |a*| a + u_b |b*| b + u_c |c*| c.
// Each cosine is rounded to five decimals, an error of at most 5e-6, so a beam is
// off by at most 5e-6 sum_i |a_i| |a*_i| and the difference of the two by twice
// that: the tolerance of the check (1e-5 sum_i |a_i| |a*_i|, 3e-5 for a rectangular
// cell, more for an oblique one), with 1e-7 more for the single-precision cell and
// wavelength. A file that misses it by more was not measured with this cell and
// wavelength in this convention.
class BeamFrame {
public:
    BeamFrame(const std::array<float, 6>& cell, float wave);

    MeasuredBeams beams(const std::array<double, 6>& u) const;
    Vec3r reciprocal(const Miller& h) const;              // h a* + k b* + l c*
    Vec3r direct(const std::array<float, 3>& uvw) const;  // u a + v b + w c
    BeamMismatch check(const Miller& h, const MeasuredBeams& b) const;
    // The load axis of the run state (UVW as [uvw], or (hkl) when IHKL is set), unit.
    Vec3r axis(const RunState& st) const;

    const std::array<Vec3r, 3>& direct_axes() const { return a_; }
    const std::array<Vec3r, 3>& reciprocal_axes() const { return as_; }
    double tolerance() const { return tolerance_; }
    double wave() const { return wave_; }

private:
    std::array<Vec3r, 3> a_{};   // a, b, c
    std::array<Vec3r, 3> as_{};  // a*, b*, c*
    std::array<Vec3r, 3> m_{};   // a_i |a*_i|
    double wave_ = 0.0;
    double tolerance_ = 0.0;
};

}  // namespace zen

namespace zen {

// The words for a record whose cosines do not fit: where the record stands is the
// caller's ("FILE:LINE: " before them).
std::string mismatch_text(const Miller& h, const BeamMismatch& m);
// The words for a record without cosines.
std::string no_cosines_text(const Miller& h);

}  // namespace zen
