// The measured-beam jobs' steps on an unmerged MTZ file (see job_mtz_beams.hpp).
#include "run/job_mtz_beams.hpp"

#include "restriction/measured_rows.hpp"
#include "restriction/mtz_beam_rows.hpp"

namespace zen {

// Turns an unmerged MTZ file into measured beams for the jobs that need them. One read fills an
// MtzBeamInput with the file, the beams of its rows and its cell, and the intensity check, the
// correction and the loadings then work from that. The cosine text instead starts from a
// ForeignInput and works the beams out itself. Failures come back as false with a reason in `why`,
// and the corrected copy is left as bytes for the caller to put in place.
bool read_mtz_beam_input(const std::string& path, MtzBeamInput& in, std::string& why) {
    if (!read_foreign(path, ForeignFormat::Mtz, in.file, why)) return false;
    // The path is put in front of this reason only; the one from read_foreign is passed on
    // unchanged.
    if (!mtz_beams(in.file.mtz->rows(), in.beams, why)) {
        why = path + ": " + why;
        return false;
    }
    const ForeignInput& f = in.file;
    // The flags travel with the values because a file may lack a cell or a wavelength; the last
    // member is the text for a run left without a cell.
    in.cell = FileCell{f.has_cell,   f.cell,   f.has_wavelength,
                       f.wavelength, f.source, path + ": the file gives no cell; give --cell"};
    return true;
}

bool mtz_has_intensities(const MtzBeamInput& in, const std::string& path, std::string& why) {
    if (!in.file.mtz->intensity_pairs().empty()) return true;
    why = path + ": it has no intensity columns I SIGI or IPR SIGIPR (types J and Q) to correct";
    return false;
}

bool correct_mtz(MtzBeamInput& in, const std::string& path, const AbsorptionModel& model, const RunAxisTable* runs,
                 const std::string& runs_path, bool report, MtzCorrection& out, std::string& why, const RowDips* dips) {
    // Clears an earlier call's results, since the column names are appended below. After a refusal
    // `out` can be partly filled, so only a true return makes it usable.
    out = MtzCorrection{};
    MtzFile& file = *in.file.mtz;
    const std::vector<MtzIntensityPair> pairs = file.intensity_pairs();
    if (!mtz_has_intensities(in, path, why)) return false;
    // Two pairs give "I SIGI and IPR SIGIPR"; a single pair gets no " and ".
    for (const MtzIntensityPair& p : pairs)
        out.columns += (out.columns.empty() ? "" : " and ") + p.value + " " + p.sigma;
    RowCorrections rc;
    if (!row_corrections(model, file.rows().measured, {in.beams.beams, in.beams.batch}, runs, report, rc, why, dips)) {
        why = path + ": " + why + " (" + runs_path + ")";
        return false;
    }
    out.result = rc.result;
    // The report can be moved out, but rc.factor must stay intact for write_scaled below.
    out.report = std::move(rc.report);
    if (!file.write_scaled(rc.factor, out.bytes, why)) {
        why = "cannot write the corrected copy of " + path + " as MTZ: " + why;
        return false;
    }
    return true;
}

// Entry i of `rests` belongs to row i of the file, so in.indices must be at least as long as the
// beams. A refusal part way leaves the earlier rows' texts in `rests`.
bool mtz_cosine_columns(const std::string& path, const ForeignInput& in, const RunState& st,
                        std::vector<std::string>& rests, std::string& why) {
    MtzBeams beams;
    if (!mtz_beams(in.mtz->rows(), beams, why)) {
        why = path + ": " + why;
        return false;
    }
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    rests.clear();
    rests.reserve(beams.beams.size());
    for (std::size_t i = 0; i < beams.beams.size(); ++i) {
        const Miller& h = in.indices[i];
        // Rows are counted from 1 for the user: i = 0 is reported as row 1.
        const std::string row = path + ": row " + std::to_string(i + 1) + " (index " + std::to_string(h[0]) + " " +
                                std::to_string(h[1]) + " " + std::to_string(h[2]) + ")";
        // The batch column holds four characters; a negative number there marks a
        // twin component.
        if (beams.batch[i] < 0 || beams.batch[i] > 9999) {
            why = row + ": its batch number " + std::to_string(beams.batch[i]) +
                  " does not fit the batch column (1 to 9999)";
            return false;
        }
        MeasuredBeams b;
        if (!bragg_beams(frame, static_cast<double>(st.PARAMS.WAVE), h, beams.beams[i], b)) {
            why = row + " has no beams that meet the Bragg condition at this wavelength";
            return false;
        }
        // The range check above keeps the number within four digits, so it fits an int.
        rests.push_back(cosine_columns(frame, b, static_cast<int>(beams.batch[i])));
    }
    return true;
}

// The cell and wavelength come from the run state, not from `in`, so the job's parameters must
// have been taken first.
plan::MeasuredLoadings mtz_loadings(const RunState& st, const MtzBeamInput& in, const std::string& path) {
    // A beam passes the Ewald check within kMtzEwaldTolerance; its direction is off
    // by about half that.
    return plan::measured_loadings(st.CELL.CELL, st.PARAMS.WAVE, in.beams.beams, 0.5 * kMtzEwaldTolerance, path,
                                   &in.beams.batch);
}

}  // namespace zen
