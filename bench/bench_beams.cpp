// Speed of the passes over measured beams on a million F-squared records with
// direction cosines: restrict --beams (also through anvils whose reflections dip the
// beams) and the absorption correction next to the plain restriction pass on the
// same file (set up as the batch command runs them, the plain pass with the threads
// the programs choose), the load axis read from the same records, and the anvils'
// azimuths found from a million records dipped by two anvils (in memory, as read).
//
// The input is a simulated measurement (tests/beam_simulator.hpp: two scans of a
// monoclinic crystal with b along the load axis), its records repeated up to a
// million lines; it is made once in the temporary directory and removed with the
// output when the program ends. Items are records; rates per wall-clock second.
//
// Run: build/bench/bench_beams --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "beam_simulator.hpp"
#include "editing/record_file.hpp"
#include "geometry/metric.hpp"
#include "planning/anvil_azimuth.hpp"
#include "planning/measured_axis.hpp"
#include "planning/space_group.hpp"
#include "restriction/beam_pass.hpp"
#include "restriction/correct_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zen::testing_support;

constexpr int kRecords = 1'000'000;

class KeepLastMessage : public zen::StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(message); }
    void PROCESS_INDICATOR(int) override {}
    std::string last;
};

SimSetup setup() {
    SimSetup s;
    s.cell = {7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0};
    s.axis_uvw = {0.0, 1.0, 0.0};
    s.spin = 20.0;
    s.scans = {SimScan{0.0, -35.0, 35.0, 1}, SimScan{90.0, -35.0, 35.0, 2}};
    s.dmin = 0.8;
    return s;
}

struct Files {
    fs::path input, output;
    std::string error;
    Files() {
        const std::string stem = "zenvoral_bench_beams_" + std::to_string(::getpid());
        input = fs::temp_directory_path() / (stem + "_input.hkl");
        output = fs::temp_directory_path() / (stem + "_output.hkl");
        const auto recs = simulate(setup());
        if (recs.empty()) {
            error = "the simulation gave no records";
            return;
        }
        std::string text;
        text.reserve(static_cast<std::size_t>(kRecords) * 82);
        for (int n = 0; n < kRecords; ++n) {
            text += recs[static_cast<std::size_t>(n) % recs.size()].line;
            text += "\r\n";
        }
        std::ofstream(input, std::ios::binary) << text;
    }
    ~Files() {
        std::error_code ec;
        fs::remove(input, ec);
        fs::remove(output, ec);
    }
};

Files& files() {
    static Files f;
    return f;
}

zen::RunState run_state() {
    const SimSetup s = setup();
    zen::RunState st;
    for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = static_cast<float>(s.cell[i]);
    st.PARAMS.WAVE = static_cast<float>(s.wave);
    st.PARAMS.PSIMAX = 38.0f;
    st.SIDES.PSIMAX_DETECTOR = 33.0f;
    st.PARAMS.UVW = {0.0f, 1.0f, 0.0f};
    st.FILES.INTYPE = zen::kTypeFSquared;
    st.FILES.IOUTTYPE = zen::kTypeFSquared;
    zen::METRIC_TENSOR(st);
    return st;
}

