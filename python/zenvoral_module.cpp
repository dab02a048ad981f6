// The Python module: the core's accessibility test, the jobs of the core's executor
// (restrict, generate, correct, axis) asked for by keywords, and the planning results,
// with the batch command's numbers, files, notes and JSON keys.
//
// Numbers arrive as Python floats (doubles). The batch command reads the decimal text
// a user typed straight into single precision; rounding the double to float instead
// could differ from that in the last place for a decimal near a halfway point. So each
// value goes through its shortest decimal (Python's repr, which reads back to the same
// double) and is read from that text, correctly rounded, as the command reads it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cell/cell_description.hpp"
#include "editing/layout.hpp"
#include "editing/output_file.hpp"
#include "editing/record_file.hpp"
#include "formats/cell_description_file.hpp"
#include "formats/cell_file.hpp"
#include "geometry/metric.hpp"
#include "planning/anvil_azimuth.hpp"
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
#include "run/job.hpp"
#include "run/run.hpp"
#include "run/settings.hpp"
#include "state/version.hpp"

namespace py = pybind11;

namespace zen {
namespace {

// A value as the batch command would read its shortest decimal text.
float single(py::handle value, const char* name) {
    // The value passes through three forms: Python object to double, double to decimal text, text
    // to float. For 0.71073 the text is "0.71073", and from_chars returns the float nearest to
    // that decimal. The object-to-double step and the text-to-float step both refuse what is not
    // finite, so a caller gets a finite float or a ValueError that carries the keyword's name.
    double d = 0.0;
    try {
        // The cast takes ints and objects that convert to float as well as floats. None does not
        // convert, so it ends in the ValueError below; accessible relies on that to demand psimax.
        d = py::cast<double>(value);
    } catch (const py::cast_error&) {
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    }
    if (!std::isfinite(d))
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    // The repr is taken of a new Python float built from d, not of the argument itself: a NumPy
    // scalar's own repr may include its type name, which from_chars could not read.
    const std::string text = py::str(py::repr(py::float_(d)));
    float f = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    // A finite double can still lie outside a float's range: 1e39 is a valid double, but the
    // largest float is about 3.4e38, so from_chars reports an out-of-range error and leaves f at
    // 0. Without this test that 0 would go on as if it had been typed.
    if (r.ec != std::errc() || !std::isfinite(f))
        throw py::value_error(std::string("invalid value for ") + name + ": " + text +
                              " does not fit single precision");
    return f;
}

// The braces evaluate their items from left to right, so with several bad components the first is
// the one reported. All three carry the same name, that of the keyword, and not a position.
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
    // NaN in either side's opening means that the side was not given and follows psimax. NaN
    // compares unequal to everything, itself included, so code must test it with std::isnan and
    // never with ==.
    float psimax_source = std::numeric_limits<float>::quiet_NaN();
    float psimax_detector = std::numeric_limits<float>::quiet_NaN();
    bool reciprocal = false;
    // This axis stays in place when parameters() is called with need_axis false, as map, faces and
    // combine do. It is then a filler: plan_request still copies it, but with has_axis false.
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
    // The reader puts the complete message, file and line included, into why, so it is raised as
    // it stands.
    if (!read_cell_description(path, d, why)) throw py::value_error(why);
    // The tests look at the keywords and not at p, because p.psimax already holds 40 when nothing
    // was given. Example: the file gives source 35 and detector 30, and the call gives
    // psimax_source=38 alone; the source keeps 38 and the detector takes 30. Had the call also
    // given psimax=45, neither opening of the file would be used and the detector would follow 45.
    if (psimax.is_none()) {
        if (psimax_source.is_none() && d.source.psimax) p.psimax_source = *d.source.psimax;
        if (psimax_detector.is_none() && d.detector.psimax) p.psimax_detector = *d.detector.psimax;
    }
}

// Both seats alike, however they were given: the one-opening run, its bytes and its
// reports those of psimax alone (as the batch command takes them).
void collapse_equal_sides(Parameters& p) {
    // Each side is first resolved to the value it would run with. Example: psimax 40,
    // psimax_source 40 and no detector value resolve to 40 and 40, so this counts as one opening
    // although a side was named.
    const float source = std::isnan(p.psimax_source) ? p.psimax : p.psimax_source;
    const float detector = std::isnan(p.psimax_detector) ? p.psimax : p.psimax_detector;
    if (source == detector) {
        p.psimax = source;
        // Both sides return to NaN, the "not given" mark, so that later code sees a plain psimax
        // run. With 35 on both sides and psimax 40, the result is psimax 35 and no sides. If the
        // sides differ, all three values stay as they were.
        p.psimax_source = p.psimax_detector = std::numeric_limits<float>::quiet_NaN();
    }
}

// psimax None: not given (the description's openings, else 40).
Parameters parameters(py::handle cell, py::handle wavelength, py::handle psimax, py::handle axis_uvw,
                      py::handle axis_hkl, py::handle psimax_source, py::handle psimax_detector, bool need_axis,
                      py::handle dac) {
    // The keywords are read first, then the description fills the openings they left out, then
    // equal sides are merged. This order matters: take_description must not overwrite a keyword,
    // and the merge must see the final openings, including those from the file.
    Parameters p;
    const auto seq = py::cast<py::sequence>(cell);
    if (seq.size() != 6) throw py::value_error("cell takes six numbers: a, b, c, alpha, beta, gamma");
    const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (std::size_t i = 0; i < 6; ++i) p.cell[i] = single(seq[i], names[i]);
    p.wave = single(wavelength, "wavelength");
    // With None the struct's 40 stays, and take_description can still tell from the handle that no
    // psimax was given.
    if (!psimax.is_none()) p.psimax = single(psimax, "psimax");
    if (!psimax_source.is_none()) p.psimax_source = single(psimax_source, "psimax_source");
    if (!psimax_detector.is_none()) p.psimax_detector = single(psimax_detector, "psimax_detector");
    if (!axis_uvw.is_none() && !axis_hkl.is_none()) throw py::value_error("give one axis: axis_uvw or axis_hkl");
    if (axis_uvw.is_none() && axis_hkl.is_none()) {
        // With need_axis false a missing axis is accepted and p.axis keeps its default. Giving
        // both axes is refused above in either case.
        if (need_axis) throw py::value_error("an axis is needed: axis_uvw=(u, v, w) or axis_hkl=(h, k, l)");
    } else {
        // One of the two handles is known to be set here and the other None, so a missing axis_uvw
        // means that the axis is the reciprocal one. The flag then picks both the handle and the
        // name used in messages.
        p.reciprocal = axis_uvw.is_none();
        p.axis = triple(p.reciprocal ? axis_hkl : axis_uvw, p.reciprocal ? "axis_hkl" : "axis_uvw");
    }
    if (!dac.is_none()) take_description(p, dac, psimax, psimax_source, psimax_detector);
    collapse_equal_sides(p);
    return p;
}

// Several of the checker's parameters map to one keyword: edges and angles are all entries of
// cell, so a bad beta is reported under "cell". Values without a case of their own, the axis ones
// among them, fall to "axis"; a new parameter needs its own case or it will be reported as the
// axis.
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
    // The state is filled completely before anything is checked, since check_parameters looks at
    // the state as a whole. The sides' NaN marks are copied as they are, and reciprocal becomes
    // the 0 or 1 of IHKL.
    RunState st;
    st.CELL.CELL = p.cell;
    st.PARAMS.WAVE = p.wave;
    st.PARAMS.PSIMAX = p.psimax;
    st.SIDES.PSIMAX_SOURCE = p.psimax_source;
    st.SIDES.PSIMAX_DETECTOR = p.psimax_detector;
    st.PARAMS.UVW = p.axis;
    st.FLAGS.IHKL = p.reciprocal ? 1 : 0;
    // The parameter check comes before the metric tensors, so a bad single value is reported by
    // its keyword and not as a singular cell.
    if (const ParameterFault f = check_parameters(st); f.which != Parameter::None)
        throw py::value_error(std::string("invalid value for ") + parameter_name(f.which) + ": " + f.why);
    float det = 0.0f;
    // METRIC_TENSOR writes into st besides returning its status, so the state returned below
    // already holds the tensors. AccessTest in accessible is built from that state.
    if (METRIC_TENSOR(st, det) != 0) throw py::value_error(singular_cell_line1(det) + " (singular cell)");
    return st;
}

// One message serves three refusals in miller_indices: a wrong number of dimensions, a second
// dimension other than 3, and an element type that is neither integer, boolean nor float.
constexpr const char* kIndicesShape = "indices must be an (N, 3) integer array";

// Formatting goes through Python's repr so that a message shows the number as the user knows it:
// 1.5 appears as "1.5", and a NaN as "nan". It creates Python objects and so needs the GIL.
std::string index_text(double v) { return py::str(py::repr(py::float_(v))); }

// The indices of an (N, 3) array, each within what a reflection file's columns hold.
// An integer (or boolean) array is taken as it is; a float array only where every
// value is an integer (a fractional index names no reflection, and rounding it would
// test another one): the first row that holds another value is refused by number.
std::vector<Miller> miller_indices(const py::array& indices) {
    // An empty list is refused here: numpy makes it a one-dimensional array of length 0. An array
    // of shape (0, 3) passes and gives an empty result.
    if (indices.ndim() != 2 || indices.shape(1) != 3) throw py::value_error(kIndicesShape);
    const auto n = static_cast<std::size_t>(indices.shape(0));
    std::vector<Miller> h(n);
    // The range test runs on the original type, double or int64, before the cast to int; casting a
    // double that int cannot hold would be undefined behaviour. The limits are the smallest and
    // largest integers that four characters can write. NaN would pass both comparisons, so the
    // float branch must test for finite values first.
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
            // The whole row is tested before any of it is stored, and the message prints all three
            // values. For [[1, 0, 0], [2, 0.5, 1]] the error names indices[1] = (2.0, 0.5, 1.0),
            // counted from 0. Values such as 2.0 pass, since rounding them changes nothing.
            for (py::ssize_t j = 0; j < 3; ++j)
                if (!std::isfinite(in(row, j)) || in(row, j) != std::nearbyint(in(row, j)))
                    throw py::value_error("indices[" + std::to_string(i) + "] = (" + index_text(in(row, 0)) + ", " +
                                          index_text(in(row, 1)) + ", " + index_text(in(row, 2)) +
                                          "): Miller indices must be integers");
            for (std::size_t j = 0; j < 3; ++j) h[i][j] = check(in(row, static_cast<py::ssize_t>(j)));
        }
        return h;
    }
    // Complex numbers, strings and generic Python objects are refused by the array's type, before
    // any conversion. Without this the forced cast below could turn a complex index into its real
    // part.
    if (kind != 'i' && kind != 'u' && kind != 'b') throw py::value_error(kIndicesShape);
    const auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(indices);
    if (!values) throw py::error_already_set();
    auto in = values.unchecked<2>();
    // Here the values are integers, so a single range test per value is enough and no row needs to
    // be looked at in advance.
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

