// The rows of a file whose beams were worked out from its own geometry (an unmerged
// MTZ's batch headers) decided by restrict --beams' test and corrected by the
// absorption of the cell, row by row, as the passes over SHELX records with direction
// cosines decide and correct those. The rows stay in memory (such a file is read
// whole); what is written is the caller's, in the file's own format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "cell/openings.hpp"
#include "cell/run_axes.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/correct_pass.hpp"
#include "restriction/pass.hpp"

namespace zen {

// The rows' beams (unit, in BeamFrame's frame of the cell) and each row's batch
// number, by which per-run axes keyed by batch find its run.
struct RowBeams {
    const std::vector<MeasuredBeams>& beams;
    const std::vector<std::int64_t>& batch;
};

struct BeamRowsResult {
    std::vector<std::uint8_t> kept;  // per row, 1 when kept
    PassCounts counts;               // every row in, the kept ones out
    BeamDropped dropped;
    std::int64_t no_run_row = 0;  // a row (from 1) that no run of the axes names: nothing is kept
};

// Each row kept when beam_fate passes it about the limits' axis, or with `runs`
// about its own run's (by its batch number, or its row number from 1, as the runs'
// key says). False (no_run_row and the reason set) when a row belongs to no run.
// With `dips`, a row the cell lets through is tested against the anvils' reflections
// about its axis, as the beam pass tests a record (counted, and left out unless kept).
bool beam_rows(const BeamLimits& limits, const RowBeams& rows, const RunAxisTable* runs, BeamRowsResult& out,
               std::string& why, const RowDips* dips = nullptr);

struct RowCorrections {
    std::vector<double> factor;  // per row T_ref / T, 0 for a row left out
    // records, written, dropped, blocked, smallest, median, largest and histogram as
    // CORRECT_ABSORPTION gives them (no scale: the file keeps single-precision reals).
    CorrectResult result;
    std::int64_t no_run_row = 0;  // a row (from 1) that no run of the axes names: nothing is corrected
    // With a report asked for, per row "h k l alpha_in alpha_out T" as the
    // correction's report writes it (tab-separated, degrees, CR LF; T = 0 when left out).
    std::string report;
};

// T_ref / T of each row's beams through the model's cell (transmission); a row whose
// beams the cell blocks is left out and counted by its reason, one whose correction
// exceeds model.max_correction left out as blocked. `indices` name the rows in the
// report. False (no_run_row and the reason set) when a row belongs to no run.
// With `dips`, the rows the anvils dip are left out (or, kept, only counted) as the
// correction pass leaves them, and the report's rows end in each one's smallest
// deviation on the source and the detector side (degrees; empty without an anvil).
bool row_corrections(const AbsorptionModel& model, const std::vector<Miller>& indices, const RowBeams& rows,
                     const RunAxisTable* runs, bool report, RowCorrections& out, std::string& why,
                     const RowDips* dips = nullptr);

}  // namespace zen
