// Rows decided and corrected by their measured beams (see mtz_beam_rows.hpp).
#include "restriction/mtz_beam_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace zen {

namespace {

// The run of row r, -1 when none names it.
int run_of_row(const RunAxisTable& runs, const RowBeams& rows, std::size_t r) {
    // Keyed by batch, the row's own batch number is looked up; otherwise its row number counted
    // from 1.
    return runs.run_of(runs.key() == RunKey::Batch ? rows.batch[r] : static_cast<std::int64_t>(r) + 1);
}

// Sets the row and the reason and returns false in every case, so that a caller can return its
// result directly.
bool no_run(std::size_t r, const RowBeams& rows, const RunAxisTable& runs, std::int64_t& no_run_row, std::string& why) {
    no_run_row = static_cast<std::int64_t>(r) + 1;
    why = "row " + std::to_string(no_run_row) + " (batch " + std::to_string(rows.batch[r]) +
          ") belongs to no run of the per-run axes" + (runs.key() == RunKey::Batch ? "" : " (by record)");
    return false;
}

// The histogram of the correction: ln(T_ref / T) in bins of 1 / kCorrectionBinsPerUnit
// up to 16, the last bin everything beyond, as CORRECT_ABSORPTION keeps it.
constexpr std::size_t kBins = 16 * kCorrectionBinsPerUnit + 1;
std::size_t bin_of(double correction) {
    // A correction of 1 or less falls in bin 0, as its logarithm is not positive. The clamp comes
    // before the cast, because a negative double has no valid conversion to an unsigned index.
    const double x = std::log(correction) * double{kCorrectionBinsPerUnit};
    return x < static_cast<double>(kBins - 1) ? static_cast<std::size_t>(std::max(0.0, x)) : kBins - 1;
}

void put_number(std::string& out, double v) {
    char buf[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // That never exceeds the 32 characters here, so the error code needs no test.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void report_row(std::string& o, const Miller& h, const Vec3r& axis, const MeasuredBeams& b, double t) {
    constexpr double kDeg = 180.0 / std::numbers::pi;
    // The beams are divided by their lengths but the axis is not, so the axis must be a unit
    // vector.
    const double c0 = dot(b.s0, axis) / std::sqrt(dot(b.s0, b.s0));
    const double c1 = dot(b.s1, axis) / std::sqrt(dot(b.s1, b.s1));
    for (std::size_t i = 0; i < 3; ++i) {
        o += std::to_string(h[i]);
        o += '\t';
    }
    // Rounding can carry a cosine just past 1, where acos would give NaN; the clamp keeps the
    // angle at 0 or 180 degrees.
    put_number(o, std::acos(std::clamp(c0, -1.0, 1.0)) * kDeg);
    o += '\t';
    put_number(o, std::acos(std::clamp(c1, -1.0, 1.0)) * kDeg);
    o += '\t';
    put_number(o, t);
    o += "\r\n";
}

// The anvils' two deviations at the end of the report's last row (before its CR LF).
void dip_columns(std::string& o, const RecordDips& d) {
    // Works only straight after report_row, whose closing CR LF these two characters are.
    o.resize(o.size() - 2);
    for (const std::optional<double>& v : {d.source, d.detector}) {
        // The tab is written even without a deviation, so the source and detector columns keep
        // their places.
        o += '\t';
        if (v) put_number(o, *v);
    }
    o += "\r\n";
}

// The smallest, median and largest of the kept corrections.
void summarise(const std::vector<double>& factor, CorrectResult& r) {
    std::vector<double> kept;
    for (const double c : factor)
        if (c > 0.0) kept.push_back(c);
    r.written = static_cast<std::int64_t>(kept.size());
    // Set before the return for an empty list, so the histogram has its full number of bins, all
    // zero, when no row is kept.
    r.histogram.assign(kBins, 0);
    for (const double c : kept) ++r.histogram[bin_of(c)];
    if (kept.empty()) return;
    const auto [lo, hi] = std::minmax_element(kept.begin(), kept.end());
    // Both values are read before nth_element reorders the list under these iterators.
    r.smallest = *lo;
    r.largest = *hi;
    const std::size_t mid = kept.size() / 2;
    // A full sort is not needed: nth_element puts the upper middle value in place with nothing
    // larger before it. For 1, 2, 3, 4 mid is 2 and upper is 3; the largest value before it is 2,
    // so the median is 2.5.
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(mid), kept.end());
    const double upper = kept[mid];
    if (kept.size() % 2 == 1) {
        r.median = upper;
    } else {
        const double lower = *std::max_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(mid));
        r.median = 0.5 * (lower + upper);
    }
}

}  // namespace

