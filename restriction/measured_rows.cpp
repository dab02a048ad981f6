// Rows decided by their measured beams and their absorption corrections, with the
// summary the correction pass reports.
#include "restriction/measured_rows.hpp"

#include <algorithm>
#include <cmath>

namespace zen {

namespace {

bool is_zero(const Miller& h) { return h[0] == 0 && h[1] == 0 && h[2] == 0; }

// The run of row i (from 0), or -1 with the fault set.
int run_of_row(const RunAxisTable& runs, std::size_t i, const Miller& h, BeamFault& fault,
               std::optional<std::int64_t>& number) {
    const std::int64_t row = static_cast<std::int64_t>(i) + 1;
    const int run = runs.run_of_record(row, {});
    if (run < 0) {
        fault = {BeamFault::Kind::NoRunAxis, row, h, {}};
        number = runs.key() == RunKey::Record ? std::optional<std::int64_t>(row) : std::nullopt;
    }
    return run;
}

}  // namespace

BeamRows beam_rows(const BeamLimits& limits, const std::vector<Miller>& indices,
                   const std::vector<MeasuredBeams>& beams, const RunAxisTable* runs) {
    BeamRows r;
    r.kept.assign(beams.size(), 0);
    std::vector<BeamLimits> per_run;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            per_run.push_back(limits);
            per_run.back().axis = runs->axis(i);
        }
    for (std::size_t i = 0; i < beams.size(); ++i) {
        const BeamLimits* l = &limits;
        if (runs != nullptr) {
            const int run = run_of_row(*runs, i, indices[i], r.fault, r.run_number);
            if (run < 0) return r;
            l = &per_run[static_cast<std::size_t>(run)];
        }
        switch (beam_fate(*l, beams[i])) {
        case BeamFate::SourceSide: ++r.dropped.source; break;
        case BeamFate::DetectorSide: ++r.dropped.detector; break;
        case BeamFate::Gasket: ++r.dropped.gasket; break;
        case BeamFate::Kept: r.kept[i] = is_zero(indices[i]) ? 0 : 1; break;
        }
    }
    r.counts.IREFIN = static_cast<std::int64_t>(beams.size());
    r.counts.IREFOUT = std::count(r.kept.begin(), r.kept.end(), std::uint8_t{1});
    return r;
}

std::vector<double> row_corrections(const AbsorptionModel& model, const std::vector<Miller>& indices,
                                    const std::vector<MeasuredBeams>& beams, CorrectResult& result,
                                    const RunAxisTable* runs) {
    std::vector<double> c(beams.size(), 0.0);
    std::vector<AbsorptionModel> per_run;
    if (runs != nullptr)
        for (std::size_t i = 0; i < runs->size(); ++i) {
            per_run.push_back(model);
            per_run.back().axis = runs->axis(i);
        }
    const double t_ref = reference_transmission(model);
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
        switch (t.fate) {
        case BeamFate::SourceSide: ++result.dropped.source; continue;
        case BeamFate::DetectorSide: ++result.dropped.detector; continue;
        case BeamFate::Gasket: ++result.dropped.gasket; continue;
        case BeamFate::Kept: break;
        }
        const double f = t_ref / t.T;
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
            ++result.histogram[x < static_cast<double>(kBins - 1) ? static_cast<std::size_t>(std::max(0.0, x))
                                                                  : kBins - 1];
        }
    result.written = static_cast<std::int64_t>(written.size());
    if (written.empty()) return;
    std::sort(written.begin(), written.end());
    const std::size_t n = written.size();
    result.smallest = written.front();
    result.largest = written.back();
    result.median = 0.5 * (written[(n - 1) / 2] + written[n / 2]);
}

}  // namespace zen
