// Rows decided by their measured beams and their absorption corrections, with the
// summary the correction pass reports.
#include "restriction/measured_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zen {

namespace {

bool is_zero(const Miller& h) { return h[0] == 0 && h[1] == 0 && h[2] == 0; }

// The run of row i (from 0), or -1 with the fault set.
int run_of_row(const RunAxisTable& runs, std::size_t i, const Miller& h, BeamFault& fault,
               std::optional<std::int64_t>& number) {
    // Row numbers start at 1 here and in the fault, so vector index 0 is looked up and reported as
    // row 1.
    const std::int64_t row = static_cast<std::int64_t>(i) + 1;
    const int run = runs.run_of_record(row, {});
    if (run < 0) {
        fault = {BeamFault::Kind::NoRunAxis, row, h, {}};
        // The number is given only when the runs are keyed by record, since only then is the row
        // number the key that found no run. With any other key it is reset to empty.
        number = runs.key() == RunKey::Record ? std::optional<std::int64_t>(row) : std::nullopt;
    }
    return run;
}

}  // namespace

// Each row passes up to three steps in order: its run is found, the cell test decides it, then the
// anvils' dips may take it out again. A row without a run ends the loop at once with the fault
// set. The counts are then not filled in and kept holds decisions only for the rows before it, so
// a caller must look at the fault first.
BeamRows beam_rows(const BeamLimits& limits, const std::vector<Miller>& indices,
                   const std::vector<MeasuredBeams>& beams, const RunAxisTable* runs, const RowDips* dips) {
    BeamRows r;
    r.kept.assign(beams.size(), 0);
    // One copy of the limits per run, differing only in the axis and stored in the runs' order, so
    // that a run number indexes it directly.
    std::vector<BeamLimits> per_run;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            per_run.push_back(limits);
            per_run.back().axis = runs->axis(i);
        }
    const bool tested = dips != nullptr && dips->dips;
    for (std::size_t i = 0; i < beams.size(); ++i) {
        const BeamLimits* l = &limits;
        // A null d means no dip test for this row. With runs, dips->per_run must hold an entry for
        // each run, in the same order as the axes.
        const DipLimits* d = tested ? &*dips->dips : nullptr;
        if (runs != nullptr) {
            const int run = run_of_row(*runs, i, indices[i], r.fault, r.run_number);
            if (run < 0) return r;
            l = &per_run[static_cast<std::size_t>(run)];
            if (d != nullptr) d = &dips->per_run[static_cast<std::size_t>(run)];
        }
        switch (beam_fate(*l, beams[i])) {
        case BeamFate::SourceSide: ++r.dropped.source; break;
        case BeamFate::DetectorSide: ++r.dropped.detector; break;
        case BeamFate::Gasket: ++r.dropped.gasket; break;
        // A 0 0 0 row that passes the cell is left out without adding to a dropped count, so input
        // minus output can exceed the sum of the reasons.
        case BeamFate::Kept: r.kept[i] = is_zero(indices[i]) ? 0 : 1; break;
        }
        // A row already left out is not tested for dips, so it is counted under one reason at
        // most.
        if (r.kept[i] == 0 || d == nullptr) continue;
        const DipFate f = record_dips(*d, beams[i], false).fate;
        if (f == DipFate::Source) ++r.dropped.dipped_source;
        if (f == DipFate::Detector) ++r.dropped.dipped_detector;
        // With keep set, a dipped row is counted as dipped and still kept.
        if (f != DipFate::None && !dips->keep) r.kept[i] = 0;
    }
    r.counts.IREFIN = static_cast<std::int64_t>(beams.size());
    r.counts.IREFOUT = std::count(r.kept.begin(), r.kept.end(), std::uint8_t{1});
    return r;
}

// The factors start at 0, and each path that leaves a row out simply moves on without writing its
// factor. The counts are added to what result already holds, so the caller passes a fresh one. On
// a row without a run the vector comes back partly filled, with result.fault set.
std::vector<double> row_corrections(const AbsorptionModel& model, const std::vector<Miller>& indices,
                                    const std::vector<MeasuredBeams>& beams, CorrectResult& result,
                                    const RunAxisTable* runs, const RowDips* dips) {
    std::vector<double> c(beams.size(), 0.0);
    std::vector<AbsorptionModel> per_run;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            per_run.push_back(model);
            per_run.back().axis = runs->axis(i);
        }
    // Taken once from the shared model, not from the per-run copies, so the rows of every run are
    // scaled to the same reference.
    const double t_ref = reference_transmission(model);
    // Needed only to call run_of_row; the failing row itself is reported in result.fault.
    std::optional<std::int64_t> number;
    for (std::size_t i = 0; i < beams.size(); ++i) {
        ++result.records;
        const AbsorptionModel* m = &model;
        if (runs != nullptr) {
            const int run = run_of_row(*runs, i, indices[i], result.fault, number);
            if (run < 0) return c;
            m = &per_run[static_cast<std::size_t>(run)];
        }
        const Transmission t = transmission(*m, beams[i].s0, beams[i].s1);
        // The continue statements act on the row loop, not on the switch, and so skip the dip test
        // and the correction.
        switch (t.fate) {
        case BeamFate::SourceSide: ++result.dropped.source; continue;
        case BeamFate::DetectorSide: ++result.dropped.detector; continue;
        case BeamFate::Gasket: ++result.dropped.gasket; continue;
        case BeamFate::Kept: break;
        }
        // The dips come before the correction limit, so a row left out for a dip is never counted
        // as blocked too. The second lookup of the run cannot fail, because a row without one has
        // already returned.
        if (dips != nullptr && dips->dips) {
            const DipLimits& d =
                runs != nullptr
                    ? dips->per_run[static_cast<std::size_t>(runs->run_of_record(static_cast<std::int64_t>(i) + 1, {}))]
                    : *dips->dips;
            const DipFate f = record_dips(d, beams[i], false).fate;
            if (f == DipFate::Source) ++result.dropped.dipped_source;
            if (f == DipFate::Detector) ++result.dropped.dipped_detector;
            if (f != DipFate::None && !dips->keep) continue;
        }
        const double f = t_ref / t.T;
        // Written as a negated comparison so that a NaN is blocked as well. With T_ref 0.8 and T
        // 0.2 the factor is 4, which a limit of 3 blocks.
        if (!(f <= model.max_correction)) {
            ++result.blocked;
            continue;
        }
        c[i] = f;
    }
    return c;
}

