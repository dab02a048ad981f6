// The rows of another program's reflection file (XDS_ASCII, INTEGRATE.HKL) decided by
// their measured beams as the beam pass decides a SHELX file's records, and the
// absorption correction of each as the correction pass gives it: the same openings,
// gasket and model, the same reasons and counts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/anvil_dips.hpp"
#include "cell/beams.hpp"
#include "cell/openings.hpp"
#include "cell/run_axes.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/correct_pass.hpp"
#include "restriction/pass.hpp"
#include "state/run_state.hpp"

namespace zen {

struct BeamRows {
    std::vector<std::uint8_t> kept;  // per row 1 when kept
    PassCounts counts;               // every row input, the kept ones output
    BeamDropped dropped;
    BeamFault fault;  // NoRunAxis: a row of no run (`line` its row number, from 1)
    std::optional<std::int64_t> run_number;
};

// Per row, beam_fate about the limits' axis, or with `runs` (keyed by record number:
// these rows carry no batch numbers) about its own run's; then, a row the cell let
// through, the anvils' dips (with `dips`), as the beam pass decides a record. A row
// indexed 0 0 0 is no reflection and is never kept.
BeamRows beam_rows(const BeamLimits& limits, const std::vector<Miller>& indices,
                   const std::vector<MeasuredBeams>& beams, const RunAxisTable* runs = nullptr,
                   const RowDips* dips = nullptr);

// Per row T_ref / T of its beams (transmission() of the model, about its run's axis
// with `runs`), or 0 when the row is left out: blocked by the cell (counted in
// result.dropped by reason), dipped by an anvil (with `dips`; counted there too,
// and left out unless kept) or corrected by more than model.max_correction
// (result.blocked). result.records counts the rows; a row of no run is a fault.
std::vector<double> row_corrections(const AbsorptionModel& model, const std::vector<Miller>& indices,
                                    const std::vector<MeasuredBeams>& beams, CorrectResult& result,
                                    const RunAxisTable* runs = nullptr, const RowDips* dips = nullptr);

// The written rows' summary, from the corrections of the rows written (0: not
// written): result.written, smallest, median (of the middle one or two), largest and
// the histogram of ln(T_ref / T), as the correction pass reports them.
void summarize_corrections(const std::vector<double>& corrections, CorrectResult& result);

// Beams that meet the Bragg condition exactly for h in `frame` (wavelength `wave`),
// nearest the measured ones: s1 - s0 = lambda h* with both of unit length, s0 the unit
// vector closest to the measured incident beam on the cone s0 . p^ = -|p| / 2 (p =
// lambda h*), s1 = s0 + p. Beams rebuilt from spot positions meet the condition only
// within the positions' precision; direction cosines written from them would not pass
// the cosines' own check (five decimals). False when lambda / d > 2 (no such beams)
// or the measured incident beam lies along h*.
bool bragg_beams(const BeamFrame& frame, double wave, const Miller& h, const MeasuredBeams& measured,
                 MeasuredBeams& out);

// The text after a SHELX F-squared record's sigma column for beams `b`: the batch
// number (I4) and the six direction cosines (6F8.5) -s0.a*, s1.a*, -s0.b*, s1.b*,
// -s0.c*, s1.c* against the unit reciprocal axes, as read_cosines reads them.
std::string cosine_columns(const BeamFrame& frame, const MeasuredBeams& b, int batch);

}  // namespace zen