// The work is split by what needs Python: the keywords, the checked state and the indices are
// turned into C++ values with the GIL held, then the tests run over plain memory without it. The
// result is a one-dimensional array with one entry for each row of indices, in the same order.
py::array_t<bool> accessible(py::object index_values, py::object cell, py::object wavelength, py::object psimax,
                             py::object axis_uvw, py::object axis_hkl, py::object psimax_source,
                             py::object psimax_detector, py::object dac) {
    // psimax has no default here: None only with a description file.
    if (psimax.is_none() && dac.is_none()) single(psimax, "psimax");
    const Parameters p =
        parameters(cell, wavelength, psimax, axis_uvw, axis_hkl, psimax_source, psimax_detector, true, dac);
    // The state is checked before the indices are looked at, so a call with both a bad cell and
    // bad indices reports the cell.
    const RunState st = checked_state(p);
    // A list of rows becomes an array as numpy makes it (integers, or floats when one is).
    const py::array indices = py::module_::import("numpy").attr("asarray")(index_values);
    const std::vector<Miller> h = miller_indices(indices);
    const std::size_t n = h.size();
    py::array_t<bool> out(static_cast<py::ssize_t>(n));
    // The raw pointer is taken while the GIL is still held, because mutable_data is a call on a
    // Python array. The loop below then touches only this memory, the vector h and the test.
    bool* o = out.mutable_data();
    {
        // From here to the end of the block no Python object may be created, read or released. The
        // destructor takes the GIL back, also when an exception leaves the block.
        py::gil_scoped_release release;
        const AccessTest test(st);
        for (std::size_t i = 0; i < n; i += AccessTest::kBlock) {
            // The last block may be short: with n = kBlock + 5 the loop runs twice, first with m =
            // kBlock and then with m = 5. With n = 0 it does not run at all.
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

// The planning request of the keyword arguments, checked by the planner's one check.
plan::PlanRequest plan_request(const Parameters& p, const std::string& space_group, py::handle dmin,
                               const std::string& friedel, int shells, bool axis, double step) {
    // The function copies the parsed parameters into the planner's own structure, adds the
    // planning keywords and has the result checked before any work starts. It runs with the GIL
    // held, and the worker threads later read this request instead of the Python arguments.
    plan::PlanRequest q;
    plan::PlanSetup& s = q.setup;
    s.cell = p.cell;
    s.wave = p.wave;
    s.psimax = p.psimax;
    s.psimax_source = p.psimax_source;
    s.psimax_detector = p.psimax_detector;
    s.space_group = space_group;
    // The spelling is tested before the comparison below, which would otherwise read a misspelt
    // "merge" as "separate" without a word.
    if (friedel != "merge" && friedel != "separate") throw py::value_error("friedel is \"merge\" or \"separate\"");
    s.friedel_merge = friedel == "merge";
    s.shells = shells;
    if (!dmin.is_none()) {
        // The limit is handed over as text, so dmin=0.8 arrives as "0.8" and dmin_value does the
        // parsing. The text and the name stay in the request next to the value. With None nothing
        // is set, and the setup keeps its own default for dmin.
        q.dmin_text = py::str(py::repr(dmin));
        q.dmin_name = "dmin";
        s.dmin = plan::dmin_value(q.dmin_text, "dmin");
    }
    // The flag tells the check whether the axis below is a real choice. Only complete passes true;
    // for map, faces and combine the axis is the filler from Parameters.
    q.has_axis = axis;
    q.axis.reciprocal = p.reciprocal;
    q.axis.v = p.axis;
    q.step = step;
    if (const plan::Status st = plan::check_request(q); !st.ok()) throw py::value_error(st.message);
    return q;
}

// How often a long call looks for a pending signal (Ctrl-C) while it runs.
constexpr std::chrono::milliseconds kSignalInterval{50};

// Planning work run without the GIL on a thread of its own, while this thread looks
// every kSignalInterval for a pending signal (Ctrl-C). On one the cancel
// flag is set, so that the work ends early; its result is thrown away and the
// signal's exception (KeyboardInterrupt) raised. work(const CancelFlag*) -> R.
template <class F>
auto interruptible(F&& work) {
    using R = decltype(work(static_cast<const plan::CancelFlag*>(nullptr)));
    // These four objects live outside the block without the GIL, for two reasons. The worker
    // writes to the first three through references, so they must outlive it, and signal holds a
    // Python exception, which must be raised and destroyed with the GIL held.
    plan::CancelFlag cancel{false};
    std::optional<R> result;
    std::exception_ptr failure;
    std::optional<py::error_already_set> signal;
    {
        // The GIL is given up for the whole life of the worker. Other Python threads run
        // meanwhile, and this thread takes it back briefly for each look at the signals.
        py::gil_scoped_release release;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::thread worker([&] {
            try {
                // work runs without the GIL and must not touch Python objects. An exception that
                // left the thread's function would end the process, so the handler stores whatever
                // is thrown for the calling thread to raise again.
                result.emplace(work(&cancel));
            } catch (...) {
                failure = std::current_exception();
            }
            // done is set under the mutex, so the waiting thread cannot miss the notification
            // between testing the flag and going to sleep. It is set after a result and after a
            // failure alike; otherwise a failing work would leave the caller waiting for ever.
            const std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mu);
        // wait_for returns the value of done, so the body runs only after 50 ms have passed with
        // the work unfinished. Work that ends sooner wakes the thread at once and pays no delay.
        // After a signal the condition is tested once more, and then the loop ends.
        while (!cv.wait_for(lock, kSignalInterval, [&] { return done; }) && !signal) {
            // The mutex must be free while the GIL is awaited and the signal handlers run.
            // Otherwise a worker that finishes in that time would be stuck on it until the handler
            // returned.
            lock.unlock();
            {
                py::gil_scoped_acquire gil;
                // A non-zero return means that a handler raised, as the default one for Ctrl-C
                // does. emplace() then takes the pending Python exception into signal, which
                // leaves Python's error state clear until the exception is thrown below. A handler
                // that returns normally lets the work go on.
                if (PyErr_CheckSignals() != 0) signal.emplace();
            }
            // Relaxed order is enough because the flag carries no other data with it. The result
            // itself passes between the threads through the mutex and the join.
            if (signal) cancel.store(true, std::memory_order_relaxed);
            lock.lock();
        }
        // After a signal the loop ends before the worker does. The function still waits for it
        // here, since the worker refers to this function's locals; how quickly it returns depends
        // on how often work looks at the flag.
        cv.wait(lock, [&] { return done; });
        lock.unlock();
        worker.join();
    }
    // A signal wins over a failure and over a result: even work that completed just after Ctrl-C
    // is thrown away. The GIL is held again at this point, as raising a Python exception requires.
    if (signal) throw py::error_already_set(std::move(*signal));
    // The failure is thrown again with its own type, which lets planned(), wrapped around this
    // call, turn a PlanError into a ValueError.
    if (failure) std::rethrow_exception(failure);
    // With neither a signal nor a failure the worker has stored a result, so the optional is known
    // to be filled.
    return std::move(*result);
}

// Turns the planner's JSON text into Python dicts and lists with Python's own parser. It needs the
// GIL, so callers apply it to what interruptible returns and not inside the work.
py::object json(const std::string& text) { return py::module_::import("json").attr("loads")(text); }

// Planner faults that escape the one check (PlanError) become ValueError.
template <class F>
auto planned(F&& f) {
    // Only PlanError is caught. A KeyboardInterrupt raised by interruptible, or any other
    // exception, passes through unchanged.
    try {
        return f();
    } catch (const plan::PlanError& e) {
        throw py::value_error(e.what());
    }
}

// ---- Jobs: restrict, generate, correct and axis through the core's executor ----
//
// Each call translates its keywords into the job request the batch command makes
// from its options, runs the job without the GIL and turns the result into Python
// values: a dict of counts and notes, or the exception that fits how the job ended.

// The job's status line. The pass asks it whether to stop: at most every
// kSignalInterval of wall time the GIL is taken and Python's pending signals are
// handled (PyErr_CheckSignals: Ctrl-C raises KeyboardInterrupt there). A progress
// callback, when given, is called with the records taken so far (the GIL held only
// then). An exception from either is kept, the pass stops, the job discards its
// outputs and the caller raises it.
class ModuleStatus : public StatusLine {
public:
    explicit ModuleStatus(py::object progress) : progress_(std::move(progress)) {}
    void WLINE(std::string_view m) override { last_ = std::string(m); }
    void PROCESS_INDICATOR(int n) override {
        // The mask lets through multiples of 65536: 65536, 131072 and so on. Without a callback
        // the function returns before it takes the GIL; the None test is a pointer comparison and
        // does not need it. Once an exception is kept, the callback is not called again, so the
        // first one is the one raised.
        if (progress_.is_none() || (n & 0xffff) != 0 || error_) return;
        py::gil_scoped_acquire gil;
        try {
            // The callback's return value is dropped at the end of the statement, while the GIL is
            // still held.
            progress_(n);
        } catch (py::error_already_set& e) {
            // The exception is kept and not thrown, so that the executor's pass is not unwound
            // from within a progress report. The next stop_requested() returns true because of it.
            error_.emplace(std::move(e));
        }
    }
    bool stop_requested() override {
        // This test comes first and ignores the interval, so an exception from the progress
        // callback stops the pass at the very next question.
        if (error_) return true;
        const auto now = std::chrono::steady_clock::now();
        // The clock is read at each call, but the GIL is taken at most once every 50 ms. The pass
        // may therefore ask as often as it likes without waiting for other Python threads each
        // time.
        if (now - last_check_ < kSignalInterval) return false;
        last_check_ = now;
        py::gil_scoped_acquire gil;
        // emplace() without arguments takes over the Python exception that the signal handler has
        // just set.
        if (PyErr_CheckSignals() != 0) error_.emplace();
        return error_.has_value();
    }
    // The Python exception that stopped the pass, raised (with the GIL held).
    [[noreturn]] void raise() {
        // The exception is moved out and the member cleared before the throw, so the status object
        // no longer owns it while it travels. The caller must have seen failed() return true; on
        // an empty optional this would be undefined.
        py::error_already_set e = std::move(*error_);
        error_.reset();
        throw e;
    }
    bool failed() const { return error_.has_value(); }

private:
    std::string last_;
    py::object progress_;
    // The first interval starts with the object, so a job shorter than 50 ms may end without ever
    // looking at the signals.
    std::chrono::steady_clock::time_point last_check_ = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> error_;
};

// Where a job's notes go: a list, in order, which the result carries ("notes"), the
// lines the batch command prints on standard error after "zenvoral-cli: ". Called
// without the GIL: plain strings only.
class ModuleSink : public JobSink {
public:
    explicit ModuleSink(py::object progress) : status_(std::move(progress)) {}
    ModuleStatus& status() override { return status_; }
    // The line is copied into a string, as the view may not outlive the call. A string of C++
    // needs no GIL, which the executor does not hold when it calls this.
    void note(std::string_view line) override { notes.emplace_back(line); }
    std::vector<std::string> notes;

private:
    // The status holds references to Python objects, so the sink must be destroyed with the GIL
    // held. The job functions keep it as a local, and run_job releases the GIL only around
    // execute.
    ModuleStatus status_;
};

// os.fspath accepts str and objects with __fspath__, such as pathlib.Path. Whatever it raises, for
// instance for an int, is replaced by a TypeError that names the argument, so the user sees which
// of several paths was wrong.
std::string path_text(py::handle path, const char* name) {
    try {
        return py::cast<std::string>(py::module_::import("os").attr("fspath")(path));
    } catch (const py::error_already_set&) {
        throw py::type_error(std::string(name) + " is a path (str or os.PathLike)");
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(name) + " is a path given as str, not bytes");
    }
}

// None becomes an empty string, which the requests use for "no such file asked for".
std::string optional_path(py::handle path, const char* name) {
    return path.is_none() ? std::string() : path_text(path, name);
}

// One finite double in [lo, hi] (as the command's number options check it).
double number_in(py::handle value, const char* name, double lo, double hi, bool lo_open, bool hi_open,
                 const char* range) {
    // The value stays a double here, unlike in single(): the lengths, coefficients and matrix
    // entries read through this function are not rounded to float.
    double v = 0.0;
    try {
        v = py::cast<double>(value);
    } catch (const py::cast_error&) {
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    }
    if (!std::isfinite(v))
        throw py::value_error(std::string("invalid value for ") + name + ": one finite number is expected");
    // The two flags decide whether a bound itself is allowed. A crystal radius uses (0, 1e6), so 0
    // is refused, while a thickness uses [0, 1000), so 0 passes and 1000 does not. range is only
    // the text of the message and must be kept in step with the numbers passed.
    if (v < lo || v > hi || (lo_open && v == lo) || (hi_open && v == hi))
        throw py::value_error(std::string("invalid value for ") + name + ": " + index_text(v) + " is outside " + range);
    return v;
}

// An empty string gives no layout at all, which leaves the choice to the job. Any other spelling,
// upper case included, is refused.
std::optional<int> layout_of(const std::string& type) {
    if (type.empty()) return std::nullopt;
    if (type == "hkl") return kTypeFSquared;
    if (type == "abs") return kTypeFList;
    throw py::value_error("invalid layout \"" + type + "\": abs or hkl");
}

// The keywords every job shares: the cell, the wavelength, the openings and the axis,
// the structure's cell file and the cell's description.
struct CellKeywords {
    // The members are handles, which do not own what they point to. The bound function's
    // py::object parameters keep the arguments alive for the length of the call, so a CellKeywords
    // must not outlive it. The lambdas fill the struct by position, and since the members share
    // one type the compiler cannot notice two that are swapped.
    py::handle cell, wavelength, psimax, axis_uvw, axis_hkl, psimax_source, psimax_detector, dac;
    py::handle anvil_source, anvil_detector, gasket, cell_from;
    // settings has a default and stands last, so the positional lists may leave it out; the
    // lambdas assign it in a separate statement. The handle stays valid although the temporary is
    // gone, since None itself lives as long as the interpreter.
    py::handle settings = py::none();
};

// settings=PATH (--settings): every parameter from a settings file (the program's
// four lines, read free-form, never written); what the keywords give stands over it.
// Its values are no longer the defaults, but an input file's cell still counts over
// them, as it does in the command.
void take_settings_file(const std::string& path, JobRequest& job) {
    RecordFile f;
    if (f.open(path, OpenMode::Existing) != 0) {
        // The Python error is set by hand and then thrown as error_already_set, which gives the
        // caller a real OSError and not a ValueError.
        PyErr_SetString(PyExc_OSError, ("cannot open settings file " + path).c_str());
        throw py::error_already_set();
    }
    // The opened file's identity is kept with a label that says what it was. The cell file and the
    // description are added to the same list, so the job knows the files it was built from by
    // identity and not by name alone.
    if (const auto id = f.id()) job.reads.push_back({*id, "the settings file"});
    int line = 0;
    // The values go straight into job.state, and line receives the number of the settings line
    // being read. A negative status means that the file ended before that line, another failure
    // that the line could not be read.
    if (const int status = read_settings(job.state, f, line); status != kReadOk)
        throw py::value_error("settings file " + path + (status < 0 ? ": ends before " : ": cannot read ") +
                              settings_line_name(line));
    // given.cell and given.wavelength stay false here, whereas take_cell_file sets them. That
    // difference is what lets an input file's own cell replace the settings file's but not the one
    // from cell_from.
    job.given.cell_default = job.given.wavelength_default = false;
}

// cell_from=PATH (--cell-from): the cell, and the wavelength when the file gives one,
// said as the command says it; the file's HKLF instruction and space group go to the
// job with its path.
void take_cell_file(const std::string& path, JobRequest& job, ModuleSink& sink) {
    CellFromFile file;
    std::string reason;
    std::optional<FileId> id;
    // The identity is filled in by the reader that opened the file, so it belongs to the file
    // actually read even if the path is later made to point elsewhere.
    if (!read_cell_file(path, file, reason, &id)) throw py::value_error("no cell taken from " + path + ": " + reason);
    if (id) job.reads.push_back({*id, "the cell file"});
    job.state.CELL.CELL = file.cell;
    // The wavelength counts as given even when the file holds none. In that case the else branch
    // records the path, and wavelength_default stays as it was: false after a settings file,
    // otherwise still marking the program's default. A later wavelength= clears it.
    job.given.cell = job.given.wavelength = true;
    job.given.cell_default = false;
    if (file.has_wavelength) {
        job.state.PARAMS.WAVE = file.wavelength;
        job.given.wavelength_default = false;
    } else {
        job.given.cell_file_without_wavelength = path;
    }
    job.cell_from = path;
    // The note is made here, before the job runs, so it comes ahead of the executor's notes in the
    // result. It also goes with the exception if the job is refused later.
    sink.note(std::string(file.has_wavelength ? "cell and wavelength" : "cell (the file gives no wavelength)") +
              " taken from " + path);
}

// A length of the cell's parts: >= 0 and below `limit` (a metre in the part's unit).
double part_length(py::handle value, const char* name, double limit) {
    // limit also selects the unit in the message. The comparison is exact because callers pass the
    // named constant itself; any other limit is described in micrometres.
    return number_in(value, name, 0.0, limit, false, true,
                     limit == kPlateLimitMm ? "[0, 1000) mm" : "[0, 1e6) micrometres");
}

// dac=PATH (--dac) and the keywords that override it: the openings resolved as the
// command resolves them (a side's own keyword, then psimax for both, then the file's
// key, then psimax or its default), the anvils and the gasket.
void take_cell_description(const CellKeywords& k, JobRequest& job) {
    // d refers to the description inside the job, so the file's values, the keywords and the
    // resolved openings below all land in the request.
    CellDescription& d = job.description;
    if (!k.dac.is_none()) {
        std::optional<FileId> id;
        std::string why;
        const bool ok = read_cell_description(path_text(k.dac, "dac"), d, why, &id);
        if (id) job.reads.push_back({*id, "the cell description"});
        if (!ok) throw py::value_error(why);
    }
    // psimax stands over both of the file's openings, so they are cleared before the sides' own
    // keywords are applied. Done after the loop, this would wipe out psimax_source and
    // psimax_detector as well.
    if (!k.psimax.is_none()) {
        d.source.psimax.reset();
        d.detector.psimax.reset();
    }
    // Each tuple holds a pointer to its side, so the assignment reaches the description although
    // the loop works on copies of the tuples.
    for (auto [value, name, side] : {std::tuple{k.psimax_source, "psimax_source", &d.source},
                                     std::tuple{k.psimax_detector, "psimax_detector", &d.detector}}) {
        if (value.is_none()) continue;
        const float v = single(value, name);
        if (!(v > 0.0f && v <= 90.0f))
            throw py::value_error(std::string("invalid value for ") + name + ": " + index_text(static_cast<double>(v)) +
                                  ": an opening outside (0, 90] degrees");
        side->psimax = v;
    }
    for (auto [value, name, side] : {std::tuple{k.anvil_source, "anvil_source", &d.source},
                                     std::tuple{k.anvil_detector, "anvil_detector", &d.detector}}) {
        if (value.is_none()) continue;
        const double t = part_length(value, name, kPlateLimitMm);
        // A description without this anvil gets a new plate of the default material. If the file
        // does describe one, only its thickness is replaced, and its material and remaining data
        // are kept.
        if (!side->anvil) side->anvil = Plate{kAnvilMaterial, 0.0, std::nullopt};
        side->anvil->thickness_mm = t;
    }
    if (!k.gasket.is_none()) {
        const auto seq = py::cast<py::sequence>(k.gasket);
        if (seq.size() != 2)
            throw py::value_error("gasket takes two numbers: the hole's diameter D and thickness H, micrometres");
        Gasket g{part_length(seq[0], "gasket (diameter)", kPartLimitUm),
                 part_length(seq[1], "gasket (thickness)", kPartLimitUm)};
        // part_length lets 0 through, so a hole without width needs its own refusal. A thickness
        // of 0 is accepted.
        if (g.diameter_um == 0.0) throw py::value_error("invalid value for gasket: a hole of diameter 0");
        d.gasket = g;
    }
    RunState& st = job.state;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The optional openings are translated into the state's form, where NaN means that the side
    // follows PSIMAX. PSIMAX itself was set by job_request before this call, from the defaults,
    // the settings file or the keyword.
    st.SIDES.PSIMAX_SOURCE = d.source.psimax.value_or(nan);
    st.SIDES.PSIMAX_DETECTOR = d.detector.psimax.value_or(nan);
    if (!two_openings(st)) {
        // Both sides alike: the one-opening run, its bytes those of psimax alone.
        st.PARAMS.PSIMAX = source_opening(st);
        // The order of these two statements matters: the common opening is read while the sides
        // are still set. With 35 on both sides and PSIMAX at 40, clearing first would lose the 35.
        st.SIDES = SidesGroup{};
    }
    // The resolved openings are written back, so from here on the description holds a value for
    // both sides and agrees with the state, whichever source the values came from.
    d.source.psimax = source_opening(st);
    d.detector.psimax = detector_opening(st);
}

// The words for a parameter the shared check refuses, naming the keyword.
std::string keyword_message(const RunState&, const ParameterFault& fault) {
    // The state is not needed for the wording, but the parameter must stay, because the function
    // is assigned to job.parameter_message and has to match its type.
    return std::string("invalid value for ") + parameter_name(fault.which) + ": " + fault.why;
}

// How an axis is given to a job: required (one for every record), or as a job that
// may take each run's axis from a file instead, or not at all.
enum class AxisUse { Required, OrPerRun, None };

// The request of a job from its keywords, in the order the command takes its
// options: the defaults, the cell file, the cell, wavelength, psimax and axis, then
// the description. Notes said on the way (the cell file's) go to `sink`.
JobRequest job_request(JobKind kind, const CellKeywords& k, AxisUse axis, bool per_run, ModuleSink& sink) {
    // Later steps overwrite earlier ones, and that order is the precedence: defaults, settings
    // file, cell file, keywords. Example: with a settings file, cell_from and wavelength= all
    // given, the cell comes from cell_from and the wavelength from the keyword. Moving a step
    // changes which source wins.
    JobRequest job;
    job.kind = kind;
    RunState& st = job.state;
    set_defaults(st);
    if (!k.settings.is_none()) take_settings_file(path_text(k.settings, "settings"), job);
    if (!k.cell_from.is_none()) take_cell_file(path_text(k.cell_from, "cell_from"), job, sink);
    if (!k.cell.is_none()) {
        const auto seq = py::cast<py::sequence>(k.cell);
        if (seq.size() != 6) throw py::value_error("cell takes six numbers: a, b, c, alpha, beta, gamma");
        const char* names[] = {"a", "b", "c", "alpha", "beta", "gamma"};
        for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = single(seq[i], names[i]);
        // given.cell records that the call itself chose the cell; cell_default records whether the
        // program's built-in cell is still in use. They are separate because a settings file
        // clears the second without setting the first.
        job.given.cell = true;
        job.given.cell_default = false;
    }
    if (!k.wavelength.is_none()) {
        st.PARAMS.WAVE = single(k.wavelength, "wavelength");
        job.given.wavelength = true;
        job.given.wavelength_default = false;
    }
    // A job without an axis, as axis() is, skips the whole block. Openings, anvils, gasket and
    // description are then not even looked at, and the state keeps its values for them.
    if (axis != AxisUse::None) {
        if (!k.psimax.is_none()) st.PARAMS.PSIMAX = single(k.psimax, "psimax");
        if (!k.axis_uvw.is_none() && !k.axis_hkl.is_none())
            throw py::value_error("give one axis: axis_uvw or axis_hkl");
        if (!k.axis_uvw.is_none() || !k.axis_hkl.is_none()) {
            st.FLAGS.IHKL = k.axis_uvw.is_none() ? 1 : 0;
            st.PARAMS.UVW =
                triple(k.axis_uvw.is_none() ? k.axis_hkl : k.axis_uvw, k.axis_uvw.is_none() ? "axis_hkl" : "axis_uvw");
            // given.axis is set only for an axis from a keyword. An axis from a settings file is
            // already in the state at this point but leaves the flag false.
            job.given.axis = true;
        } else if (k.settings.is_none() && !(axis == AxisUse::OrPerRun && per_run)) {
            throw py::value_error(axis == AxisUse::OrPerRun
                                      ? "an axis is needed: axis_uvw=(u, v, w), axis_hkl=(h, k, l) or axis_per_run=FILE"
                                      : "an axis is needed: axis_uvw=(u, v, w) or axis_hkl=(h, k, l)");
        }
        // This must follow the psimax keyword above, since the openings are resolved against
        // st.PARAMS.PSIMAX.
        take_cell_description(k, job);
    }
    // The checks inside the executor use this function for their messages, so a refused parameter
    // is named by its Python keyword.
    job.parameter_message = keyword_message;
    return job;
}

// The counts, the status message and the notes every job's result gives.
py::dict result_dict(const JobResult& r, const ModuleSink& sink) {
    // run_job returns only for Completed and NotAllWritten and raises for the other outcomes. That
    // is why one comparison is enough for all_written: false here means that records were left
    // out, not that the job failed.
    py::dict d;
    d["read"] = r.counts.IREFIN;
    d["written"] = r.counts.IREFOUT;
    d["too_large"] = r.counts.too_large;
    d["sigma_replaced"] = r.counts.sigma_replaced;
    d["all_written"] = r.status == JobStatus::Completed;
    d["message"] = r.status_message;
    d["scale_exponent"] = r.scale_exponent;  // every F^2 and sigma divided by 10^this
    d["notes"] = sink.notes;
    return d;
}

// The return after the switch is reached only by a value outside the enumeration; all three named
// readings return inside it.
const char* reading_name(Reading r) {
    switch (r) {
    case Reading::Records: return "records";
    case Reading::PlainBatches: return "plain batches";
    case Reading::Twin: return "twin";
    }
    return "records";
}

// Shared by restrict with beams and by correct, so the two results use the same keys.
py::dict dropped_dict(const BeamDropped& b) {
    py::dict d;
    d["source"] = b.source;
    d["detector"] = b.detector;
    d["gasket"] = b.gasket;
    d["dipped_source"] = b.dipped_source;
    d["dipped_detector"] = b.dipped_detector;
    return d;
}

// A twin file's groups and the laws fitted (each domain's indices from domain 1's:
// new h = r11 h + r12 k + r13 l, rows of `law`), as the notes say them.
py::dict twin_dict(const TwinPassResult& t) {
    py::list laws;
    for (const FittedLaw& f : t.fitted) {
        // Laws that could not be fitted are left out, so the list may be shorter than t.fitted. A
        // reader must identify a law by its "domain" entry and not by its place in the list.
        if (!f.fit.found) continue;
        const Matrix3& m = f.fit.M;
        py::dict law;
        law["domain"] = f.domain;
        // The matrix is stored row by row, so the first tuple holds the three factors of the new
        // h. The identity would appear as ((1, 0, 0), (0, 1, 0), (0, 0, 1)).
        law["law"] = py::make_tuple(py::make_tuple(m[0], m[1], m[2]), py::make_tuple(m[3], m[4], m[5]),
                                    py::make_tuple(m[6], m[7], m[8]));
        law["determinant"] = f.fit.determinant;
        law["pairs"] = f.fit.pairs;
        law["inliers"] = f.fit.inliers;
        law["median_angle"] = f.fit.median_angle;
        law["largest_angle"] = f.fit.largest_angle;
        laws.append(law);
    }
    py::dict d;
    d["groups_kept"] = t.groups_kept;
    d["groups_dropped"] = t.groups_dropped;
    d["laws"] = laws;
    return d;
}

// A notice the command gives as a warning on standard error, or the note that a value
// is the program's default, as a Python warning too: a script would not see it in the
// notes list.
void warn_about(const std::vector<std::string>& notes) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // does not search the rest of the note.
    const auto begins = [](const std::string& n, const char* head) { return n.rfind(head, 0) == 0; };
    // The notes are recognised by their opening words, so a change of that wording in the core
    // must be repeated here or the warning is lost. PyErr_WarnEx returns non-zero when the user's
    // filters turn warnings into errors; the exception is then raised, although the job has
    // already finished.
    for (const std::string& n : notes)
        if (begins(n, "warning: ") || begins(n, "the cell and the wavelength are the defaults ") ||
            begins(n, "the cell is the default ") || begins(n, "the wavelength is the default "))
            if (PyErr_WarnEx(PyExc_UserWarning, n.c_str(), 1) != 0) throw py::error_already_set();
}

// Raises `type` with `text`; the notes the job said before it ended so (a cell taken
// from the file, how a twin file was read) go with it as the exception's notes
// (BaseException.add_note: shown under the traceback, in __notes__) where Python has
// them.
[[noreturn]] void raise_job_error(PyObject* type, const std::string& text, const std::vector<std::string>& notes) {
    // The exception object is created first and not left to PyErr_SetString, because the notes
    // have to be attached to an instance.
    py::object e = py::reinterpret_borrow<py::object>(type)(text);
    if (py::hasattr(e, "add_note"))
        for (const std::string& n : notes) e.attr("add_note")(n);
    // Setting the error with an instance raises that very object, so the notes added above travel
    // with it.
    PyErr_SetObject(type, e.ptr());
    throw py::error_already_set();
}

// A refusal about a file (one that cannot be opened or created) is OSError, any other
// ValueError, with the command's reason.
[[noreturn]] void raise_refusal(const std::string& why, const std::vector<std::string>& notes) {
    // The type is chosen by the opening words of the reason, as the job result carries text and no
    // separate kind for file errors. A new message about a file must start with one of these two
    // phrases to become an OSError.
    const bool file = why.rfind("cannot open ", 0) == 0 || why.rfind("cannot create ", 0) == 0;
    raise_job_error(file ? PyExc_OSError : PyExc_ValueError, why, notes);
}

// Runs `job` without the GIL, its temporary files removed on SIGTERM and SIGHUP, and
// gives its result, or raises: KeyboardInterrupt (or the progress callback's
// exception) when it was stopped, ValueError or OSError for a refusal, OSError when
// the run failed to read or write (the output then keeps what it held before).
JobResult run_job(const JobRequest& job, ModuleSink& sink) {
    // SIGTERM and SIGHUP left at their default end Python where it stands: while an
    // output's temporary file exists they remove it first.
    const TemporariesRemovedOnSignals cleanup;
    JobResult r;
    {
        py::gil_scoped_release release;
        // The result is declared outside the block because it is read after the GIL has been taken
        // back. During execute the only Python calls are those that ModuleStatus makes, each
        // taking the GIL for itself.
        r = execute(job, sink);
    }
    // This comes before the status is examined. An exception from the progress callback also ends
    // the job as stopped, and the switch below would report it as a KeyboardInterrupt in place of
    // the user's own exception.
    if (sink.status().failed()) sink.status().raise();
    switch (r.status) {
    case JobStatus::Completed:
    case JobStatus::NotAllWritten: break;
    // Reached when the job says it was stopped but no Python exception was kept.
    case JobStatus::Stopped: PyErr_SetNone(PyExc_KeyboardInterrupt); throw py::error_already_set();
    // raise_refusal never returns, nor does raise_job_error in the cases below, which is why these
    // cases have no break and do not run on into the next one.
    case JobStatus::Refused: raise_refusal(r.why, sink.notes);
    case JobStatus::SingularCell:
        // Only the first line of the reason is used. If there is no line break, find gives npos
        // and the whole text is kept.
        raise_job_error(PyExc_ValueError, r.why.substr(0, r.why.find('\n')) + " (singular cell)", sink.notes);
    case JobStatus::RunError: {
        // The pass's message ("ERROR WRITING OUTPUT FILE AFTER LINE ...") and what the
        // job said of it.
        std::string said = std::string(trim_right(r.status_message));
        // Leading blanks are removed. For a message made up of blanks find_first_not_of gives
        // npos, and the erase then leaves an empty string.
        said.erase(0, said.find_first_not_of(' '));
        std::vector<std::string> notes = sink.notes;
        // When the result gives no reason, the last note is taken as one. It is removed from the
        // copied list so that it does not show twice, once in the message and once among the
        // exception's notes. sink.notes itself is not changed.
        std::string more = r.why;
        if (more.empty() && !notes.empty()) {
            more = notes.back();
            notes.pop_back();
        }
        // The separator is written only when both parts exist, so a run with no status message
        // gives the reason alone.
        if (!more.empty()) said += (said.empty() ? "" : "; ") + more;
        raise_job_error(PyExc_OSError, said, notes);
    }
    }
    // Warnings are issued on the successful path only; on the others the notes go with the
    // exception.
    warn_about(sink.notes);
    return r;
}

// restrict: the request of the keywords beyond the cell's.
struct RestrictKeywords {
    // The struct is filled by position in the binding of restrict, so the order of the members is
    // part of its use. space_group and block stand side by side with the same type, and swapping
    // them would still compile. The handles borrow their objects from the bound function's
    // parameters.
    std::string in_type, out_type;
    bool beams = false;
    py::handle axis_per_run;
    bool keep_dipped = false;
    py::handle dips_report;
    int hklf = 0;
    py::handle twin_law;
    std::string space_group, block;
    bool scale_to_fit = false;
    int threads = 0;
};

// Keywords are translated in the order in which they are reported when wrong: the cell's group
// first, then the paths, layouts and twin options. Nothing is opened for output before run_job;
// until then only the settings, cell and description files have been read.
py::dict restrict_job(py::handle input, py::handle output, const CellKeywords& k, const RestrictKeywords& o,
                      py::object progress) {
    ModuleSink sink(std::move(progress));
    // The path is needed before the request is built, because job_request accepts a call without
    // an axis only when such a file is given. The same string is stored in the job further down.
    const std::string per_run = optional_path(o.axis_per_run, "axis_per_run");
    JobRequest job = job_request(JobKind::Restrict, k, AxisUse::OrPerRun, !per_run.empty(), sink);
    job.input = path_text(input, "input_path");
    job.output = path_text(output, "output_path");
    job.in_type = layout_of(o.in_type);
    job.out_type = layout_of(o.out_type);
    job.beams = o.beams;
    job.run_axes_path = per_run;
    job.keep_dipped = o.keep_dipped;
    job.dips_report = optional_path(o.dips_report, "dips_report");
    // 0 stands for "not given" and is passed on, so that the job can decide how the file is to be
    // read.
    if (o.hklf != 0 && o.hklf != 4 && o.hklf != 5)
        throw py::value_error("hklf is 4 (plain records) or 5 (a twin file)");
    job.twin.hklf = o.hklf;
    // Without the keyword the vector stays empty. With it the vector holds nine numbers in row
    // order, and since the bounds are infinite, finiteness is the only test on each.
    if (!o.twin_law.is_none()) {
        const auto seq = py::cast<py::sequence>(o.twin_law);
        if (seq.size() != 9) throw py::value_error("twin_law takes nine numbers: r11 r12 r13 r21 r22 r23 r31 r32 r33");
        for (std::size_t i = 0; i < 9; ++i)
            job.twin.law.push_back(number_in(seq[i], "twin_law", -HUGE_VAL, HUGE_VAL, false, false, "the reals"));
    }
    job.twin.sg = o.space_group;
    job.block = o.block;
    job.records.scale_to_fit = o.scale_to_fit;
    if (o.threads < 0 || o.threads > 2) throw py::value_error("threads is 0 (the program chooses), 1 or 2");
    job.records.pass.threads = o.threads;
    const JobResult r = run_job(job, sink);
    py::dict d = result_dict(r, sink);
    // The two kinds of run give different keys: with beams the reasons for dropping records,
    // otherwise how the file was read and why. Code that uses the dict must not expect both.
    if (o.beams) {
        d["dropped"] = dropped_dict(r.dropped);
    } else {
        d["reading"] = reading_name(r.reading);
        d["reading_why"] = r.reading_why;
    }
    if (r.reading == Reading::Twin) d["twin"] = twin_dict(r.twin);
    return d;
}

// Generation has no input file and no per-run axes, so one axis is required unless a settings file
// supplies it. The anvil and gasket keywords are not offered, and the binding passes None for
// them.
py::dict generate_job(py::handle output, const CellKeywords& k, const std::string& out_type, int threads,
                      py::object progress) {
    ModuleSink sink(std::move(progress));
    JobRequest job = job_request(JobKind::Generate, k, AxisUse::Required, false, sink);
    job.output = path_text(output, "output_path");
    job.out_type = layout_of(out_type);
    if (threads < 0 || threads > 2) throw py::value_error("threads is 0 (the program chooses), 1 or 2");
    job.records.pass.threads = threads;
    // run_job finishes before the body of result_dict starts, and the sink is passed by reference,
    // so the notes made during the run are all in the result.
    return result_dict(run_job(job, sink), sink);
}

// correct: the correction's own keywords, checked as the command checks its options.
struct CorrectKeywords {
    // Filled by position in the binding of correct. report and the five members after it are all
    // handles, so an exchange among them would go unnoticed by the compiler.
    std::string in_type;
    py::handle report, mu_anvil, mu_seat, crystal, max_correction, axis_per_run;
    std::string block;
    bool keep_dipped = false;
};

// The steps are those of restrict_job: sink, per-run path, shared request, own options, run,
// result. The options are written only where a keyword was given, so the request's own defaults
// stay in force for the rest.
py::dict correct_job(py::handle input, py::handle output, const CellKeywords& k, const CorrectKeywords& o,
                     py::object progress) {
    ModuleSink sink(std::move(progress));
    const std::string per_run = optional_path(o.axis_per_run, "axis_per_run");
    JobRequest job = job_request(JobKind::Correct, k, AxisUse::OrPerRun, !per_run.empty(), sink);
    job.input = path_text(input, "input_path");
    job.output = path_text(output, "output_path");
    job.in_type = layout_of(o.in_type);
    job.run_axes_path = per_run;
    job.block = o.block;
    job.keep_dipped = o.keep_dipped;
    CorrectRequest& c = job.correct;
    c.report = optional_path(o.report, "report");
    // The upper bound is open at infinity, but an infinite value has already been refused as not
    // finite, so in effect any finite coefficient from 0 upwards passes.
    if (!o.mu_anvil.is_none()) c.mu_anvil = number_in(o.mu_anvil, "mu_anvil", 0.0, HUGE_VAL, false, true, "[0, inf)");
    if (!o.mu_seat.is_none()) c.mu_seat = number_in(o.mu_seat, "mu_seat", 0.0, HUGE_VAL, false, true, "[0, inf)");
    // Both numbers must be strictly positive here, unlike the gasket's thickness. The vector
    // receives the radius first and the height second; left empty, it means that no size was
    // given.
    if (!o.crystal.is_none()) {
        const auto seq = py::cast<py::sequence>(o.crystal);
        if (seq.size() != 2) throw py::value_error("crystal takes two numbers: the radius r and height h, micrometres");
        for (std::size_t i = 0; i < 2; ++i)
            c.crystal.push_back(number_in(seq[i], "crystal", 0.0, kPartLimitUm, true, true, "(0, 1e6) micrometres"));
    }
    if (!o.max_correction.is_none())
        c.max_correction = number_in(o.max_correction, "max_correction", 1.0, 1e15, false, false, "[1, 1e15]");
    const JobResult r = run_job(job, sink);
    py::dict d = result_dict(r, sink);
    d["dropped"] = dropped_dict(r.dropped);
    d["blocked"] = r.correction.blocked;
    // These figures sit in a dict of their own, so that "largest" and the others are not mixed up
    // with the counts on the upper level.
    py::dict applied;
    applied["smallest"] = r.correction.smallest;
    applied["median"] = r.correction.median;
    applied["largest"] = r.correction.largest;
    d["correction"] = applied;
    return d;
}

// The job needs neither an axis nor openings, hence AxisUse::None and the many None entries in its
// binding. It has no progress callback either: the sink gets None, and its status only watches for
// signals.
py::dict axis_job(py::handle input, const CellKeywords& k, const std::string& block, const std::string& format,
                  py::handle write_axes) {
    ModuleSink sink{py::none()};
    JobRequest job = job_request(JobKind::Axis, k, AxisUse::None, false, sink);
    job.input = path_text(input, "input_path");
    job.block = block;
    if (format != "text" && format != "json") throw py::value_error("format is \"text\" or \"json\"");
    job.axis.format = format;
    job.axis.write_axes = optional_path(write_axes, "write_axes");
    const JobResult r = run_job(job, sink);
    py::dict d;
    d["report"] = r.axis_report;
    // The report text is always returned as it is. It is parsed a second time only for the "json"
    // format, since the text form is not JSON. Both branches of the conditional must have the type
    // py::object, hence the explicit conversion of None.
    d["json"] = format == "json" ? json(r.axis_report) : py::object(py::none());
    d["axis"] = r.axis ? py::object(py::make_tuple((*r.axis)[0], (*r.axis)[1], (*r.axis)[2])) : py::object(py::none());
    d["notes"] = sink.notes;
    return d;
}

// A culet keyword: None or "auto" (each of [100], [110] and [111] tried), else
// three integers H K L, not all zero.
std::optional<std::array<int, 3>> culet_of(py::handle value, const char* name) {
    // An empty optional tells the job to choose the culet itself. The comparison with "auto" is
    // exact, so "Auto" is refused below.
    if (value.is_none() || (py::isinstance<py::str>(value) && py::cast<std::string>(value) == "auto"))
        return std::nullopt;
    const std::string bad = std::string("invalid value for ") + name + ": three integers H K L, not all zero, or auto";
    // Strings are refused before the sequence test because a Python string is itself a sequence:
    // "110" would otherwise count as three items.
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) throw py::value_error(bad);
    const auto seq = py::cast<py::sequence>(value);
    if (seq.size() != 3) throw py::value_error(bad);
    std::array<int, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
        const py::object v = seq[i];
        // An integer of any kind (int, numpy's), but not a bool or a float.
        if (py::isinstance<py::bool_>(v) || !py::hasattr(v, "__index__")) throw py::value_error(bad);
        // operator.index yields a plain Python int for NumPy's integers too, and the number is
        // compared with int's range before it is narrowed, so a large value is refused and not
        // wrapped round.
        const long long n = py::cast<long long>(py::module_::import("operator").attr("index")(v));
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) throw py::value_error(bad);
        c[i] = static_cast<int>(n);
    }
    if (c == std::array<int, 3>{0, 0, 0}) throw py::value_error(bad);
    return c;
}

