// The load axis read from the data: where the incident beams of a file with
// direction cosines point.
//
// In the crystal's frame a rotation scan about an axis normal to the beam moves the
// incident beam along a great circle; the cell faces the source square on at the
// scan's zero, so that circle passes through the load axis n there, and a symmetric
// scan's arc is centred on n. Scans taken after turning the cell about its own axis
// give other great circles through n: several circles cross at n.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "planning/axis.hpp"
#include "planning/nearest.hpp"
#include "planning/report.hpp"

namespace zen::plan {

struct AxisFit {
    Vec3d n{};      // unit, in the frame of the beams given
    int scans = 0;  // great circles found (0: none; n is then the beams' mean direction)
};

// n from unit incident beams (any Cartesian frame of the crystal), each off its true
// direction by at most `noise` (what the cosines' decimals allow). The scans are
// found as great circles: candidate circles through pairs of beams of a sample, the
// one that holds most beams within a band of a few times the noise taken and refined
// by plane fits, its beams set aside, again while a circle holds at least 1 % of the
// sample.
// Circles whose normals lie within 3 degrees of each other are one scan. Two or more
// scans: n is the line common to their planes (the smallest eigenvector of the sum of
// their normals' outer products); one: the middle of its arc. The sense of n is the
// beams' (the beam at the scan's zero is n). Throws PlanError for fewer than three
// beams or beams without a mean direction.
AxisFit fit_load_axis(const std::vector<Vec3d>& incident, double noise);

struct MeasuredAxis {
    std::int64_t records = 0;
    int scans = 0;
    Vec3d uvw{};          // real-valued [uvw] of n, the largest component +-1
    Vec3d hkl{};          // real-valued (hkl) of the plane normal to n, the largest component +-1
    Nearest uvw_nearest;  // indices up to kNearestBound, in the sense of n
    Nearest hkl_nearest;
    double incident_max_deg = 0.0;    // the largest angle between n and an incident beam
    double diffracted_max_deg = 0.0;  // the same for a diffracted beam
};

// Reads the SHELX F-squared file `path` up to its end marker, checks every record's
// cosines against the cell and wavelength (as restrict --beams does) and finds n.
// Throws PlanError: status 2 for a file that cannot be opened, a record without
// cosines or whose cosines do not fit (naming the file and line), and incident beams
// that spread more than 90 degrees from n (no one axis); 1 for a record that cannot
// be read.
// Where the records of `path` stand for the messages: a copy of records that are lines
// of another file (`name`), from its line line_offset + 1 on.
struct RecordPlace {
    std::string name;
    std::int64_t line_offset = 0;
};
MeasuredAxis measured_axis(const std::array<float, 6>& cell, float wave, const std::string& path,
                           const RecordPlace* place = nullptr);

// Text for people, or JSON with the keys uvw, hkl, uvw_nearest, hkl_nearest,
// uvw_deviation_deg, hkl_deviation_deg, incident_max_deg, diffracted_max_deg. Lines
// end in LF.
std::string format_measured_axis(const MeasuredAxis& a, Format f);

}  // namespace zen::plan