void summarize_corrections(const std::vector<double>& corrections, CorrectResult& result) {
    constexpr std::size_t kBins = 16 * kCorrectionBinsPerUnit + 1;
    result.histogram.assign(kBins, 0);
    std::vector<double> written;
    for (const double c : corrections)
        if (c > 0.0) {
            written.push_back(c);
            const double x = std::log(c) * double{kCorrectionBinsPerUnit};
            // The value is clamped before it becomes an index: a correction below 1 has a negative
            // logarithm and goes to bin 0, and anything from 16 upwards goes to the last bin.
            ++result.histogram[x < static_cast<double>(kBins - 1) ? static_cast<std::size_t>(std::max(0.0, x))
                                                                  : kBins - 1];
        }
    result.written = static_cast<std::int64_t>(written.size());
    // With no row written, smallest, median and largest keep the values they came with.
    if (written.empty()) return;
    std::sort(written.begin(), written.end());
    const std::size_t n = written.size();
    result.smallest = written.front();
    result.largest = written.back();
    // For n = 5 both indices are 2, the middle value; for n = 4 they are 1 and 2, whose mean is
    // taken.
    result.median = 0.5 * (written[(n - 1) / 2] + written[n / 2]);
}

bool bragg_beams(const BeamFrame& frame, double wave, const Miller& h, const MeasuredBeams& measured,
                 MeasuredBeams& out) {
    const Vec3r hs = frame.reciprocal(h);
    const double hn = std::sqrt(dot(hs, hs));
    const double pn = wave * hn;
    // This refuses 0 0 0 before the division by hn, and lengths above 2, for which 1 - c * c below
    // would be negative.
    if (!(pn > 0.0) || pn > 2.0) return false;
    const Vec3r u{hs[0] / hn, hs[1] / hn, hs[2] / hn};
    const double m0 = std::sqrt(dot(measured.s0, measured.s0));
    const Vec3r s{measured.s0[0] / m0, measured.s0[1] / m0, measured.s0[2] / m0};
    // The part of the measured incident beam normal to h*, as a unit vector.
    const double along = dot(s, u);
    Vec3r w{s[0] - along * u[0], s[1] - along * u[1], s[2] - along * u[2]};
    const double wn = std::sqrt(dot(w, w));
    // No direction normal to h* is left to build on. A measured beam of zero length ends here too,
    // since its NaN fails the comparison.
    if (!(wn > 1e-12)) return false;
    // s0 has the component c along h* and r across it, and adding p turns c into -c, so both beams
    // have unit length. For pn = 1, c is -0.5, r is about 0.866 and s1 has +0.5 along h*.
    const double c = -0.5 * pn, r = std::sqrt(1.0 - c * c);
    for (std::size_t j = 0; j < 3; ++j) {
        out.s0[j] = c * u[j] + r * w[j] / wn;
        out.s1[j] = out.s0[j] + pn * u[j];
    }
    return true;
}

std::string cosine_columns(const BeamFrame& frame, const MeasuredBeams& b, int batch) {
    char buf[80];
    double u[6];
    for (std::size_t i = 0; i < 3; ++i) {
        const Vec3r& a = frame.reciprocal_axes()[i];
        const double an = std::sqrt(dot(a, a));
        // Only the reciprocal axis is normalised here, so the beams must already be unit vectors
        // for these to be cosines.
        u[2 * i] = -dot(b.s0, a) / an;
        u[2 * i + 1] = dot(b.s1, a) / an;
    }
    // Even -1.00000 fits its eight columns, but a batch number wider than four characters would
    // push the cosines out of theirs.
    std::snprintf(buf, sizeof buf, "%4d%8.5f%8.5f%8.5f%8.5f%8.5f%8.5f", batch, u[0], u[1], u[2], u[3], u[4], u[5]);
    return buf;
}

}  // namespace zen