// Used for both anvils. The values are copied, so the dict does not depend on the job result it
// was made from.
py::dict fit_dict(const plan::AzimuthFit& f) {
    py::dict d;
    d["culet"] = py::make_tuple(f.culet[0], f.culet[1], f.culet[2]);
    d["azimuth_deg"] = f.azimuth_deg;
    d["period_deg"] = f.period_deg;
    d["dipped"] = f.dipped;
    d["contrast"] = f.contrast;
    d["significance"] = f.significance;
    d["azimuth_sigma_deg"] = f.azimuth_sigma_deg;
    return d;
}

// The request is built as for the other jobs, with the axis required, then the search's own
// options are checked. space_group has no default in the binding, but an empty string can still be
// passed, so it is refused here before the run.
py::dict anvils_job(py::handle input, const CellKeywords& k, const std::string& space_group, py::handle culet_source,
                    py::handle culet_detector, const std::string& block, const std::string& format) {
    ModuleSink sink{py::none()};
    JobRequest job = job_request(JobKind::Anvils, k, AxisUse::Required, false, sink);
    job.input = path_text(input, "input_path");
    job.block = block;
    if (space_group.empty()) throw py::value_error("space_group is needed: its Laue class groups the equivalents");
    if (format != "text" && format != "json") throw py::value_error("format is \"text\" or \"json\"");
    job.anvils.sg = space_group;
    job.anvils.culet_source = culet_of(culet_source, "culet_source");
    job.anvils.culet_detector = culet_of(culet_detector, "culet_detector");
    job.anvils.format = format;
    const JobResult r = run_job(job, sink);
    const plan::AnvilSearch& found = r.anvil_search;
    py::dict d;
    // A side without a fit gives None, so a caller must test each side before reading its azimuth.
    d["source"] = found.source ? py::object(fit_dict(*found.source)) : py::object(py::none());
    d["detector"] = found.detector ? py::object(fit_dict(*found.detector)) : py::object(py::none());
    d["records"] = found.records;
    d["equivalents"] = found.equivalents;
    d["description"] = plan::description_lines(found);
    d["report"] = r.anvils_report;
    d["json"] = format == "json" ? json(r.anvils_report) : py::object(py::none());
    d["notes"] = sink.notes;
    return d;
}

