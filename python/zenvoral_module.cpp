// The Python module: the core's accessibility test, restriction and generation, and
// the planning results, with the batch command's numbers, files and JSON keys.
//
// Numbers arrive as Python floats (doubles). The batch command reads the decimal text
// a user typed straight into single precision; rounding the double to float instead
// could differ from that in the last place for a decimal near a halfway point. So each
// value goes through its shortest decimal (Python's repr, which reads back to the same
// double) and is read from that text, correctly rounded, as the command reads it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cell/cell_description.hpp"
#include "editing/layout.hpp"
#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "formats/cell_description_file.hpp"
#include "geometry/metric.hpp"
#include "planning/completeness.hpp"
#include "planning/directions.hpp"
#include "planning/engine.hpp"
#include "planning/error.hpp"
#include "planning/map.hpp"
#include "planning/ranking.hpp"
#include "planning/report.hpp"
#include "planning/request.hpp"
#include "planning/sphere.hpp"
#include "restriction/access.hpp"
#include "restriction/parameters.hpp"
#include "restriction/status_line.hpp"
#include "run/run.hpp"
#include "state/version.hpp"

namespace py = pybind11;

namespace zen {
namespace {

// A value as the batch command would read its shortest decimal text.
float single(py::handle value, const char* name) {
    double d = 0.0;
    try {
        d = py::cast<double>(value);
    } catch (const py::cast_error&) {
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    }
    if (!std::isfinite(d))
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    const std::string text = py::str(py::repr(py::float_(d)));
    float f = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    if (r.ec != std::errc() || !std::isfinite(f))
        throw py::value_error(std::string("invalid value for ") + name + ": " + text +
                              " does not fit single precision");
    return f;
}

std::array<float, 3> triple(py::handle v, const char* name) {
    const auto seq = py::cast<py::sequence>(v);
    if (seq.size() != 3) throw py::value_error(std::string(name) + " takes three numbers");
    return {single(seq[0], name), single(seq[1], name), single(seq[2], name)};
}

// The parameters every function shares, as keyword arguments.
struct Parameters {
    std::array<float, 6> cell{};
    float wave = 0.0f;
    float psimax = 40.0f;
    float psimax_source = std::numeric_limits<float>::quiet_NaN();
    float psimax_detector = std::numeric_limits<float>::quiet_NaN();
    bool reciprocal = false;
    std::array<float, 3> axis{0.0f, 0.0f, 1.0f};
};

// The cell's description file (dac=PATH, the batch command's --dac): its seats'
// openings where no keyword gives them. As there, an opening is, from the strongest:
// the side's own keyword, psimax, the file's key, then the default 40; a file that
// cannot be read or has an error raises with its "FILE:LINE: reason".
void take_description(Parameters& p, py::handle dac, py::handle psimax, py::handle psimax_source,
                      py::handle psimax_detector) {
    const std::string path = py::str(py::module_::import("os").attr("fspath")(dac));
    CellDescription d;
    std::string why;
    if (!read_cell_description(path, d, why)) throw py::value_error(why);
    if (psimax.is_none()) {
        if (psimax_source.is_none() && d.source.psimax) p.psimax_source = *d.source.psimax;
        if (psimax_detector.is_none() && d.detector.psimax) p.psimax_detector = *d.detector.psimax;
    }
}

// Both seats alike, however they were given: the one-opening run, its bytes and its
// reports those of psimax alone (as the batch command takes them).
void collapse_equal_sides(Parameters& p) {
    const float source = std::isnan(p.psimax_source) ? p.psimax : p.psimax_source;
    const float detector = std::isnan(p.psimax_detector) ? p.psimax : p.psimax_detector;
    if (source == detector) {
        p.psimax = source;
        p.psimax_source = p.psimax_detector = std::numeric_limits<float>::quiet_NaN();
    }
}

// psimax None: not given (the description's openings, else 40).
Parameters parameters(py::handle cell, py::handle wavelength, py::handle psimax, py::handle axis_uvw,
                      py::handle axis_hkl, py::handle psimax_source, py::handle psimax_detector, bool need_axis,
                      py::handle dac) {
    Parameters p;
    const auto seq = py::cast<py::sequence>(cell);
    if (seq.size() != 6) throw py::value_error("cell takes six numbers: a, b, c, alpha, beta, gamma");
    const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < 6; ++i) p.cell[i] = single(seq[i], names[i]);
    p.wave = single(wavelength, "wavelength");
    if (!psimax.is_none()) p.psimax = single(psimax, "psimax");
    if (!psimax_source.is_none()) p.psimax_source = single(psimax_source, "psimax_source");
    if (!psimax_detector.is_none()) p.psimax_detector = single(psimax_detector, "psimax_detector");
    if (!axis_uvw.is_none() && !axis_hkl.is_none()) throw py::value_error("give one axis: axis_uvw or axis_hkl");
    if (axis_uvw.is_none() && axis_hkl.is_none()) {
        if (need_axis) throw py::value_error("an axis is needed: axis_uvw=(u, v, w) or axis_hkl=(h, k, l)");
    } else {
        p.reciprocal = axis_uvw.is_none();
        p.axis = triple(p.reciprocal ? axis_hkl : axis_uvw, p.reciprocal ? "axis_hkl" : "axis_uvw");
    }
    if (!dac.is_none()) take_description(p, dac, psimax, psimax_source, psimax_detector);
    collapse_equal_sides(p);
    return p;
}

const char* parameter_name(Parameter w) {
    switch (w) {
    case Parameter::Wave: return "wavelength";
    case Parameter::PsiMax: return "psimax";
    case Parameter::PsiMaxSource: return "psimax_source";
    case Parameter::PsiMaxDetector: return "psimax_detector";
    case Parameter::CellA:
    case Parameter::CellB:
    case Parameter::CellC:
    case Parameter::CellAlpha:
    case Parameter::CellBeta:
    case Parameter::CellGamma:
    case Parameter::CellAngles:
    case Parameter::CellEdges: return "cell";
    default: return "axis";
    }
}

// The run state of the parameters, checked as the batch command checks them; the
// metric tensors formed (a singular cell is refused in the command's words).
RunState checked_state(const Parameters& p) {
    RunState st;
    st.CELL.CELL = p.cell;
    st.PARAMS.WAVE = p.wave;
    st.PARAMS.PSIMAX = p.psimax;
    st.SIDES.PSIMAX_SOURCE = p.psimax_source;
    st.SIDES.PSIMAX_DETECTOR = p.psimax_detector;
    st.PARAMS.UVW = p.axis;
    st.FLAGS.IHKL = p.reciprocal ? 1 : 0;
    if (const ParameterFault f = check_parameters(st); f.which != Parameter::None)
        throw py::value_error(std::string("invalid value for ") + parameter_name(f.which) + ": " + f.why);
    float det = 0.0f;
    if (METRIC_TENSOR(st, det) != 0) throw py::value_error(singular_cell_line1(det) + " (singular cell)");
    return st;
}

constexpr const char* kIndicesShape = "indices must be an (N, 3) integer array";

std::string index_text(double v) { return py::str(py::repr(py::float_(v))); }

// The indices of an (N, 3) array, each within what a reflection file's columns hold.
// An integer (or boolean) array is taken as it is; a float array only where every
// value is an integer (a fractional index names no reflection, and rounding it would
// test another one): the first row that holds another value is refused by number.
std::vector<Miller> miller_indices(const py::array& indices) {
    if (indices.ndim() != 2 || indices.shape(1) != 3) throw py::value_error(kIndicesShape);
    const auto n = static_cast<std::size_t>(indices.shape(0));
    std::vector<Miller> h(n);
    const auto check = [](auto v) {
        if (v < -999 || v > 9999) throw py::value_error("an index outside what a reflection file can hold");
        return static_cast<int>(v);
    };
    const char kind = indices.dtype().kind();
    if (kind == 'f') {
        const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(indices);
        if (!values) throw py::error_already_set();
        auto in = values.unchecked<2>();
        for (std::size_t i = 0; i < n; ++i) {
            const auto row = static_cast<py::ssize_t>(i);
            for (py::ssize_t j = 0; j < 3; ++j)
                if (!std::isfinite(in(row, j)) || in(row, j) != std::nearbyint(in(row, j)))
                    throw py::value_error("indices[" + std::to_string(i) + "] = (" + index_text(in(row, 0)) + ", " +
                                          index_text(in(row, 1)) + ", " + index_text(in(row, 2)) +
                                          "): Miller indices must be integers");
            for (std::size_t j = 0; j < 3; ++j) h[i][j] = check(in(row, static_cast<py::ssize_t>(j)));
        }
        return h;
    }
    if (kind != 'i' && kind != 'u' && kind != 'b') throw py::value_error(kIndicesShape);
    const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(indices);
    if (!values) throw py::error_already_set();
    auto in = values.unchecked<2>();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            // An unsigned value beyond the signed range reads as negative: refused all the same.
            if (kind == 'u' && indices.itemsize() == 8 &&
                in(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)) < 0)
                throw py::value_error("an index outside what a reflection file can hold");
            h[i][j] = check(in(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)));
        }
    return h;
}

