// prepare_run, run_prepared and run_records: the set-up of a run from its parameters,
// the choice of pass for a file, and the words for its end.
#include "run/run.hpp"

#include <cmath>
#include <numbers>

#include "editing/fields.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/records.hpp"

namespace zen {

GeneratedEstimate estimate_generated(const RunState& st) {
    GeneratedEstimate e;
    const double side = 2.0 * st.DUMMY.HMAX + 1.0;
    e.cube = side * side * side;
    // det G = V^2, in double from the stored single-precision tensor.
    const auto& g = st.CELL.G;
    const auto wide = [&](std::size_t i) { return static_cast<double>(g[i]); };
    const double g11 = wide(0), g21 = wide(1), g31 = wide(2), g22 = wide(4), g32 = wide(5), g33 = wide(8);
    const double det = g11 * (g22 * g33 - g32 * g32) - g21 * (g21 * g33 - g32 * g31) + g31 * (g21 * g32 - g22 * g31);
    const double V = det > 0.0 ? std::sqrt(det) : 0.0;
    const double pi = std::numbers::pi;
    // Two openings: their mean (theta reaches half their sum); one opening: Psi max.
    const double opening = 0.5 * (static_cast<double>(source_opening(st)) + static_cast<double>(detector_opening(st)));
    const double psi = std::min(opening, 180.0) * pi / 180.0;
    const double lambda = static_cast<double>(st.PARAMS.WAVE);
    const double theta_max = std::min(psi, pi / 2.0);
    const double r = 2.0 * std::sin(theta_max) / lambda;
    e.inside = V * 4.0 / 3.0 * pi * r * r * r;
    // N = V 4 pi (2/lambda)^3 * integral over theta of sin^2 cos * fraction, with the
    // fraction sin(psi - theta) capped at 1 (the whole shell) where psi - theta > 90.
    constexpr int kSteps = 512;  // Simpson's rule; the integrand is smooth
    const double h = theta_max / kSteps;
    double sum = 0.0;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = h * i;
        const double f = std::sin(std::min(psi - t, pi / 2.0));
        const double y = std::sin(t) * std::sin(t) * std::cos(t) * std::max(f, 0.0);
        sum += (i == 0 || i == kSteps ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0)) * y;
    }
    const double k = 2.0 / lambda;
    e.accessible = V * 4.0 * pi * k * k * k * (sum * h / 3.0);
    ReflectionRecord rec;
    set_generated(rec, Miller{1, 1, 1});
    std::string line;
    const std::size_t record = format_reflection(line, st.FILES.IOUTTYPE, rec) ? line.size() + 2 : 0;
    e.bytes = e.accessible * static_cast<double>(record);
    return e;
}

std::optional<std::uint64_t> generated_does_not_fit(const GeneratedEstimate& e, const OutputFile& output) {
    const auto free = output.free_bytes();
    if (free && e.bytes > static_cast<double>(*free)) return free;
    return std::nullopt;
}

RunResult prepare_run(RunState& st) {
    RunResult r;
    st.FLAGS.IRUNERR = 0;
    if (METRIC_TENSOR(st, r.determinant) != 0) {
        st.FLAGS.IRUNERR = 1;
        r.outcome = RunOutcome::SingularCell;
        return r;
    }
    if (st.FILES.INSTATE == -1) {
        r.generate = SET_GENERATE_DATA(st);
        if (r.generate != GenerateStatus::Ok) {
            st.FLAGS.IRUNERR = 1;
            r.outcome = RunOutcome::GenerateRefused;
        }
    }
    return r;
}

RunResult run_prepared(RunState& st, Units& units, StatusLine& status, const PassOptions& options) {
    RunResult r;
    auto& f = st.FILES;
    // Each run reads its input from the first record and writes its output from the
    // start of the file, whatever an earlier failed run left behind.
    if (f.INSTATE == 1) units[f.INUNIT].rewind();
    units[f.IOUTUNIT].empty();
    st.FLAGS.IRUNERR = 0;
    r.counts = RESTRICT_DATA(st, units, status, options);
    if (st.FLAGS.IRUNERR != 0) r.outcome = RunOutcome::PassFailed;
    return r;
}