// ---- The functions' documentation ----

#define ZEN_CELL_KEYWORDS                                                                                            \
    "    cell: (a, b, c, alpha, beta, gamma), the edges in the wavelength's unit, the angles in degrees (--cell).\n" \
    "        None: from cell_from, else the input file's own (a CIF block, an MTZ dataset, an XDS_ASCII header),\n"  \
    "        else the program's default, which the notes and a UserWarning say.\n"                                   \
    "    wavelength: the X-ray wavelength (--wave); None as for cell (the default is 0.7093).\n"                     \
    "    cell_from: a SHELX .ins/.res file or a CIF (--cell-from) whose cell, and wavelength when it gives one,\n"   \
    "        are taken first; cell= and wavelength= override them.\n"                                                \
    "    settings: a settings file (--settings): the cell, wavelength, psimax and axis in the program's four\n"      \
    "        lines, read free-form and never written; read before cell_from, and every keyword overrides it.\n"

// The macro is pasted between string literals, which the compiler joins into one text. Every piece
// must therefore end with its own line break. It serves restrict, generate and correct; the
// default opening named here is plain text and does not follow the code if that changes.
#define ZEN_OPENING_KEYWORDS                                                                                     \
    "    psimax: the half opening of both seats, degrees, in (0, 180] (--psimax). None: the description's\n"     \
    "        openings, else 40.\n"                                                                               \
    "    axis_uvw: the direct-lattice axis [u, v, w] along the load axis, pointing from the source-side anvil\n" \
    "        to the detector-side anvil (--uvw).\n"                                                              \
    "    axis_hkl: the reciprocal-lattice axis (h, k, l) along the load axis, with the same sense (--hkl).\n"    \
    "    psimax_source, psimax_detector: each seat's own half opening, degrees, in (0, 90]\n"                    \
    "        (--psimax-source, --psimax-detector). An opening is, from the strongest: the side's own keyword,\n" \
    "        psimax, the description's key, then 40.\n"                                                          \
    "    dac: the cell's description file (--dac): \"key = value\" lines for the openings, anvils, seats and\n"  \
    "        gasket; the keywords override it. A file with an error raises ValueError with its FILE:LINE.\n"

