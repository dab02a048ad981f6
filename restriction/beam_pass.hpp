// The restriction pass by the beams as they were measured: a record is kept when its
// incident beam passed the source-side opening, its diffracted beam the
// detector-side one and, with a gasket, both left the gasket's hole.
#pragma once

#include <cstdint>
#include <optional>

#include "cell/beams.hpp"
#include "cell/cell_description.hpp"
#include "cell/openings.hpp"
#include "cell/run_axes.hpp"
#include "editing/record_file.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace zen {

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