py::array_t<bool> accessible(py::handle index_values, py::handle cell, py::handle wavelength, py::handle psimax,
                             py::handle axis_uvw, py::handle axis_hkl, py::handle psimax_source,
                             py::handle psimax_detector, py::handle dac) {
    // psimax has no default here: None only with a description file.
    if (psimax.is_none() && dac.is_none()) single(psimax, "psimax");
    const Parameters p =
        parameters(cell, wavelength, psimax, axis_uvw, axis_hkl, psimax_source, psimax_detector, true, dac);
    const RunState st = checked_state(p);
    // A list of rows becomes an array as numpy makes it (integers, or floats when one is).
    const py::array indices = py::module_::import("numpy").attr("asarray")(index_values);
    const std::vector<Miller> h = miller_indices(indices);
    const std::size_t n = h.size();
    py::array_t<bool> out(static_cast<py::ssize_t>(n));
    bool* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        const AccessTest test(st);
        for (std::size_t i = 0; i < n; i += AccessTest::kBlock) {
            const int m = static_cast<int>(std::min<std::size_t>(AccessTest::kBlock, n - i));
            bool block[AccessTest::kBlock];
            test.accessible_block(h.data() + i, m, block);
            for (int j = 0; j < m; ++j) {
                const Miller& x = h[i + static_cast<std::size_t>(j)];
                // 0 0 0 ends a file and is never tested there; it is no reflection.
                o[i + static_cast<std::size_t>(j)] = block[j] && (x[0] != 0 || x[1] != 0 || x[2] != 0);
            }
        }
    }
    return out;
}

