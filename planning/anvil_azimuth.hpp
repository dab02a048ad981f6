// The anvils' azimuths found from the data: a record dipped by an anvil's reflection
// (cell/anvil_dips.hpp) falls short of its symmetry equivalents, so each anvil's
// azimuth is the one whose predicted dips best explain the shortfalls.
//
// The records are grouped into equivalents by the space group's Laue class; in a
// group of at least three, a record's shortfall is (median - I) / median. For each
// side the azimuth RHO is scanned over its culet's period (the turn about [H K L]
// that diamond's point group m-3m holds: 90 degrees for [100], 180 for [110], 120
// for [111]). The dips are worked out once for all azimuths: turning the anvil by
// RHO about the load axis n turns every g^ about n, so -b.g^ = -(A + B cos(RHO -
// phi)) for a beam b, and the RHO at which a record is dipped by g form two intervals
// in closed form. Their union per record is added to fine bins over the period; the
// contrast at an azimuth is the mean shortfall of the records it dips less that of
// the rest. The best bin is refined by a parabola through its neighbours.
//
// The sides are found in turn, each without the records the other's best azimuth
// dips (twice over): so that the other anvil's dips do not blur the contrast.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cell/anvil_dips.hpp"
#include "cell/beams.hpp"
#include "planning/measured_axis.hpp"
#include "planning/report.hpp"
#include "planning/space_group.hpp"

namespace zen::plan {

struct DipRecord {
    Miller h{};
    double intensity = 0.0;  // F^2 as measured
    MeasuredBeams beams;     // in the cell's frame (BeamFrame)
};

struct AzimuthSettings {
    double dmin = kDipDminDefault;  // the diamond reflections that dip, Angstrom
    double width_deg = kDipWidthDeg;
    double bin_deg = 0.01;  // the scan's resolution
};

struct AzimuthFit {
    std::array<int, 3> culet{};
    double azimuth_deg = 0.0;  // in [0, period)
    double period_deg = 360.0;
    std::int64_t dipped = 0;    // records with a shortfall that the azimuth dips
    double contrast = 0.0;      // their mean shortfall less that of the rest
    double significance = 0.0;  // the contrast over its standard error
    double azimuth_sigma_deg = 0.0;
    std::optional<double> rival_deg;  // another azimuth within 10 % of the contrast, well away from it
};

struct AnvilSearch {
    std::int64_t records = 0;      // records read
    std::int64_t equivalents = 0;  // records in groups of at least three
    std::optional<AzimuthFit> source, detector;
    std::string why;  // the reason the data cannot tell (empty: both found)
};

// The period of an anvil's azimuth: 360 over the number of diamond's proper
// rotations that hold [H K L].
double azimuth_period(const std::array<int, 3>& culet);

// Each side's azimuth for the culets given (an empty culet: [100], [110] and [111]
// tried, the one of the greatest significance kept). `axis` is the load axis (unit,
// the cell's frame). Refuses (`why`) too few equivalents (fewer than 100 records in
// groups of three or more), no contrast (significance below 6), or several azimuths
// equally good (a rival).
AnvilSearch find_anvil_azimuths(const std::vector<DipRecord>& records, const BeamFrame& frame, const Vec3r& axis,
                                double wave, const SpaceGroup& group, const std::optional<std::array<int, 3>>& source,
                                const std::optional<std::array<int, 3>>& detector,
                                const AzimuthSettings& settings = {});

// Reads the SHELX F-squared file `path` up to its end marker, every record's cosines
// checked against the frame (as restrict --beams does). Throws PlanError as
// measured_axis does (status 2: a file that cannot be opened, a record without
// cosines or whose cosines do not fit; 1: a record that cannot be read).
std::vector<DipRecord> read_dip_records(const BeamFrame& frame, const std::string& path,
                                        const RecordPlace* place = nullptr);

// The two lines of a cell description for the fits found ("diamond_source = 1 0 0
// 23.41", LF each).
std::string description_lines(const AnvilSearch& s);

// Per side its culet, azimuth_deg, dipped, contrast and azimuth_sigma_deg, then the
// description lines (text); or JSON {"source": {...}, "detector": {...}} with those
// keys (the culet as [h, k, l]). Lines end in LF.
std::string format_anvil_search(const AnvilSearch& s, Format f);

}  // namespace zen::plan
