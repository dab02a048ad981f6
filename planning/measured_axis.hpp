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
#include <functional>
#include <string>
#include <vector>

#include "cell/beams.hpp"
#include "planning/axis.hpp"
#include "planning/nearest.hpp"
#include "planning/report.hpp"

namespace zen {
struct RecordValues;  // restriction/records.hpp
}  // namespace zen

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
// cosines or whose cosines do not fit (naming the file and line), incident or
// diffracted beams that spread more than 90 degrees from n (no one axis), and a file
// of several loadings (measured_loadings tells them apart); 1 for a record that
// cannot be read.
// Where the records of `path` stand for the messages: a copy of records that are lines
// of another file (`name`), from its line line_offset + 1 on.
struct RecordPlace {
    std::string name;
    std::int64_t line_offset = 0;
};
MeasuredAxis measured_axis(const std::array<float, 6>& cell, float wave, const std::string& path,
                           const RecordPlace* place = nullptr);

// Reads the SHELX F-squared file `path` up to its end marker and calls `visit` with each
// record's values and measured beams, once its cosines are known to fit the cell and
// wavelength. Throws PlanError as measured_axis does for a file that cannot be opened
// or read, a record without cosines or whose cosines do not fit (naming the file and
// line), and a file without records.
void visit_measured_records(const BeamFrame& frame, const std::string& path, const RecordPlace* place,
                            const std::function<void(const RecordValues&, const MeasuredBeams&)>& visit);

// Text for people, or JSON with the keys uvw, hkl, uvw_nearest, hkl_nearest,
// uvw_deviation_deg, hkl_deviation_deg, incident_max_deg, diffracted_max_deg. Lines
// end in LF.
std::string format_measured_axis(const MeasuredAxis& a, Format f);

// ---------------------------------------------------------------- several loadings
//
// Users concatenate runs measured after remounting the cell: one file, several load
// axes. Every scan's circle passes through its own loading's axis, so the circles
// are grouped by the point they cross at: an axis crossed by the most circles whose
// beams (incident and diffracted) all lie within 90 degrees of it is one loading, its
// circles are set aside, and so on. Where every circle passes within a degree of one
// axis that all beams lie within 90 degrees of, the file is one loading and its axis
// is the one measured_axis finds. A record belongs to the loading of the circle it
// lies on; where the batch numbers (columns 29-32) tell the runs apart (each batch's
// records on one loading's circles), to its batch's loading.

// One record range of a loading, by the records' numbers in the file (1 = the first).
struct RecordRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

struct Loading {
    MeasuredAxis axis;                  // of this loading's records alone
    std::vector<std::int64_t> batches;  // its batch numbers, ascending (by_batch only)
    std::vector<RecordRange> ranges;    // the stretches of the file its records fill
    // How well the loading fits: the largest angle between the axis and the planes of
    // its scan circles (0 for one circle), and its records on those circles.
    double crossing_deg = 0.0;
    std::int64_t on_circles = 0;
};

struct MeasuredLoadings {
    std::vector<Loading> loadings;  // in the order of their first record
    bool by_batch = false;          // the records went to loadings by their batch numbers
    std::int64_t records = 0;
};

// At most this many loadings are a "small set of axes"; beams that need more are refused.
inline constexpr std::size_t kMaxLoadings = 8;

// As measured_axis, and the file split into its loadings. Throws PlanError as
// measured_axis does, and (status 2) when the beams fit no small set of axes: more
// than kMaxLoadings loadings, under half of the records (of a file of 100 or more)
// on a scan circle, or a loading's incident or diffracted beams more than 90 degrees
// from its axis.
MeasuredLoadings measured_loadings(const std::array<float, 6>& cell, float wave, const std::string& path,
                                   const RecordPlace* place = nullptr);

// The same from beams already read and checked (another program's file, by its own
// geometry), each off its direction by at most `noise` (radians); `name` for the
// messages. The rows carry no batch numbers, unless `batch` gives one for each (an
// unmerged MTZ file's rows).
MeasuredLoadings measured_loadings(const std::array<float, 6>& cell, float wave,
                                   const std::vector<MeasuredBeams>& beams, double noise, const std::string& name,
                                   const std::vector<std::int64_t>* batch = nullptr);

// One loading: exactly format_measured_axis of it. Several: a line naming their
// count, then each loading's batches and record ranges, its fit and the lines of
// format_measured_axis; JSON {"loadings": [{"records", "batches", "record_ranges",
// "scans", "crossing_deg", "on_circles", and the keys of format_measured_axis}]}.
std::string format_measured_loadings(const MeasuredLoadings& m, Format f);

// The per-run axes file of the loadings (see cell/run_axes.hpp): one line a
// loading, its batches when by_batch, else its record ranges, and its real-valued
// [uvw] (the nearest small-index axis in a comment).
std::string measured_axes_file(const MeasuredLoadings& m);

}  // namespace zen::plan