// The pass's messages go nowhere but the last, which the result carries; a progress
// callback, when given, is called with the records taken so far (GIL held only then).
//
// The pass runs without the GIL. When it asks whether to stop, at most every
// kSignalInterval of wall time the GIL is taken and Python's pending signals are
// handled (PyErr_CheckSignals: Ctrl-C raises KeyboardInterrupt there). An exception
// from that or from the progress callback is kept, the pass stops, and the caller
// discards the output and raises it.
class ModuleStatus : public StatusLine {
public:
    static constexpr std::chrono::milliseconds kSignalInterval{50};

    explicit ModuleStatus(py::object progress) : progress_(std::move(progress)) {}
    void WLINE(std::string_view m) override { last_ = std::string(m); }
    void PROCESS_INDICATOR(int n) override {
        if (progress_.is_none() || (n & 0xffff) != 0 || error_) return;
        py::gil_scoped_acquire gil;
        try {
            progress_(n);
        } catch (py::error_already_set& e) {
            error_.emplace(std::move(e));
        }
    }
    bool stop_requested() override {
        if (error_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_check_ < kSignalInterval) return false;
        last_check_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) error_.emplace();
        return error_.has_value();
    }
    // The Python exception that stopped the pass, raised (with the GIL held).
    [[noreturn]] void raise() {
        py::error_already_set e = std::move(*error_);
        error_.reset();
        throw e;
    }
    bool failed() const { return error_.has_value(); }
    std::string last_;

