// The measured beams of the records of an XDS_ASCII file or INTEGRATE.HKL, rebuilt
// from the file's own header: the incident beam, the rotation axis and scan, the
// detector and the crystal's real axes, and each record's spot position.
//
// XDS's laboratory frame and conventions, as its documentation of the header items
// and of XDS.INP states them:
//   - INCIDENT_BEAM_DIRECTION points from the source to the crystal; its length is
//     not reliably 1/lambda, so s0 = its direction / X-RAY_WAVELENGTH;
//   - the crystal turns right-handed about ROTATION_AXIS (counter-clockwise looking
//     from the axis' tip back to the origin) as the spindle angle grows;
//   - STARTING_ANGLE is the spindle angle at the start of STARTING_FRAME, and the
//     frame coordinate ZD is continuous with data image i spanning [i - 1, i), so a
//     spot at ZD was measured at phi = STARTING_ANGLE + OSCILLATION_RANGE *
//     (ZD - STARTING_FRAME + 1);
//   - pixel (XD, YD) lies at (XD - ORGX) QX ED1 + (YD - ORGY) QY ED2 + F ED3 from the
//     crystal, ED1 and ED2 the DIRECTION_OF_DETECTOR_X-AXIS and Y-AXIS, ED3 = ED1 x
//     ED2 and F = DETECTOR_DISTANCE (ORGX, ORGY: the foot of the normal from the
//     crystal onto the detector); s1 = that direction / lambda;
//   - UNIT_CELL_A-AXIS, B-AXIS, C-AXIS are the real axes a, b, c at phi = 0 in the
//     laboratory frame, so a reciprocal vector turns as p(phi) = R(phi) p0 and a
//     reflection h diffracts where s1 - s0 = R(phi) p0 with h = (a.p0, b.p0, c.p0).
// The keyword names and the free-format layout are those of the documentation's
// file descriptions; the relation between ZD and phi is the one above (frames
// counted from their start), which its excerpts we could consult do not write out.
// Both beams are taken into the crystal's frame by R(-phi). INTEGRATE.HKL's
// calculated positions (XCAL, YCAL, ZCAL) are used, as the other formats' beams are
// calculated ones; XDS_ASCII gives XD, YD, ZD. All of it in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell/beams.hpp"
#include "formats/xds_ascii.hpp"
#include "state/run_state.hpp"

namespace zen {

// The experiment as the header states it, and how far each value may be from the
// one XDS refined (half a unit of the last decimal written).
struct XdsGeometry {
    Vec3r rotation_axis{};                                                       // unit
    double starting_angle = 0.0, oscillation_range = 0.0, starting_frame = 0.0;  // degrees, degrees, frames
    double wavelength = 0.0;                                                     // angstrom
    Vec3r incident{};                                                            // unit
    double qx = 0.0, qy = 0.0, orgx = 0.0, orgy = 0.0, distance = 0.0;           // mm, pixels, mm
    Vec3r ed1{}, ed2{}, ed3{};                                                   // unit
    std::array<Vec3r, 3> axes{};                                                 // a, b, c at phi = 0, angstrom

    // Rounding of the written values: directions (of unit vectors), the real axes'
    // components (angstrom), ORGX/ORGY (pixels), the distance (mm), the starting
    // angle and the oscillation range (degrees) and the wavelength (angstrom).
    double direction_err = 0.0, axis_err = 0.0, origin_err = 0.0, distance_err = 0.0;
    double angle_err = 0.0, oscillation_err = 0.0, wave_err = 0.0;
};

// The geometry from the header lines of `text` (up to file.data_begin). False with
// the fault (the line, or 0 for the header as a whole) when an item is missing, does
// not read or is given twice with different values; when a direction is zero, the
// detector's axes are not at right angles, the real axes are not a right-handed set;
// for a merged file (its records are no single measurements); and for a detector of
// several segments (more than one !SEGMENT= line), whose geometry the header does not
// give in one frame.
bool read_xds_geometry(std::string_view text, const XdsAsciiFile& file, XdsGeometry& g, XdsFault& fault);

// A spot: the position written (pixels, pixels, frames) and half a unit of the last
// decimal of each.
struct XdsSpot {
    Vec3r at{};
    Vec3r rounding{};
};

// What a record's spot gives: both beams in the crystal's frame (XDS's laboratory
// frame at phi = 0), of length 1/lambda; the indices they give, real-valued; and
// how far each index may be from the record's own.
struct XdsBeam {
    Vec3r s0{}, s1{};
    Vec3r indices{};
    Vec3r tolerance{};
};

// What the positions may be off by besides their rounding. An integration program
// predicts its spots with the geometry it refines as the scan goes on, while the
// header states one refined geometry for the whole file: by default one pixel on
// the detector and half a frame in the scan. The tests of simulated files take none.
struct XdsAllowance {
    double pixels = 1.0;
    double frames = 0.5;
};

// The beams of one spot, and the tolerance: with p = s1 - s0 (|p| = 1/d) each index
// a_i . p0 moves by at most
//   |a_i| (|ds1| + |ds0| + |p| dphi) + |da_i| |p|
// where |ds1| <= (QX dx + QY dy + dF + |d| de) / (|d| lambda) (the position's shift
// across the line of sight, dx and dy the position's rounding, ORGX/ORGY's and the
// allowance, de the detector axes' rounding), |ds0| <= de0 / lambda, dphi the scan
// angle's (ZD's rounding and the allowance times OSCILLATION_RANGE, STARTING_ANGLE's
// rounding, OSCILLATION_RANGE's times the frames from the start, the rotation axis'
// rounding times |phi|) and |da_i| the real
// axes' rounding (sqrt 3 times a component's); the wavelength's rounding adds
// |a_i| |p| dlambda / lambda.
XdsBeam xds_beam(const XdsGeometry& g, const XdsSpot& spot, const XdsAllowance& allowance);

// A record whose beams do not give its indices: the record and what they give.
struct XdsBeamFault {
    std::int64_t line = 0;
    Miller IH{};
    XdsBeam beam;
};

// The words for such a record (where it stands is the caller's: "FILE:LINE: ").
std::string xds_mismatch_text(const XdsBeamFault& f, XdsKind kind);

// Every record's beams in the cell's frame of `frame` (cell/beams.hpp: a along x, b
// in the x-y plane), as unit vectors: each beam v of the crystal's frame is written
// against the file's reciprocal axes, v = sum (v . a_i) a*_i, and the same
// coordinates are taken against the frame's a*_i, so that s1 - s0 stays along h* of
// the record's indices whatever small difference there is between the header's axes
// and the run's cell. Every record is checked first (its indices, within the
// tolerance above): false with the fault when the header lacks what the beams need
// (`fault`), or a record's position does not read or its beams give other indices
// (`mismatch.line` > 0 then, and `fault` says it in words). `noise`: the largest
// angle (radians) by which an incident beam may be off its direction from the
// positions' rounding (for the axis fit).
struct XdsMeasured {
    std::vector<MeasuredBeams> beams;  // in record order
    double noise = 0.0;
};
bool xds_measured_beams(std::string_view text, const XdsAsciiFile& file, const BeamFrame& frame, XdsMeasured& out,
                        XdsFault& fault, const XdsAllowance& allowance = {});

}  // namespace zen