#define ZEN_PART_KEYWORDS                                                                                 \
    "    anvil_source, anvil_detector: the anvils' thicknesses, mm (--anvil-source, --anvil-detector).\n" \
    "    gasket: (D, H), the gasket hole's diameter and the gasket's thickness, micrometres (--gasket).\n"

#define ZEN_NUMBERS                                                                                        \
    "Each number is read as the batch command reads the decimal text typed for it: the float's shortest\n" \
    "repr, correctly rounded to single precision.\n"

#define ZEN_STOPS                                                                                              \
    "The job does not hold the GIL. Ctrl-C stops it within a fraction of a second and raises\n"                \
    "KeyboardInterrupt; an exception raised by progress stops it alike and is raised. The outputs then keep\n" \
    "what they held before and no temporary file is left. SIGTERM or SIGHUP, when Python leaves them at\n"     \
    "their default, end the process as usual but remove the temporary files first; a handler of the user's\n"  \
    "is left alone.\n"

// Describes the mapping made by raise_refusal and run_job. A change of exception type there has to
// be repeated here, and it then reaches all the documents that include this text.
#define ZEN_RAISES                                                                                            \
    "Raises ValueError with the batch command's reason for anything it refuses (a parameter, an input it\n"   \
    "cannot take, an output that reaches an input, a record that does not fit), OSError for a file that\n"    \
    "cannot be opened or created and for a run that failed to read or write (the output then keeps what it\n" \
    "held before), KeyboardInterrupt when stopped. The notes said before go with the exception (its\n"        \
    "__notes__, where Python has them).\n"