namespace {

void run_twin(RecordsRun& r, RunState& st, Units& units, StatusLine& status, const TwinOptions& options) {
    r.reading = Reading::Twin;
    units[st.FILES.INUNIT].rewind();
    units[st.FILES.IOUTUNIT].empty();
    st.FLAGS.IRUNERR = 0;
    r.twin = RESTRICT_TWIN(st, units, status, options);
    r.result.counts = r.twin.counts;
    if (!r.twin.fault.empty()) {
        r.fault = r.twin.fault;
        r.fault_line = r.twin.fault_line;
        r.result.outcome = RunOutcome::PassFailed;
        return;
    }
    r.result.outcome = st.FLAGS.IRUNERR != 0 ? RunOutcome::PassFailed : RunOutcome::Completed;
}

std::string structure_why(const ShelxStructure& s) {
    if (s.twin)
        return "its batch numbers (columns 29-32) form groups of distinct domains, " + std::to_string(s.negatives) +
               " of " + std::to_string(s.records) + " records with a negative one";
    return std::to_string(s.negatives) + " of " + std::to_string(s.records) +
           " records carry a negative batch number, but record " + std::to_string(s.ruled_out_line) +
           " rules out a twin file: " + s.ruled_out + "; give --hklf 5 to read it as one";
}

// Decides from the structure and runs the pass that fits it.
void run_by_structure(RecordsRun& r, RunState& st, Units& units, StatusLine& status, const RecordsOptions& o) {
    r.structure = read_shelx_structure(units[st.FILES.INUNIT]);
    if (r.structure.twin) {
        r.why = structure_why(r.structure);
        run_twin(r, st, units, status, o.twin);
        return;
    }
    if (r.structure.negatives > 0) {
        r.reading = Reading::PlainBatches;
        r.why = structure_why(r.structure);
    }
    r.result = run_prepared(st, units, status, o.pass);
}

RecordsRun run_records_once(RunState& st, Units& units, StatusLine& status, const RecordsOptions& options) {
    RecordsRun r;
    RecordFile& in = units[st.FILES.INUNIT];
    const bool shelx = st.FILES.INSTATE == 1 && st.FILES.INTYPE == kTypeFSquared;
    if (!shelx || options.hklf == 4) {
        r.result = run_prepared(st, units, status, options.pass);
        return r;
    }
    if (!in.is_regular() && spool_fsquared(in) != kReadOk) {
        r.fault = "cannot copy the input stream to a temporary file (TMPDIR, or /tmp)";
        r.result.outcome = RunOutcome::PassFailed;
        return r;
    }
    if (options.hklf == 5) {
        r.why = options.hklf_given.empty() ? std::string("--hklf 5") : options.hklf_given;
        run_twin(r, st, units, status, options.twin);
        return r;
    }
    if (options.into_stream) {
        run_by_structure(r, st, units, status, options);
        return r;
    }
    PassOptions watching = options.pass;
    watching.stop_at_negative_batch = true;
    r.result = run_prepared(st, units, status, watching);
    if (r.result.counts.negative_batch) run_by_structure(r, st, units, status, options);
    return r;
}

// A spare handle for the first run of a scaled run into a stream.
constexpr int kFirstRunUnit = 4;

// The records of `from` written to `to` as they stand (CR LF ends): 0 or positive.
int copy_records(RecordFile& from, RecordFile& to) {
    if (from.rewind() != kReadOk) return kWriteFailed;
    std::string_view record;
    int s = 0;
    while ((s = from.next_record(record)) == kReadOk)
        if (to.write_record(record) != kReadOk) return kWriteFailed;
    return s == kReadEnd ? to.flush() : s;
}

}  // namespace

RecordsRun run_records(RunState& st, Units& units, StatusLine& status, const RecordsOptions& options) {
    // Into a stream, which cannot be taken back, the run that finds the scale writes
    // into a temporary file; its records are the output when they need none.
    // A generated set has no values to scale.
    const bool scaling = options.scale_to_fit && st.FILES.INSTATE == 1;
    const bool spare = scaling && options.into_stream;
    const int output_unit = st.FILES.IOUTUNIT;
    if (spare) {
        if (units[kFirstRunUnit].open_temporary() != kReadOk) {
            RecordsRun refused;
            refused.fault = "cannot write a temporary file (TMPDIR, or /tmp) for the run that finds the scale";
            refused.result.outcome = RunOutcome::PassFailed;
            return refused;
        }
        st.FILES.IOUTUNIT = kFirstRunUnit;
    }
    RecordsRun r = run_records_once(st, units, status, options);
    st.FILES.IOUTUNIT = output_unit;
    const PassCounts& c = r.result.counts;
    if (!scaling || !r.fault.empty() || r.result.outcome != RunOutcome::Completed || c.too_large == 0 ||
        c.scale_needed <= 0) {
        if (spare && r.fault.empty() && r.result.outcome == RunOutcome::Completed &&
            copy_records(units[kFirstRunUnit], units[output_unit]) != kReadOk) {
            st.FLAGS.IRUNERR = 1;
            r.result.outcome = RunOutcome::PassFailed;
            r.result.counts.write_failed = true;
        }
        if (spare) units[kFirstRunUnit].close();
        return r;
    }
    if (spare) units[kFirstRunUnit].close();
    // The same reading again (its decision is the file's, whatever the scale), every
    // value divided by the power that the largest needs.
    const int scale = c.scale_needed;
    RecordsOptions again = options;
    again.pass.scale_exponent = scale;
    again.twin.scale_exponent = scale;
    if (r.reading == Reading::Twin && again.hklf == 0) {
        again.hklf = 5;
        again.hklf_given = r.why;
    } else if (r.reading != Reading::Twin) {
        again.hklf = 4;
    }
    const RecordsRun first = r;
    r = run_records_once(st, units, status, again);
    r.scale_exponent = scale;
    // What the first run found of the file's reading stays what is said of it (the
    // second was told the reading).
    r.reading = first.reading;
    r.why = first.why;
    r.structure = first.structure;
    return r;
}

std::string reading_note(const RecordsRun& r) {
    switch (r.reading) {
    case Reading::Records: return "";
    case Reading::PlainBatches: return "read record by record (HKLF 4): " + r.why;
    case Reading::Twin: return "read as a twin file (HKLF 5): " + r.why;
    }
    return "";
}

RunResult run(RunState& st, Units& units, StatusLine& status) {
    const RunResult prepared = prepare_run(st);
    if (prepared.outcome != RunOutcome::Completed) return prepared;
    return run_prepared(st, units, status);
}

std::string singular_cell_line1(float det) {
    std::string line = "   Determinant of Metric tensor = ";
    write_real(line, det, 10, 4);
    return line;
}

int type_from_name(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find(".hkl") != std::string_view::npos ? kTypeFSquared : kTypeFList;
}

}  // namespace zen
