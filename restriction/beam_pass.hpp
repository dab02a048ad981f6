// The restriction pass by the beams as they were measured: a record is kept when its
// incident beam passed the source-side opening, its diffracted beam the
// detector-side one and, with a gasket, both left the gasket's hole; and, when the
// anvils' orientations are given, when neither beam met a Bragg condition of its
// anvil (cell/anvil_dips.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cell/anvil_dips.hpp"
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
    // The cell let both beams through, but an anvil's reflection took part of one
    // (the source side first): left out, or kept and only counted (BeamDips::keep).
    std::int64_t dipped_source = 0;
    std::int64_t dipped_detector = 0;
};

// The anvils' reflections in the pass: the description's orientations of the anvils
// (none given: no record is tested), its dip_dmin and dip_width; `keep` counts the
// dipped records and keeps them. With `report`, every record read (whatever its
// fate) gets a line "h k l delta_source delta_detector" there, tab-separated, CR LF:
// the smallest |delta| of its incident beam over the source-side anvil's
// reflections and of its diffracted beam over the detector-side anvil's, degrees,
// written shortest-exact; an empty field for a side without an orientation or
// without a reflection in reach. The report is written once every record has passed.
struct BeamDips {
    const CellDescription* description = nullptr;
    bool keep = false;
    RecordFile* report = nullptr;
};

// The anvils' reflections for rows held in memory (another program's file) (cell/anvil_dips.hpp): about the limits'
// axis and about each run's, from the description's orientations (none: not tested); `keep` counts the dipped rows and
// keeps them.
struct RowDips {
    std::optional<DipLimits> dips;
    std::vector<DipLimits> per_run;
    bool keep = false;
};
RowDips row_dips(const CellDescription& d, const BeamFrame& frame, double wave, const Vec3r& axis,
                 const RunAxisTable* runs, bool keep);

// Whether a description gives an anvil's orientation (and so the pass tests the dips).
inline bool tests_dips(const CellDescription& d) { return d.source.diamond || d.detector.diamond; }

// The note on the records a beam pass dropped ("dropped by their measured beams: ..."),
// with the dipped records when `dips` (the description gave an anvil's orientation)
// and, when `kept`, said as kept.
std::string beams_dropped_note(const BeamDropped& d, bool dips, bool kept);
// "S dipped by the source-side anvil, D dipped by the detector-side anvil".
std::string dipped_words(const BeamDropped& d);
// A correction's line on what the beams left out ("...; left out by their measured
// beams: ..."): `line` gets the dipped records after the cell's reasons, or, kept,
// at its end (`blocked` the words on the blocked records, said between).
void add_dipped_to_correction(std::string& line, const BeamDropped& d, bool dips, bool kept,
                              const std::string& blocked);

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
// fault (NoRunAxis). With `dips` giving an anvil's orientation, a record that passed
// the cell is tested against the anvils' reflections about its axis as well.
BeamPassResult RESTRICT_BEAMS(RunState& st, Units& units, StatusLine& status, const std::optional<Gasket>& gasket,
                              const RunAxisTable* runs = nullptr, const BeamDips& dips = {});

}  // namespace zen