// Lists the keys written by result_dict; keys that a single job adds are described in that job's
// own text.
#define ZEN_RESULT                                                                                              \
    "Returns a dict: read (the records taken, an end marker 0 0 0 among them), written, too_large\n"            \
    "(accessible records whose values do not fit their columns, left out), sigma_replaced, all_written\n"       \
    "(False when too_large records were left out: the command's status 4), message (the status line the\n"      \
    "command prints on standard output), scale_exponent (every F^2 and sigma divided by 10 to this), notes\n"   \
    "(the lines the command prints on standard error after \"zenvoral-cli: \", in order; warnings among them\n" \
    "are also issued as UserWarning).\n"

constexpr const char* kRestrictDoc =
    "Writes the accessible reflections of INPUT to OUTPUT, whole or not at all, as zenvoral-cli restrict does:\n"
    "byte for byte the same file, the same notes. INPUT is read as the command reads it: a fixed layout\n"
    "(F list .abs, SHELX F-squared .hkl), a twin file (HKLF 5: its groups kept or dropped whole), a CIF with\n"
    "_shelx_hkl_file (to a copy of the CIF when OUTPUT ends in .cif) or a _refln_ loop, an MTZ or an\n"
    "XDS_ASCII file (written in its own format, or in the fixed layout out_type names).\n" ZEN_NUMBERS
    "\n"
    "Parameters:\n"
    "    input_path, output_path: paths (str or os.PathLike).\n" ZEN_CELL_KEYWORDS ZEN_OPENING_KEYWORDS
        ZEN_PART_KEYWORDS
    "    One of axis_uvw, axis_hkl or axis_per_run is needed.\n"
    "    in_type, out_type: \"abs\" or \"hkl\" (--in-type, --out-type); \"\": from the file's name.\n"
    "    beams: keep the records whose measured beams passed the cell (--beams): a SHELX F-squared file with\n"
    "        six direction cosines after the batch column, or a CIF that holds one.\n"
    "    axis_per_run: with beams, each record decided about its own run's axis, from this file as axis()\n"
    "        writes it with write_axes (--axis-per-run); axis_uvw and axis_hkl are then refused.\n"
    "    hklf: 4 reads a SHELX file record by record, 5 as a twin file (--hklf); 0: cell_from's HKLF\n"
    "        instruction, else the file's structure.\n"
    "    twin_law: nine numbers r11 ... r33 giving domain 2's indices from domain 1's (--twin-law); None:\n"
    "        fitted from the file.\n"
    "    space_group: symbol or number whose Laue group's equivalent indices the twin law's fit allows (--sg).\n"
    "    block: a CIF input's data block (--block); \"\": the one that holds reflections.\n"
    "    scale_to_fit: when accessible values do not fit their columns, divide every F^2 and sigma by the\n"
    "        least power of ten that makes them fit (--scale-to-fit).\n"
    "    threads: 0 lets the program choose, 1 keeps to one, 2 (--threads); the output is the same.\n"
    "    keep_dipped: with beams and the anvils' orientations (dac's diamond_source, diamond_detector),\n"
    "        records an anvil's reflection dips are counted and kept instead of left out (--keep-dipped).\n"
    "    dips_report: with beams and an anvil's orientation, a file to write each record's smallest deviation\n"
    "        from the anvils' Bragg angles to, per side (TSV) (--report).\n"
    "    progress: called with the number of records read so far, every 65536 records.\n\n" ZEN_RESULT
    "Also, by the indices: reading (\"records\", \"plain batches\" or \"twin\") and reading_why (why, or \"\"\n"
    "when nothing asked); for a twin file, twin: {groups_kept, groups_dropped, laws: the laws fitted, each\n"
    "{domain, law (its rows: new h = r11 h + r12 k + r13 l), determinant, pairs, inliers, median_angle,\n"
    "largest_angle (degrees)}}. With beams, dropped: the records dropped for each reason {source, detector,\n"
    "gasket, dipped_source, dipped_detector} (the dipped ones counted, and kept with keep_dipped).\n\n" ZEN_RAISES
    "\n" ZEN_STOPS;

constexpr const char* kGenerateDoc =
    "Writes every accessible reflection within the cell's 2-theta range, as zenvoral-cli generate does (whole\n"
    "or not at all, byte for byte the command's file). A set that would not fit the free space of OUTPUT's\n"
    "file system is refused before it is made.\n" ZEN_NUMBERS
    "\n"
    "Parameters:\n"
    "    output_path: the path to write (str or os.PathLike).\n" ZEN_CELL_KEYWORDS ZEN_OPENING_KEYWORDS
    "    One of axis_uvw and axis_hkl is needed.\n"
    "    out_type: \"abs\" or \"hkl\" (--out-type); \"\": from the file's name.\n"
    "    threads: 0, 1 or 2 (--threads); the output is the same.\n"
    "    progress: called with the number of candidates taken so far, every 65536.\n\n" ZEN_RESULT "\n" ZEN_RAISES
    "\n" ZEN_STOPS;

constexpr const char* kCorrectDoc =
    "Corrects the intensities of INPUT for the absorption of the cell along each record's measured beams, as\n"
    "zenvoral-cli correct does (byte for byte its file and report): every F^2 and sigma multiplied by\n"
    "T_ref / T; records whose beams the cell blocks are left out. INPUT is a fixed-layout file with direction\n"
    "cosines after the batch column, or a CIF that holds one (to a copy of the CIF when OUTPUT ends in "
    ".cif).\n" ZEN_NUMBERS
    "\n"
    "Parameters:\n"
    "    input_path, output_path: paths (str or os.PathLike).\n" ZEN_CELL_KEYWORDS ZEN_OPENING_KEYWORDS
        ZEN_PART_KEYWORDS
    "    One of axis_uvw, axis_hkl or axis_per_run is needed.\n"
    "    in_type: \"abs\" or \"hkl\", the layout of INPUT and OUTPUT (--in-type); \"\": from INPUT's name.\n"
    "    report: a file to write h k l, alpha_in, alpha_out and T of every record to (TSV) (--report).\n"
    "    mu_anvil, mu_seat: linear attenuation coefficients of both anvils, both seats, 1/mm, >= 0, over the\n"
    "        materials' (--mu-anvil, --mu-seat).\n"
    "    crystal: (r, h), the crystal as a cylinder of radius r and height h, micrometres, centred in the\n"
    "        gasket's hole (--crystal); None: a point.\n"
    "    max_correction: the largest T_ref/T applied, 1 to 1e15 (--max-correction; default 100); a record\n"
    "        beyond it is left out as blocked by the cell.\n"
    "    block: a CIF input's data block (--block).\n"
    "    axis_per_run: each record's beams about its own run's axis, by its batch number, from this file as\n"
    "        axis() writes it (--axis-per-run).\n"
    "    keep_dipped: records an anvil's reflection dips (dac's diamond_source, diamond_detector) counted and\n"
    "        corrected instead of left out (--keep-dipped).\n"
    "    progress: called with the number of records taken so far.\n\n" ZEN_RESULT
    "Also dropped: the records left out by their measured beams for each reason {source, detector, gasket,\n"
    "dipped_source, dipped_detector};\n"
    "blocked: those left out as blocked by the cell (T_ref/T above max_correction); correction: T_ref/T\n"
    "over the records written {smallest, median, largest}. The message holds the command's standard\n"
    "output: the counts and the smallest, median and largest correction.\n\n" ZEN_RAISES "\n" ZEN_STOPS;

constexpr const char* kAxisDoc =
    "The load axis read from the direction cosines of a SHELX F-squared file (or a CIF that holds one), as\n"
    "zenvoral-cli axis finds it: every record's cosines checked against the cell and wavelength, the axis the\n"
    "middle of a symmetric scan's arc or where several scans' circles cross; several loadings are told\n"
    "apart.\n\n"
    "Parameters:\n"
    "    input_path: the path (str or os.PathLike).\n" ZEN_CELL_KEYWORDS
    "    block: a CIF input's data block (--block).\n"
    "    format: \"text\" or \"json\" (--format): the report's form.\n"
    "    write_axes: a file to write each loading's axis to, one line a run, for axis_per_run of restrict\n"
    "        and correct (--write-axes).\n\n"
    "Returns a dict: report (the command's standard output, text or JSON, as it prints it), json (the report\n"
    "parsed, with format=\"json\"; else None), axis (the axis found as a real-valued (u, v, w), or None when the\n"
    "file holds several loadings), notes.\n\n" ZEN_RAISES
    "\n"
    "The fit does not hold the GIL, but Ctrl-C does not stop it: KeyboardInterrupt comes once it has\n"
    "ended.\n";

