#include "run/run.hpp"

#include "editing/fields.hpp"
#include "geometry/metric.hpp"

namespace zen {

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

RunResult run_prepared(RunState& st, Units& units, StatusLine& status) {
    RunResult r;
    auto& f = st.FILES;
    // Each run reads its input from the first record and writes its output from the
    // start of the file, whatever an earlier failed run left behind.
    if (f.INSTATE == 1) units[f.INUNIT].rewind();
    units[f.IOUTUNIT].empty();
    st.FLAGS.IRUNERR = 0;
    r.counts = RESTRICT_DATA(st, units, status);
    if (st.FLAGS.IRUNERR != 0) r.outcome = RunOutcome::PassFailed;
    return r;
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