// One pass as the batch command makes it; `beams` picks restrict --beams, `anvils`
// the anvils' orientations it tests the dips of.
void pass(benchmark::State& state, bool beams, const zen::CellDescription* anvils = nullptr) {
    const Files& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    zen::RunState st = run_state();
    const zen::Gasket gasket{250.0, 80.0};
    std::int64_t out = -1;
    for (auto _ : state) {
        zen::Units units;
        if (units[1].open(f.input.string(), zen::OpenMode::Existing) != 0 ||
            units[2].open(f.output.string(), zen::OpenMode::Replace) != 0) {
            state.SkipWithError("cannot open the files");
            return;
        }
        st.FLAGS.IRUNERR = 0;
        KeepLastMessage status;
        const zen::PassCounts c = beams ? zen::RESTRICT_BEAMS(st, units, status, gasket, nullptr, {anvils}).counts
                                        : zen::RESTRICT_DATA(st, units, status);
        units[2].close();
        if (st.FLAGS.IRUNERR != 0 || c.IREFIN != kRecords || (out >= 0 && c.IREFOUT != out)) {
            state.SkipWithError(("the pass did not complete: " + status.last).c_str());
            return;
        }
        out = c.IREFOUT;
    }
    state.counters["written"] = static_cast<double>(out);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Restrict(benchmark::State& state) { pass(state, false); }
void BM_RestrictBeams(benchmark::State& state) { pass(state, true); }
void BM_RestrictBeamsDips(benchmark::State& state) {
    zen::CellDescription d;
    d.source.diamond = zen::DiamondOrientation{{1, 0, 0}, 10.0};
    d.detector.diamond = zen::DiamondOrientation{{1, 1, 0}, 30.0};
    pass(state, true, &d);
}

void BM_Axis(benchmark::State& state) {
    const Files& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const zen::RunState st = run_state();
    for (auto _ : state) {
        const zen::plan::MeasuredAxis a = zen::plan::measured_axis(st.CELL.CELL, st.PARAMS.WAVE, f.input.string());
        if (a.records != kRecords || a.uvw_nearest.angle > 0.5) {
            state.SkipWithError("the axis was not found");
            return;
        }
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// The correction as the batch command makes it: 1.6 mm diamond anvils, a point
// crystal in a 250 x 80 micrometre gasket, opaque seats (the records restrict --beams
// keeps are written) or a beryllium seat on the detector side (most records are).
void correct(benchmark::State& state, bool beryllium) {
    const Files& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const zen::RunState st = run_state();
    const zen::BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    zen::CellDescription d;
    d.source.anvil = zen::Plate{"C", 1.6, std::nullopt};
    d.detector.anvil = zen::Plate{"C", 1.6, std::nullopt};
    if (beryllium) d.detector.seat = zen::Plate{"Be", 2.0, std::nullopt};
    d.gasket = zen::Gasket{250.0, 80.0};
    zen::AbsorptionModel model;
    std::string why;
    if (!zen::absorption_model(frame, st, d, {}, model, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::int64_t out = -1;
    for (auto _ : state) {
        zen::RecordFile in, output;
        if (in.open(f.input.string(), zen::OpenMode::Existing) != 0 ||
            output.open(f.output.string(), zen::OpenMode::Replace) != 0) {
            state.SkipWithError("cannot open the files");
            return;
        }
        KeepLastMessage status;
        const zen::CorrectResult r =
            zen::CORRECT_ABSORPTION(in, zen::kTypeFSquared, frame, model, output, nullptr, true, status);
        output.close();
        if (r.read_error || r.write_failed || r.fault.kind != zen::BeamFault::Kind::None || r.records != kRecords ||
            (out >= 0 && r.written != out)) {
            state.SkipWithError("the correction did not complete");
            return;
        }
        out = r.written;
    }
    state.counters["written"] = static_cast<double>(out);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_CorrectOpaqueSeats(benchmark::State& state) { correct(state, false); }
void BM_CorrectBerylliumSeat(benchmark::State& state) { correct(state, true); }

// The records of eight scans of setup()'s crystal repeated up to a million, each dipped by 30 % for each of
// two anvils ([100] at 23.4 degrees, [110] at 61.7) whose reflection it meets, with
// intensities shared by the equivalents of 2/m.
std::vector<zen::plan::DipRecord> dipped_records() {
    SimSetup s = setup();
    // Eight scans, for equivalents enough to tell the azimuths apart.
    s.scans.clear();
    for (int i = 0; i < 8; ++i) s.scans.push_back(SimScan{22.5 * i, -35.0, 35.0, i + 1});
    const auto gs = sim_anvil_reciprocal(s, SimAnvil{{1, 0, 0}, 23.4}, 0.8);
    const auto gd = sim_anvil_reciprocal(s, SimAnvil{{1, 1, 0}, 61.7}, 0.8);
    const zen::RunState st = run_state();
    const zen::BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    std::vector<zen::plan::DipRecord> one;
    for (const SimRecord& r : simulate(s)) {
        const auto [h, k, l] = r.h;
        const auto key = std::max({r.h, std::array{-h, -k, -l}, std::array{-h, k, -l}, std::array{h, -k, l}});
        double intensity =
            100.0 + static_cast<double>((key[0] * 7919 + key[1] * 104729 + key[2] * 1299709) % 900 + 900) / 2;
        bool near = false;
        const int dips =
            (sim_dipped(gs, r.s0, s.wave, 0.2, near) ? 1 : 0) + (sim_dipped(gd, r.s1, s.wave, 0.2, near) ? 1 : 0);
        intensity *= std::pow(0.7, dips);
        one.push_back({r.h, intensity, frame.beams(*zen::read_cosines(std::string_view(r.line).substr(28)))});
    }
    std::vector<zen::plan::DipRecord> out;
    for (int n = 0; n < kRecords; ++n) out.push_back(one[static_cast<std::size_t>(n) % one.size()]);
    return out;
}

void BM_AnvilAzimuths(benchmark::State& state) {
    const auto records = dipped_records();
    const zen::RunState st = run_state();
    const zen::BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    const zen::plan::SpaceGroup group("P21/c");
    for (auto _ : state) {
        const zen::plan::AnvilSearch found =
            zen::plan::find_anvil_azimuths(records, frame, frame.axis(st), static_cast<double>(st.PARAMS.WAVE), group,
                                           std::array{1, 0, 0}, std::array{1, 1, 0});
        if (!found.why.empty() || std::abs(found.source->azimuth_deg - 23.4) > 0.5) {
            state.SkipWithError(("the azimuths were not found: " + found.why).c_str());
            return;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Restrict)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestrictBeams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestrictBeamsDips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectOpaqueSeats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CorrectBerylliumSeat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Axis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnvilAzimuths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