constexpr const char* kAnvilsDoc =
    "Each anvil's azimuth found from the records its reflections dip, as zenvoral-cli anvils finds it: the\n"
    "records grouped into equivalents by the space group's Laue class, each record's shortfall from its\n"
    "group's median, and per side the azimuth whose predicted dips best explain them. INPUT is a SHELX\n"
    "F-squared file with direction cosines after the batch column, a CIF that holds one, an XDS_ASCII file or\n"
    "INTEGRATE.HKL (the beams from its header), or an unmerged MTZ file (from its batch headers).\n\n"
    "Parameters:\n"
    "    input_path: the path (str or os.PathLike).\n" ZEN_CELL_KEYWORDS
    "    axis_uvw, axis_hkl: the load axis, exactly one of them (--uvw, --hkl), unless settings gives it.\n"
    "    dac: the cell's description file (--dac): its dip_dmin and dip_width set the dips' model.\n"
    "    space_group: symbol or number (--sg), required: its Laue class groups the equivalents.\n"
    "    culet_source, culet_detector: each anvil's diamond direction along the load axis, (H, K, L) integers\n"
    "        not all zero (--culet-source, --culet-detector); None or \"auto\": [100], [110] and [111] tried,\n"
    "        the one of the greatest significance kept.\n"
    "    block: a CIF input's data block (--block).\n"
    "    format: \"text\" or \"json\" (--format): the report's form.\n\n"
    "Returns a dict: source and detector (each {culet (h, k, l), azimuth_deg in [0, period_deg), period_deg,\n"
    "dipped (the records with a shortfall it dips), contrast (their mean shortfall less that of the rest),\n"
    "significance (the contrast over its standard error), azimuth_sigma_deg}), records (read), equivalents\n"
    "(records in groups of three or more), description (the diamond_source and diamond_detector lines of a\n"
    "cell description, for dac=), report (the command's standard output, text or JSON), json (the report\n"
    "parsed, with format=\"json\"; else None), notes.\n\n"
    "Raises ValueError with the command's reason when the data cannot tell (too few equivalents, no contrast,\n"
    "several azimuths equally good) and for anything else it refuses; OSError for a file that cannot be\n"
    "opened and a record that cannot be read. The search does not hold the GIL, but Ctrl-C does not stop\n"
    "it: KeyboardInterrupt comes once it has ended.\n";

#undef ZEN_CELL_KEYWORDS
#undef ZEN_OPENING_KEYWORDS
#undef ZEN_PART_KEYWORDS
#undef ZEN_NUMBERS
#undef ZEN_STOPS
#undef ZEN_RAISES
#undef ZEN_RESULT

// Shared by complete, map, faces and combine. The defaults quoted in it are fixed text, while the
// bindings below take theirs from the planner's constants, so the two must be changed together.
#define ZEN_PLAN_KEYWORDS                                                                                            \
    "    cell: (a, b, c, alpha, beta, gamma), the edges in the wavelength's unit, the angles in degrees (--cell).\n" \
    "    wavelength: the X-ray wavelength (--wave).\n"                                                               \
    "    psimax: the half opening of both seats, degrees (--psimax); None: the description's openings, else 40.\n"   \
    "    psimax_source, psimax_detector: each seat's own half opening, degrees, in (0, 90].\n"                       \
    "    dac: the cell's description file (--dac), for its openings.\n"                                              \
    "    space_group: Hermann-Mauguin or Hall symbol, or number (--sg; default \"P1\").\n"                           \
    "    dmin: the resolution limit d_min (--dmin); None: the cell's own, lambda / (2 sin psimax).\n"                \
    "    friedel: \"merge\" (Friedel mates together, the default) or \"separate\" (--friedel).\n"

constexpr const char* kAccessibleDoc =
    "For an (N, 3) array of h k l: a boolean array, True where the reflection passes the cell, the decision of\n"
    "zenvoral-cli restrict bit for bit (0 0 0 is no reflection: False). The indices are integers: an integer\n"
    "array, a list of rows, or floats that are all integral; a fractional or non-finite index raises\n"
    "ValueError naming its row, an index beyond what a reflection file holds (-999 to 9999) ValueError.\n\n"
    "Parameters:\n"
    "    indices: the (N, 3) reflections.\n"
    "    cell, wavelength: as in restrict, both required here.\n"
    "    psimax: the half opening of both seats, degrees (required; None only with dac).\n"
    "    axis_uvw, axis_hkl: the load axis, exactly one of them.\n"
    "    psimax_source, psimax_detector, dac: as in restrict.\n";

constexpr const char* kCompleteDoc =
    "Completeness for one load axis: the dict of zenvoral-cli complete --format json.\n\n"
    "Parameters:\n" ZEN_PLAN_KEYWORDS
    "    axis_uvw, axis_hkl: the load axis, exactly one of them.\n"
    "    shells: resolution shells of equal reciprocal volume (--shells).\n\n"
    "Raises ValueError for a refused plan. Ctrl-C stops it and raises KeyboardInterrupt.\n";

constexpr const char* kMapDoc =
    "Completeness of every load-axis direction on the grid of zenvoral-cli map --tsv. Returns a dict of\n"
    "arrays theta, phi (degrees), completeness (percent) and accessible, with sphere (the unique count) and\n"
    "step.\n\n"
    "Parameters:\n" ZEN_PLAN_KEYWORDS
    "    step: the grid step, degrees (--step).\n\n"
    "Raises ValueError for a refused plan. Ctrl-C stops the map and raises KeyboardInterrupt.\n";

constexpr const char* kFacesDoc =
    "The faces (hkl) and directions [uvw] ranked by completeness: the dict of zenvoral-cli faces --format\n"
    "json.\n\n"
    "Parameters:\n" ZEN_PLAN_KEYWORDS
    "    max_index: the largest index ranked, 1 to 12 (--max-index).\n"
    "    top: how many of each are listed (--top).\n"
    "    tilt: also the worst and mean completeness within this misalignment cone, degrees (--tilt).\n\n"
    "Raises ValueError for a refused plan. Ctrl-C stops the ranking and raises KeyboardInterrupt.\n";

constexpr const char* kCombineDoc =
    "The completeness of the union of several loadings: the dict of zenvoral-cli combine --format json.\n\n"
    "Parameters:\n" ZEN_PLAN_KEYWORDS
    "    axes: the loadings' axes, each \"uvw:U,V,W\" or \"hkl:H,K,L\" (--axis, at least one).\n\n"
    "Raises ValueError for a refused plan. Ctrl-C raises KeyboardInterrupt.\n";

#undef ZEN_PLAN_KEYWORDS

constexpr const char* kModuleDoc =
    "Reflections through a diamond-anvil cell, with the files, numbers and words of zenvoral-cli.\n\n"
    "Jobs on reflection files, each the batch command's byte for byte:\n"
    "    restrict(input_path, output_path, ...)  the accessible reflections of a fixed-layout file, a twin\n"
    "                                            file (HKLF 5), a CIF, an MTZ or an XDS_ASCII file;\n"
    "                                            beams=True: by the measured beams\n"
    "    generate(output_path, ...)              every accessible reflection of a cell\n"
    "    correct(input_path, output_path, ...)   the intensities corrected for the cell's absorption\n"
    "    axis(input_path, ...)                   the load axis read from the measured beams\n"
    "    anvils(input_path, ...)                 each anvil's azimuth from the records its reflections dip\n"
    "The accessibility test:\n"
    "    accessible(indices, ...)                True for each h k l that passes the cell\n"
    "Planning, the documents of the commands' --format json (map: the grid of map --tsv):\n"
    "    complete(...), map(...), faces(...), combine(...)\n\n"
    "Refusals raise ValueError (OSError for files) with the command's reason; the notes the command prints\n"
    "on standard error come back as a list. Long calls release the GIL; Ctrl-C stops restrict, generate,\n"
    "correct and the planning within a fraction of a second (KeyboardInterrupt), leaving no file behind.\n"
    "help(zenvoral.restrict) and the others give every parameter.";

}  // namespace
}  // namespace zen

