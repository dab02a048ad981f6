// The anvils' own reflections: each anvil is a single crystal of diamond, and a beam
// that meets one of its Bragg conditions on the way through loses part of itself to
// that reflection, so that the sample reflections measured with it come out weak (a
// "dip"). The model of where the dips fall, in double precision.
//
// Diamond is Fd-3m with a = 3.56679 A; its reflections are h k l all odd, or all even
// with h + k + l = 4n. Only the strong, low-order ones dip noticeably: those with
// d >= dmin (and d >= lambda/2, the most any beam can reach), both g and -g.
//
// An anvil's orientation is [H K L] RHO: the diamond direction [H K L] (cubic:
// direction and plane normal coincide) lies along the load axis n (unit, from the
// source-side anvil to the detector-side one), and RHO (degrees) is the anvil's
// azimuth about n, right-handed: the angle from the sample's reference direction to
// the anvil's reference direction, both projected onto the plane normal to n.
//   - The sample's reference direction is its direct axis a, or b when a lies within
//     10 degrees of n.
//   - The anvil's reference direction is the first of diamond [0 1 0], [0 0 1],
//     [1 0 0] that lies more than 10 degrees from [H K L].
//   - "Within 10 degrees" is of the line: the angle between the two lines, whichever
//     way each points, is at most 10 degrees (|cos| >= cos 10). A direction opposite
//     to the axis has no projection either, so it is no reference.
// The anvil's rotation R (diamond Cartesian to the cell's Cartesian frame of
// BeamFrame) takes [H K L]^ to n and the anvil's projected reference to the sample's
// projected reference turned by RHO about n.
//
// A beam b (unit, the way it travels) meets the Bragg condition of g when the angle
// between b and the plane normal to g is the Bragg angle, on the side that diffracts
// it: with g^ = R g / |g| and sin theta_g = lambda |g| / 2 the deviation is
//     delta = asin(-b . g^) - theta_g.
// The incident beam s0 is tested against the source-side anvil, the diffracted beam
// s1 (travelling on into the detector-side anvil) against the detector-side one; a
// record is dipped on a side when |delta| < width for some g of that anvil.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "cell/beams.hpp"
#include "cell/cell_description.hpp"

namespace zen {

inline constexpr double kDiamondEdge = 3.56679;  // a, Angstrom
// The angle within which a direction counts as lying along the axis (of the line).
inline constexpr double kReferenceLimitDeg = 10.0;

using Mat3r = std::array<Vec3r, 3>;  // rows

// The diamond reflections a wavelength reaches with d >= dmin: h k l allowed by Fd-3m,
// d = a / sqrt(h^2 + k^2 + l^2) >= max(dmin, lambda / 2), both g and -g, by
// increasing h^2 + k^2 + l^2 (then h, k, l).
std::vector<std::array<int, 3>> diamond_reflections(double wave, double dmin);

// The sample's reference direction (unit, in the cell's frame) for the load axis n.
Vec3r sample_reference(const BeamFrame& frame, const Vec3r& axis);
// The anvil's reference direction (a diamond axis) for its culet [H K L].
std::array<int, 3> anvil_reference(const std::array<int, 3>& hkl);
// The anvil's rotation, diamond Cartesian to the cell's frame (rows: R x = sum of
// rows' products). `axis` unit.
Mat3r anvil_rotation(const DiamondOrientation& o, const BeamFrame& frame, const Vec3r& axis);

// One anvil about one load axis: its reflections' unit normals in the cell's frame
// and their Bragg angles, and the width of a dip.
class AnvilDips {
public:
    AnvilDips(const DiamondOrientation& o, const BeamFrame& frame, const Vec3r& axis, double wave, double dmin,
              double width_deg);
    // The smallest |delta| over the anvil's reflections for the beam (any length),
    // degrees; none when the anvil has no reflection the wavelength reaches.
    std::optional<double> smallest_deviation(const Vec3r& beam) const;
    // Whether some reflection has |delta| < width (degrees), as smallest_deviation
    // would say, without working out delta for the reflections far from the beam.
    bool dips(const Vec3r& beam) const;
    std::size_t size() const { return theta_.size(); }
    double width_deg() const { return width_deg_; }

private:
    // g^ in the cell's frame by component, for a loop the compiler vectorises.
    std::vector<double> nx_, ny_, nz_;
    std::vector<double> theta_;    // theta_g, radians
    std::vector<double> lo_, hi_;  // -b.g^ must lie within these for |delta| < width (a margin wider)
    double width_deg_ = kDipWidthDeg;
};

// The dips of both anvils about one load axis; a side without an orientation has none.
struct DipLimits {
    std::optional<AnvilDips> source;
    std::optional<AnvilDips> detector;
    bool any() const { return source.has_value() || detector.has_value(); }
};
// None when the description gives neither anvil's orientation.
std::optional<DipLimits> dip_limits(const CellDescription& d, const BeamFrame& frame, const Vec3r& axis, double wave);

// Which anvil dips a record (the source side first, as its incident beam is).
enum class DipFate : std::uint8_t { None, Source, Detector };

// A record's smallest |delta| on each side (none: no anvil there, or no reflection
// in reach), and its fate.
struct RecordDips {
    std::optional<double> source;
    std::optional<double> detector;
    DipFate fate = DipFate::None;
};
// With `deviations`, the smallest |delta| of each side as well (else only the fate).
RecordDips record_dips(const DipLimits& dips, const MeasuredBeams& b, bool deviations = true);

}  // namespace zen