private:
    py::object progress_;
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> error_;
};

int layout_of(const std::string& type, const std::string& path) {
    if (type.empty()) return type_from_name(path);
    if (type == "hkl") return kTypeFSquared;
    if (type == "abs") return kTypeFList;
    throw py::value_error("invalid layout \"" + type + "\": abs or hkl");
}

py::dict run_to_file(RunState st, const std::string& input, const std::string& output, const std::string& in_type,
                     const std::string& out_type, py::object progress, bool scale_to_fit = false) {
    // SIGTERM and SIGHUP left at their default end Python where it stands: while the
    // output's temporary file exists they remove it first. Made before the output
    // so that it outlives it.
    const TemporariesRemovedOnSignals cleanup;
    Units units;
    std::vector<FileId> keep;
    if (!input.empty()) {
        st.FILES.INTYPE = layout_of(in_type, input);
        if (units[st.FILES.INUNIT].open(input, OpenMode::Existing) != kReadOk)
            throw py::value_error("cannot open input file " + input);
        if (const auto id = units[st.FILES.INUNIT].id()) keep.push_back(*id);
        st.FILES.INSTATE = 1;
    } else {
        st.FILES.INTYPE = kTypeGenerated;
        st.FILES.INSTATE = -1;
    }
    st.FILES.IOUTTYPE = layout_of(out_type, output);
    OutputFile out;
    switch (out.open(output, units[st.FILES.IOUTUNIT], keep, false)) {
    case OutputStatus::Ok: break;
    case OutputStatus::Protected: throw py::value_error("output file " + output + " reaches the input file");
    case OutputStatus::NoReader: throw py::value_error("output " + output + " is a pipe without a reader");
    case OutputStatus::CannotCreate: throw py::value_error("cannot create output file " + output);
    }
    st.FILES.IOUTSTATE = 1;
    ModuleStatus status(std::move(progress));
    RunResult r = prepare_run(st);
    if (r.outcome == RunOutcome::Completed && st.FILES.INSTATE == -1 &&
        generated_does_not_fit(estimate_generated(st), out)) {
        out.discard(units[st.FILES.IOUTUNIT]);
        throw py::value_error("the generated set would not fit the free space of " + output + "'s file system");
    }
    // The records by the one reading the batch command uses: a twin file's groups whole.
    RecordsRun records;
    if (r.outcome == RunOutcome::Completed) {
        py::gil_scoped_release release;
        RecordsOptions o;
        o.into_stream = out.is_stream();
        o.scale_to_fit = scale_to_fit;
        records = run_records(st, units, status, o);
        r = records.result;
    }
    if (status.failed()) {
        // Stopped by a signal (KeyboardInterrupt) or by the progress callback's exception.
        out.discard(units[st.FILES.IOUTUNIT]);
        status.raise();
    }
    if (!records.fault.empty()) {
        out.discard(units[st.FILES.IOUTUNIT]);
        throw py::value_error(input + (records.fault_line > 0 ? ":" + std::to_string(records.fault_line) : "") + ": " +
                              records.fault);
    }
    switch (r.outcome) {
    case RunOutcome::SingularCell:
        out.discard(units[st.FILES.IOUTUNIT]);
        throw py::value_error(singular_cell_line1(r.determinant) + " (singular cell)");
    case RunOutcome::GenerateRefused:
        out.discard(units[st.FILES.IOUTUNIT]);
        throw py::value_error("the generated set cannot be made for these parameters");
    case RunOutcome::PassFailed:
        out.discard(units[st.FILES.IOUTUNIT]);
        throw std::runtime_error(std::string(trim_right(status.last_)) + "; " + output + " was not written");
    case RunOutcome::Completed: break;
    }
    if (out.commit(units[st.FILES.IOUTUNIT]) != 0)
        throw std::runtime_error("output file " + output + " could not be written; it was not replaced");
    py::dict d;
    d["read"] = r.counts.IREFIN;
    d["written"] = r.counts.IREFOUT;
    d["too_large"] = r.counts.too_large;
    d["message"] = std::string(trim_right(status.last_));
    // How the records were read ("" when nothing suggested a twin file), and a twin
    // file's groups.
    d["reading"] = reading_note(records);
    d["sigma_replaced"] = r.counts.sigma_replaced;
    d["scale_exponent"] = records.scale_exponent;  // F^2 and sigma divided by 10^this (scale_to_fit)
    if (records.reading == Reading::Twin) {
        d["groups_kept"] = records.twin.groups_kept;
        d["groups_dropped"] = records.twin.groups_dropped;
    }
    return d;
}