// Each binding pairs a function with a list of py::arg entries, which name the parameters by
// position: the list must follow the order of the lambda's parameters. Arguments after
// py::kw_only() can be passed by keyword only, so new ones can be added without breaking callers.
// The lambdas take py::object by value, which keeps the arguments alive while the handles in
// CellKeywords refer to them.
PYBIND11_MODULE(zenvoral, m) {
    using namespace zen;
    m.doc() = kModuleDoc;
    m.attr("__version__") = kVersion;
    // psimax has no default, so leaving it out is a TypeError from the binding. An explicit None
    // gets through and is settled inside, where it is accepted only together with dac.
    m.def("accessible", &zen::accessible, py::arg("indices"), py::kw_only(), py::arg("cell"), py::arg("wavelength"),
          py::arg("psimax"), py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(),
          py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
          kAccessibleDoc);
    m.def(
        "restrict",
        [](py::object input, py::object output, py::object cell, py::object wavelength, py::object psimax,
           py::object uvw, py::object hkl, py::object ps, py::object pd, py::object dac, py::object anvil_source,
           py::object anvil_detector, py::object gasket, py::object cell_from, py::object settings,
           const std::string& in_type, const std::string& out_type, bool beams, py::object axis_per_run,
           bool keep_dipped, py::object dips_report, int hklf, py::object twin_law, const std::string& space_group,
           const std::string& block, bool scale_to_fit, int threads, py::object progress) {
            // Positional filling in the order in which CellKeywords declares its members, with
            // settings assigned afterwards because the list ends before it.
            CellKeywords k{cell, wavelength,   psimax,         uvw,    hkl,      ps, pd,
                           dac,  anvil_source, anvil_detector, gasket, cell_from};
            k.settings = settings;
            const RestrictKeywords o{in_type, out_type, beams,       axis_per_run, keep_dipped,  dips_report,
                                     hklf,    twin_law, space_group, block,        scale_to_fit, threads};
            return restrict_job(input, output, k, o, std::move(progress));
        },
        py::arg("input_path"), py::arg("output_path"), py::kw_only(), py::arg("cell") = py::none(),
        py::arg("wavelength") = py::none(), py::arg("psimax") = py::none(), py::arg("axis_uvw") = py::none(),
        py::arg("axis_hkl") = py::none(), py::arg("psimax_source") = py::none(),
        py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(), py::arg("anvil_source") = py::none(),
        py::arg("anvil_detector") = py::none(), py::arg("gasket") = py::none(), py::arg("cell_from") = py::none(),
        py::arg("settings") = py::none(), py::arg("in_type") = "", py::arg("out_type") = "", py::arg("beams") = false,
        py::arg("axis_per_run") = py::none(), py::arg("keep_dipped") = false, py::arg("dips_report") = py::none(),
        py::arg("hklf") = 0, py::arg("twin_law") = py::none(), py::arg("space_group") = "", py::arg("block") = "",
        py::arg("scale_to_fit") = false, py::arg("threads") = 0, py::arg("progress") = py::none(), kRestrictDoc);
    m.def(
        "generate",
        [](py::object output, py::object cell, py::object wavelength, py::object psimax, py::object uvw, py::object hkl,
           py::object ps, py::object pd, py::object dac, py::object cell_from, py::object settings,
           const std::string& out_type, int threads, py::object progress) {
            // The three None entries stand for anvil_source, anvil_detector and gasket, which
            // generate does not offer. They must stay, or cell_from would move into the wrong
            // member.
            CellKeywords k{cell, wavelength, psimax,     uvw,        hkl,        ps,
                           pd,   dac,        py::none(), py::none(), py::none(), cell_from};
            k.settings = settings;
            return generate_job(output, k, out_type, threads, std::move(progress));
        },
        py::arg("output_path"), py::kw_only(), py::arg("cell") = py::none(), py::arg("wavelength") = py::none(),
        py::arg("psimax") = py::none(), py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("cell_from") = py::none(), py::arg("settings") = py::none(), py::arg("out_type") = "",
        py::arg("threads") = 0, py::arg("progress") = py::none(), kGenerateDoc);
    m.def(
        "correct",
        [](py::object input, py::object output, py::object cell, py::object wavelength, py::object psimax,
           py::object uvw, py::object hkl, py::object ps, py::object pd, py::object dac, py::object anvil_source,
           py::object anvil_detector, py::object gasket, py::object cell_from, py::object settings,
           const std::string& in_type, py::object report, py::object mu_anvil, py::object mu_seat, py::object crystal,
           py::object max_correction, const std::string& block, py::object axis_per_run, bool keep_dipped,
           py::object progress) {
            CellKeywords k{cell, wavelength,   psimax,         uvw,    hkl,      ps, pd,
                           dac,  anvil_source, anvil_detector, gasket, cell_from};
            k.settings = settings;
            const CorrectKeywords o{in_type,        report,       mu_anvil, mu_seat,    crystal,
                                    max_correction, axis_per_run, block,    keep_dipped};
            return correct_job(input, output, k, o, std::move(progress));
        },
        py::arg("input_path"), py::arg("output_path"), py::kw_only(), py::arg("cell") = py::none(),
        py::arg("wavelength") = py::none(), py::arg("psimax") = py::none(), py::arg("axis_uvw") = py::none(),
        py::arg("axis_hkl") = py::none(), py::arg("psimax_source") = py::none(),
        py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(), py::arg("anvil_source") = py::none(),
        py::arg("anvil_detector") = py::none(), py::arg("gasket") = py::none(), py::arg("cell_from") = py::none(),
        py::arg("settings") = py::none(), py::arg("in_type") = "", py::arg("report") = py::none(),
        py::arg("mu_anvil") = py::none(), py::arg("mu_seat") = py::none(), py::arg("crystal") = py::none(),
        py::arg("max_correction") = py::none(), py::arg("block") = "", py::arg("axis_per_run") = py::none(),
        py::arg("keep_dipped") = false, py::arg("progress") = py::none(), kCorrectDoc);
    m.def(
        "axis",
        [](py::object input, py::object cell, py::object wavelength, py::object cell_from, py::object settings,
           const std::string& block, const std::string& format, py::object write_axes) {
            CellKeywords k{cell,       wavelength, py::none(), py::none(), py::none(), py::none(),
                           py::none(), py::none(), py::none(), py::none(), py::none(), cell_from};
            k.settings = settings;
            return axis_job(input, k, block, format, write_axes);
        },
        py::arg("input_path"), py::kw_only(), py::arg("cell") = py::none(), py::arg("wavelength") = py::none(),
        py::arg("cell_from") = py::none(), py::arg("settings") = py::none(), py::arg("block") = "",
        py::arg("format") = "text", py::arg("write_axes") = py::none(), kAxisDoc);
    m.def(
        "anvils",
        [](py::object input, py::object cell, py::object wavelength, py::object uvw, py::object hkl, py::object dac,
           py::object cell_from, py::object settings, const std::string& space_group, py::object culet_source,
           py::object culet_detector, const std::string& block, const std::string& format) {
            // No psimax keyword is offered here, so the openings come from the description, the
            // settings file or the default. The list must still have its twelve entries to bring
            // cell_from to its place.
            CellKeywords k{cell,       wavelength, py::none(), uvw,        hkl,        py::none(),
                           py::none(), dac,        py::none(), py::none(), py::none(), cell_from};
            k.settings = settings;
            return anvils_job(input, k, space_group, culet_source, culet_detector, block, format);
        },
        py::arg("input_path"), py::kw_only(), py::arg("cell") = py::none(), py::arg("wavelength") = py::none(),
        py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(), py::arg("dac") = py::none(),
        py::arg("cell_from") = py::none(), py::arg("settings") = py::none(), py::arg("space_group"),
        py::arg("culet_source") = py::none(), py::arg("culet_detector") = py::none(), py::arg("block") = "",
        py::arg("format") = "text", kAnvilsDoc);
    m.def(
        "complete",
        [](py::object cell, py::object wavelength, py::object psimax, py::object uvw, py::object hkl, py::object ps,
           py::object pd, py::object dac, const std::string& sg, py::object dmin, const std::string& friedel,
           int shells) {
            // The keywords are turned into C++ values first, with the GIL held. The lambdas below
            // then use only q and their own locals, which makes it possible to run them on another
            // thread.
            const Parameters p = parameters(cell, wavelength, psimax, uvw, hkl, ps, pd, true, dac);
            const plan::PlanRequest q = plan_request(p, sg, dmin, friedel, shells, true, plan::kDefaultStep);
            // The three wrappers depend on this order. interruptible runs the work on its own
            // thread and raises a signal or the work's failure, planned turns a PlanError into a
            // ValueError, and json parses the finished text with the GIL held again.
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    // The engine may have been cut short by the cancel flag, so nothing is
                    // computed from it after that. The empty string is never parsed: the flag is
                    // set only after a signal was caught, and interruptible then raises that
                    // signal.
                    if (plan::cancelled(cancel)) return std::string();
                    return plan::format_complete(sp, q.axis, plan::completeness(e, q.axis, {}), plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("axis_uvw") = py::none(), py::arg("axis_hkl") = py::none(), py::arg("psimax_source") = py::none(),
        py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(), py::arg("friedel") = "merge",
        py::arg("shells") = plan::kDefaultShells, kCompleteDoc);
    m.def(
        "map",
        [](py::object cell, py::object wavelength, py::object psimax, py::object ps, py::object pd, py::object dac,
           const std::string& sg, py::object dmin, const std::string& friedel, double step) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            // No axis is chosen here, so has_axis is false. The step is passed in so that the
            // request's check sees it before the grid is made.
            const plan::PlanRequest q = plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, step);
            const plan::Map map = planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    // Both returns must have the same type for the lambda's result to be deduced,
                    // hence an empty Map and not an empty string. It is discarded when the signal
                    // is raised.
                    if (plan::cancelled(cancel)) return plan::Map{};
                    // hardware_concurrency may return 0 when the number is unknown, and the
                    // maximum with 1 keeps at least one thread. These threads work inside the
                    // worker that interruptible starts.
                    return plan::compute_map(e, step, plan::Region::Unique,
                                             std::max(1u, std::thread::hardware_concurrency()), cancel);
                });
            });
            const auto n = static_cast<py::ssize_t>(map.points.size());
            py::array_t<double> theta(n), phi(n), completeness(n);
            py::array_t<std::int64_t> count(n);
            // The four arrays are filled in one pass, so entry i of each belongs to the same
            // direction. This happens after interruptible has returned, with the GIL held, as the
            // arrays are Python objects.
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
        py::arg("step") = plan::kDefaultStep, kMapDoc);
    m.def(
        "faces",
        [](py::object cell, py::object wavelength, py::object psimax, py::object ps, py::object pd, py::object dac,
           const std::string& sg, py::object dmin, const std::string& friedel, int max_index, int top, double tilt) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            const plan::PlanRequest q =
                plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, plan::kDefaultStep);
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    // The third argument of low_index_axes separates the two lists: true for the
                    // faces (hkl), false for the directions [uvw]. Both rankings are given the
                    // cancel flag and may stop early, so a partial list is discarded by the test
                    // that follows them.
                    auto faces = plan::rank_axes(e, plan::low_index_axes(sp, max_index, true), tilt, cancel);
                    auto dirs = plan::rank_axes(e, plan::low_index_axes(sp, max_index, false), tilt, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    // The lists are cut only after ranking, so the best entries are the ones kept.
                    // A top of 0 or less leaves a list whole, and the size test keeps resize from
                    // growing a shorter one.
                    if (top > 0 && faces.size() > static_cast<std::size_t>(top))
                        faces.resize(static_cast<std::size_t>(top));
                    if (top > 0 && dirs.size() > static_cast<std::size_t>(top))
                        dirs.resize(static_cast<std::size_t>(top));
                    // The flag asks for the misalignment figures, which are wanted only when the
                    // cone has a size; with the default tilt of 0 they are left out.
                    return plan::format_ranking(sp, faces, dirs, tilt > 0.0, plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(), py::arg("friedel") = "merge",
        py::arg("max_index") = plan::kDefaultMaxIndex, py::arg("top") = plan::kDefaultTop, py::arg("tilt") = 0.0,
        kFacesDoc);
    m.def(
        "combine",
        [](py::object cell, py::object wavelength, py::object psimax, py::object ps, py::object pd, py::object dac,
           const std::vector<std::string>& axes, const std::string& sg, py::object dmin, const std::string& friedel) {
            const Parameters p = parameters(cell, wavelength, psimax, py::none(), py::none(), ps, pd, false, dac);
            const plan::PlanRequest q =
                plan_request(p, sg, dmin, friedel, plan::kDefaultShells, false, plan::kDefaultStep);
            std::vector<plan::Axis> list;
            // Each text is parsed before the work starts, while the GIL is held, and planned()
            // turns a malformed one into a ValueError. The first bad entry ends the call.
            for (const std::string& a : axes) list.push_back(planned([&] { return plan::parse_axis(a); }));
            // The axes keyword is required, but an empty list is still a valid argument for the
            // binding, so it is refused here.
            if (list.empty()) throw py::value_error("combine needs at least one axis, \"uvw:U,V,W\" or \"hkl:H,K,L\"");
            return json(planned([&] {
                return interruptible([&](const plan::CancelFlag* cancel) {
                    const plan::Sphere sp(q.setup);
                    const plan::Engine e(sp, cancel);
                    if (plan::cancelled(cancel)) return std::string();
                    // The loadings are counted as a union, so a reflection reached by two axes
                    // counts once and the total is not the sum of the single completenesses.
                    return plan::format_combine(sp, list, plan::union_count(e, list), nullptr, plan::Format::Json);
                });
            }));
        },
        py::kw_only(), py::arg("cell"), py::arg("wavelength"), py::arg("psimax") = py::none(),
        py::arg("psimax_source") = py::none(), py::arg("psimax_detector") = py::none(), py::arg("dac") = py::none(),
        py::arg("axes"), py::arg("space_group") = plan::kDefaultSpaceGroup, py::arg("dmin") = py::none(),
        py::arg("friedel") = "merge", kCombineDoc);
}