// The rows are decided one by one: run, cell, then dips. The result is reset on entry, so one
// object can serve several calls. The indices are not part of the input, so a row is decided by
// its beams alone.
bool beam_rows(const BeamLimits& limits, const RowBeams& rows, const RunAxisTable* runs, BeamRowsResult& out,
               std::string& why, const RowDips* dips) {
    const bool tested = dips != nullptr && dips->dips;
    out = BeamRowsResult{};
    // Indexed by run number, so the copies must stay in the order of the runs' axes.
    std::vector<BeamLimits> run_limits;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            run_limits.push_back(limits);
            run_limits.back().axis = runs->axis(i);
        }
    const std::size_t n = rows.beams.size();
    out.kept.assign(n, 0);
    for (std::size_t r = 0; r < n; ++r) {
        const BeamLimits* l = &limits;
        const DipLimits* d = tested ? &*dips->dips : nullptr;
        if (runs != nullptr) {
            const int run = run_of_row(*runs, rows, r);
            if (run < 0) {
                // Decisions already made for earlier rows are withdrawn, so a failed call keeps no
                // row. The dropped counts of those rows stay, and the input and output counts are
                // not filled in.
                out.kept.assign(n, 0);
                return no_run(r, rows, *runs, out.no_run_row, why);
            }
            l = &run_limits[static_cast<std::size_t>(run)];
            if (d != nullptr) d = &dips->per_run[static_cast<std::size_t>(run)];
        }
        switch (beam_fate(*l, rows.beams[r])) {
        case BeamFate::SourceSide: ++out.dropped.source; break;
        case BeamFate::DetectorSide: ++out.dropped.detector; break;
        case BeamFate::Gasket: ++out.dropped.gasket; break;
        case BeamFate::Kept: out.kept[r] = 1; break;
        }
        // The dips are tested only on rows the cell let through, so a blocked row has a single
        // reason.
        if (out.kept[r] == 0 || d == nullptr) continue;
        const DipFate f = record_dips(*d, rows.beams[r], false).fate;
        if (f == DipFate::Source) ++out.dropped.dipped_source;
        if (f == DipFate::Detector) ++out.dropped.dipped_detector;
        // With keep set the dip is counted but the row stays.
        if (f != DipFate::None && !dips->keep) out.kept[r] = 0;
    }
    out.counts.IREFIN = static_cast<std::int64_t>(n);
    out.counts.IREFOUT = std::count(out.kept.begin(), out.kept.end(), std::uint8_t{1});
    return true;
}

// Gives each row a factor, with 0 marking a row left out, and derives the summary from those
// factors at the end. The indices are read only for the report, and must then be as many as the
// beams.
bool row_corrections(const AbsorptionModel& model, const std::vector<Miller>& indices, const RowBeams& rows,
                     const RunAxisTable* runs, bool report, RowCorrections& out, std::string& why,
                     const RowDips* dips) {
    out = RowCorrections{};
    const bool tested = dips != nullptr && dips->dips;
    std::vector<AbsorptionModel> run_models;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            run_models.push_back(model);
            run_models.back().axis = runs->axis(i);
        }
    // One reference for all runs, from the shared model, so that corrections from different runs
    // are on the same scale.
    const double t_ref = reference_transmission(model);
    const std::size_t n = rows.beams.size();
    out.factor.assign(n, 0.0);
    CorrectResult& r = out.result;
    // Set before the loop, so it holds the full number of rows even when a row without a run ends
    // the call early.
    r.records = static_cast<std::int64_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const AbsorptionModel* m = &model;
        const DipLimits* d = tested ? &*dips->dips : nullptr;
        if (runs != nullptr) {
            const int run = run_of_row(*runs, rows, i);
            if (run < 0) {
                // Clears the factors and report lines of the rows before this one, so a failed
                // call leaves no partial correction behind.
                out.factor.assign(n, 0.0);
                out.report.clear();
                return no_run(i, rows, *runs, out.no_run_row, why);
            }
            m = &run_models[static_cast<std::size_t>(run)];
            if (d != nullptr) d = &dips->per_run[static_cast<std::size_t>(run)];
        }
        const MeasuredBeams& b = rows.beams[i];
        const Transmission tr = transmission(*m, b.s0, b.s1);
        // From here on c carries the row's state: it stays 0 when the cell blocks the row, and
        // each later test that rejects the row sets it back to 0.
        double c = 0.0;
        switch (tr.fate) {
        case BeamFate::SourceSide: ++r.dropped.source; break;
        case BeamFate::DetectorSide: ++r.dropped.detector; break;
        case BeamFate::Gasket: ++r.dropped.gasket; break;
        case BeamFate::Kept: c = t_ref / tr.T; break;
        }
        // Dips are tested before the limit, so a row left out for a dip is not counted as blocked
        // as well. One kept despite its dip can still be blocked below.
        if (c > 0.0 && d != nullptr) {
            const DipFate f = record_dips(*d, b, false).fate;
            if (f == DipFate::Source) ++r.dropped.dipped_source;
            if (f == DipFate::Detector) ++r.dropped.dipped_detector;
            if (f != DipFate::None && !dips->keep) c = 0.0;
        }
        if (c > 0.0 && !(c <= model.max_correction)) {
            ++r.blocked;
            c = 0.0;
        }
        out.factor[i] = c;
        if (report) {
            // The transmission is worked back from the factor, so a row left out for any reason
            // shows 0. With T_ref 0.8 and a factor of 1.6 the report gives 0.5.
            report_row(out.report, indices[i], m->axis, b, c > 0.0 ? t_ref / c : 0.0);
            // Done for every row, also one the cell blocked, so that all lines of the report have
            // the same number of columns.
            if (d != nullptr) dip_columns(out.report, record_dips(*d, b));
        }
    }
    // Must follow the loop, since the written count, median and histogram come from the final
    // factors.
    summarise(out.factor, r);
    return true;
}

}  // namespace zen