// The planning request of the keyword arguments, checked by the planner's one check.
plan::PlanRequest plan_request(const Parameters& p, const std::string& space_group, py::handle dmin,
                               const std::string& friedel, int shells, bool axis, double step) {
    plan::PlanRequest q;
    plan::PlanSetup& s = q.setup;
    s.cell = p.cell;
    s.wave = p.wave;
    s.psimax = p.psimax;
    s.psimax_source = p.psimax_source;
    s.psimax_detector = p.psimax_detector;
    s.space_group = space_group;
    if (friedel != "merge" && friedel != "separate") throw py::value_error("friedel is \"merge\" or \"separate\"");
    s.friedel_merge = friedel == "merge";
    s.shells = shells;
    if (!dmin.is_none()) {
        q.dmin_text = py::str(py::repr(dmin));
        q.dmin_name = "dmin";
        s.dmin = plan::dmin_value(q.dmin_text, "dmin");
    }
    q.has_axis = axis;
    q.axis.reciprocal = p.reciprocal;
    q.axis.v = p.axis;
    q.step = step;
    if (const plan::Status st = plan::check_request(q); !st.ok()) throw py::value_error(st.message);
    return q;
}

// Planning work run without the GIL on a thread of its own, while this thread looks
// every ModuleStatus::kSignalInterval for a pending signal (Ctrl-C). On one the cancel
// flag is set, so that the work ends early; its result is thrown away and the
// signal's exception (KeyboardInterrupt) raised. work(const CancelFlag*) -> R.
template <class F>
auto interruptible(F&& work) {
    using R = decltype(work(static_cast<const plan::CancelFlag*>(nullptr)));
    plan::CancelFlag cancel{false};
    std::optional<R> result;
    std::exception_ptr failure;
    std::optional<py::error_already_set> signal;
    {
        py::gil_scoped_release release;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::thread worker([&] {
            try {
                result.emplace(work(&cancel));
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mu);
        while (!cv.wait_for(lock, ModuleStatus::kSignalInterval, [&] { return done; }) && !signal) {
            lock.unlock();
            {
                py::gil_scoped_acquire gil;
                if (PyErr_CheckSignals() != 0) signal.emplace();
            }
            if (signal) cancel.store(true, std::memory_order_relaxed);
            lock.lock();
        }
        cv.wait(lock, [&] { return done; });
        lock.unlock();
        worker.join();
    }
    if (signal) throw py::error_already_set(std::move(*signal));
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

py::object json(const std::string& text) { return py::module_::import("json").attr("loads")(text); }

// Planner faults that escape the one check (PlanError) become ValueError.
template <class F>
auto planned(F&& f) {
    try {
        return f();
    } catch (const plan::PlanError& e) {
        throw py::value_error(e.what());
    }
}

}  // namespace
}  // namespace zen

PYBIND11_MODULE(zenvoral, m) {
    using namespace zen;
    m.doc() =
        "Reflections reachable through a diamond-anvil cell: the accessibility test, restriction and "
        "generation of reflection files, and completeness planning, with the numbers of zenvoral-cli. Long "
        "calls release the GIL, and Ctrl-C stops any of them within a fraction of a second (KeyboardInterrupt).";
    m.attr("__version__") = kVersion;
    m.def("accessible", &zen::accessible, py::arg("indices"), py::kw_only(), py::arg("cell"), py::arg("wavelength"),
          py::arg("psimax"), py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(),
          py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
          "For an (N, 3) array of h k l: True where the reflection passes the cell, the decision of "
          "zenvoral-cli restrict bit for bit. Exactly one axis keyword. The indices are integers (an integer "
          "array, or floats that are all integral); a fractional index raises ValueError naming its row.");
    m.def(
        "restrict",
        [](const std::string& input, const std::string& output, py::handle cell, py::handle wavelength,
           py::handle psimax, py::handle uvw, py::handle hkl, py::handle ps, py::handle pd, py::handle dac,
           const std::string& in_type, const std::string& out_type, py::object progress, bool scale_to_fit) {
            const Parameters p = parameters(cell, wavelength, psimax, uvw, hkl, ps, pd, true, dac);
            return run_to_file(checked_state(p), input, output, in_type, out_type, std::move(progress), scale_to_fit);
        },
        py::arg("input_path"), py::arg("output_path"), py::kw_only(), py::arg("cell"), py::arg("wavelength"),
        py::arg("psimax") = py::none(), py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("in_type") = "", py::arg("out_type") = "", py::arg("progress") = py::none(),
        py::arg("scale_to_fit") = false,
        "Writes the accessible reflections of INPUT to OUTPUT (whole or not at all) as zenvoral-cli restrict does "
        "(a twin file's groups whole; scale_to_fit as --scale-to-fit); returns the counts read, written, too_large "
        "and sigma_replaced, the status message, how the records were read (reading) and scale_exponent. "
        "progress, when given, is called with the records read so far. The run does not hold the GIL. Ctrl-C "
        "stops it within a fraction of a second and raises KeyboardInterrupt; an exception raised by progress "
        "stops it alike and is raised. OUTPUT then keeps what it held before and no temporary file is left. "
        "SIGTERM or SIGHUP, when Python leaves them at their default, end the process as usual but remove the "
        "temporary file first; a handler of the user's is left alone.");
    m.def(
        "generate",
        [](const std::string& output, py::handle cell, py::handle wavelength, py::handle psimax, py::handle uvw,
           py::handle hkl, py::handle ps, py::handle pd, py::handle dac, const std::string& out_type,
           py::object progress) {
            const Parameters p = parameters(cell, wavelength, psimax, uvw, hkl, ps, pd, true, dac);
            return run_to_file(checked_state(p), "", output, "", out_type, std::move(progress));
        },
        py::arg("output_path"), py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(), py::arg("psimax_source") = py::none(),
        py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(), py::arg("out_type") = "",
        py::arg("progress") = py::none(),
        "Writes every accessible reflection within the cell's 2-theta range, as zenvoral-cli generate does "
        "(whole or not at all); returns the counts and the status message as restrict does. A set that would "
        "not fit the free space is refused before it is made. Ctrl-C, an exception from progress, SIGTERM and "
        "SIGHUP are taken as in restrict: KeyboardInterrupt within a fraction of a second, and neither the "
        "output nor a temporary file left.");
    m.def(
        "complete",
        [](py::handle cell, py::handle wavelength, py::handle psimax, py::handle uvw, py::handle hkl, py::handle ps,
           py::handle pd, py::handle dac, const std::string& sg, py::handle dmin, const std::string& friedel,
           int shells) {
            const Parameters p = parameters(cell, wavelength, psimax, uvw, hkl, ps, pd, true, dac);
            const plan::PlanRequest q = plan_request(p, sg, dmin, friedel, shells, true, plan::kDefaultStep);
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    return plan::format_complete(sp, q.axis, plan::completeness(e, q.axis, {}), plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(), py::arg("psimax_source") = py::none(),
        py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(), py::arg("friedel") = "merge",
        py::arg("shells") = plan::kDefaultShells,
        "Completeness for one load axis: the dict of zenvoral-cli complete --format json. Ctrl-C raises "
        "KeyboardInterrupt.");
    m.def(
        "map",
        [](py::handle cell, py::handle wavelength, py::handle psimax, py::handle ps, py::handle pd, py::handle dac,
           const std::string& sg, py::handle dmin, const std::string& friedel, double step) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            const plan::PlanRequest q = plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, step);
            const plan::Map map = planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return plan::Map{};
                    return plan::compute_map(e, step, plan::Region::Unique,
                                             std::max(1u, std::thread::hardware_concurrency()), cancel);
                });
            });
            const auto n = static_cast<py::ssize_t>(map.points.size());
            py::array_t<double> theta(n), phi(n), completeness(n);
            py::array_t<std::int64_t> count(n);
            for (py::ssize_t i = 0; i < n; ++i) {
                const auto k = static_cast<std::size_t>(i);
                theta.mutable_data()[i] = map.points[k].theta;
                phi.mutable_data()[i] = map.points[k].phi;
                completeness.mutable_data()[i] = map.completeness(k);
                count.mutable_data()[i] = map.accessible[k];
            }
            py::dict d;
            d["theta"] = theta;
            d["phi"] = phi;
            d["completeness"] = completeness;
            d["accessible"] = count;
            d["sphere"] = map.sphere;
            d["step"] = step;
            return d;
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(), py::arg("friedel") = "merge",
        py::arg("step") = plan::kDefaultStep,
        "Completeness of every load-axis direction on the grid of zenvoral-cli map --tsv: arrays theta, phi "
        "(degrees), completeness (percent) and accessible, with the sphere's unique count. Ctrl-C stops the map "
        "and raises KeyboardInterrupt.");
    m.def(
        "faces",
        [](py::handle cell, py::handle wavelength, py::handle psimax, py::handle ps, py::handle pd, py::handle dac,
           const std::string& sg, py::handle dmin, const std::string& friedel, int max_index, int top, double tilt) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            const plan::PlanRequest q =
                plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, plan::kDefaultStep);
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    auto faces = plan::rank_axes(e, plan::low_index_axes(sp, max_index, true), tilt, cancel);
                    auto dirs = plan::rank_axes(e, plan::low_index_axes(sp, max_index, false), tilt, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    if (top > 0 && faces.size() > static_cast<std::size_t>(top))
                        faces.resize(static_cast<std::size_t>(top));
                    if (top > 0 && dirs.size() > static_cast<std::size_t>(top))
                        dirs.resize(static_cast<std::size_t>(top));
                    return plan::format_ranking(sp, faces, dirs, tilt > 0.0, plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(), py::arg("friedel") = "merge",
        py::arg("max_index") = plan::kDefaultMaxIndex, py::arg("top") = plan::kDefaultTop, py::arg("tilt") = 0.0,
        "The faces (hkl) and directions [uvw] ranked by completeness: the dict of zenvoral-cli faces --format json. "
        "Ctrl-C stops the ranking and raises KeyboardInterrupt.");
    m.def(
        "combine",
        [](py::handle cell, py::handle wavelength, py::handle psimax, py::handle ps, py::handle pd, py::handle dac,
           const std::vector<std::string>& axes, const std::string& sg, py::handle dmin, const std::string& friedel) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            const plan::PlanRequest q =
                plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, plan::kDefaultStep);
            std::vector<plan::Axis> list;
            for (const std::string& a : axes) list.push_back(planned([&] { return plan::parse_axis(a); }));
            if (list.empty()) throw py::value_error("combine needs at least one axis, \"uvw:U,V,W\" or \"hkl:H,K,L\"");
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    return plan::format_combine(sp, list, plan::union_count(e, list), nullptr, plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("axes"), py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(),
        py::arg("friedel") = "merge",
        "The union of several loadings (axes as \"uvw:0,1,0\" or \"hkl:1,0,0\"): the dict of zenvoral-cli combine "
        "--format json. Ctrl-C raises KeyboardInterrupt.");
}
