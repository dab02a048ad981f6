// The restriction pass by the beams as they were measured: a record is kept when its
// incident beam passed the source-side opening, its diffracted beam the
// detector-side one and, with a gasket, both left the gasket's hole.
#pragma once

#include <cstdint>
#include <optional>

#include "editing/record_file.hpp"
#include "restriction/beams.hpp"
#include "restriction/cell_description.hpp"
#include "restriction/pass.hpp"
#include "restriction/run_axes.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen {

// What decides a record, in cosines of angles to the load axis n (a unit vector from
// the source-side anvil to the detector-side one). A beam at alpha to n passes an
// opening Psi max (0 < Psi max <= 90) when alpha < Psi max, that is cos alpha >
// cos Psi max. A point crystal at the centre of a gasket hole of diameter D in a
// plate of thickness H sees out while tan alpha <= D / H: cos alpha >= H /
// sqrt(D^2 + H^2).
struct BeamLimits {
    Vec3r axis{};
    double cos_source = 0.0;
    double cos_detector = 0.0;
    std::optional<double> cos_gasket;
};
BeamLimits beam_limits(const BeamFrame& frame, const RunState& st, const std::optional<Gasket>& gasket);

// Why a record is dropped, in the order the reasons are tried.
enum class BeamFate : std::uint8_t { Kept, SourceSide, DetectorSide, Gasket };
BeamFate beam_fate(const BeamLimits& limits, const MeasuredBeams& b);

struct BeamDropped {
    std::int64_t source = 0;    // incident beam outside the source-side opening
    std::int64_t detector = 0;  // diffracted beam outside the detector-side opening (incident beam passed)
    std::int64_t gasket = 0;    // both openings passed, a beam shadowed by the gasket
};

// A record the pass refuses the whole file for: nothing is written.
struct BeamFault {
    enum class Kind { None, NoCosines, Mismatch, NoRunAxis } kind = Kind::None;
    std::int64_t line = 0;  // input line of the record
    Miller IH{};
    BeamMismatch mismatch;  // Mismatch: how far the beams are from the cell and wavelength
};

struct BeamPassResult {
    PassCounts counts;
    BeamDropped dropped;
    BeamFault fault;
    // A NoRunAxis fault's batch number (none when the record has none) or record
    // number, which no run of the per-run axes names.
    std::optional<std::int64_t> run_number = std::nullopt;
};

// Reads the F-squared records of units[INUNIT] up to the end marker, checks every
// record's cosines against the cell and wavelength and decides it; only when every
// record passed the check are the kept ones written to units[IOUTUNIT] (formatted as
// the restriction pass formats them, the rest of the line carried). The messages,
// the counts and the read and write errors are those of RESTRICT_DATA; a fault sets
// IRUNERR = 1 and writes nothing; so does a stop the status line asks for (asked
// before the first record and every few thousand after: PassCounts::stopped). After
// prepare_run (the metric tensors formed).
// With `runs`, each record is decided about the axis of its own run (by its batch
// number or its record number) instead of the run state's; a record of no run is a
// fault (NoRunAxis).
BeamPassResult RESTRICT_BEAMS(RunState& st, Units& units, StatusLine& status, const std::optional<Gasket>& gasket,
                              const RunAxisTable* runs = nullptr);

}  // namespace zen
