// Speed of restrict --beams on an XDS_ASCII file next to restrict by the indices on
// the same file, both as the restrict job makes them (the file read whole, each row
// decided, the kept lines written), and of the beams rebuilt from the header alone.
//
// The input is a simulated measurement (tests/xds_simulator.hpp), its records
// repeated up to a million lines; it is made once in the temporary directory and
// removed with the output when the program ends. Items are records; rates per
// wall-clock second.
//
// Run: build/bench/bench_xds --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "formats/xds_ascii.hpp"
#include "formats/xds_beams.hpp"
#include "run/job.hpp"
#include "xds_simulator.hpp"

namespace {

namespace fs = std::filesystem;
namespace sim = zen::testing_support::xds;

constexpr std::size_t kRecords = 1'000'000;

struct Files {
    fs::path input, output;
    std::string text;
    Files() {
        const std::string stem = "zenvoral_bench_xds_" + std::to_string(::getpid());
        input = fs::temp_directory_path() / (stem + "_XDS_ASCII.HKL");
        output = fs::temp_directory_path() / (stem + "_out.HKL");
        sim::Experiment x;
        x.derive();
        const std::vector<sim::Spot> spots = x.spots();
        std::vector<sim::Spot> all;
        all.reserve(kRecords);
        for (std::size_t n = 0; n < kRecords; ++n) all.push_back(spots[n % spots.size()]);
        text = sim::xds_ascii(x, all);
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

class Sink : public zen::JobSink {
public:
    struct Quiet : zen::StatusLine {
        void WLINE(std::string_view) override {}
    } line;
    zen::StatusLine& status() override { return line; }
    void note(std::string_view) override {}
};

void restrict(benchmark::State& state, bool beams) {
    const Files& f = files();
    zen::JobRequest rq;
    rq.input = f.input.string();
    rq.output = f.output.string();
    rq.state.PARAMS.PSIMAX = 25.0f;
    rq.state.PARAMS.UVW = {1.0f, 0.0f, 1.0f};
    rq.given.axis = true;
    rq.beams = beams;
    rq.quiet = true;
    std::int64_t out = -1;
    for (auto _ : state) {
        Sink sink;
        const zen::JobResult r = zen::execute_restrict(rq, sink);
        if (r.status != zen::JobStatus::Completed || r.counts.IREFIN != static_cast<std::int64_t>(kRecords)) {
            state.SkipWithError(("the job did not complete: " + r.why).c_str());
            return;
        }
        out = r.counts.IREFOUT;
    }
    state.counters["written"] = static_cast<double>(out);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}

void BM_XdsRestrict(benchmark::State& state) { restrict(state, false); }
void BM_XdsRestrictBeams(benchmark::State& state) { restrict(state, true); }

void BM_XdsBeamsOnly(benchmark::State& state) {
    const Files& f = files();
    zen::XdsAsciiFile file;
    zen::XdsFault fault;
    if (!zen::read_xds_ascii(f.text, file, fault)) {
        state.SkipWithError(fault.why.c_str());
        return;
    }
    const zen::BeamFrame frame({7.8f, 8.7f, 10.9f, 90.0f, 103.0f, 90.0f}, 0.4f);
    for (auto _ : state) {
        zen::XdsMeasured m;
        if (!zen::xds_measured_beams(f.text, file, frame, m, fault)) {
            state.SkipWithError(fault.why.c_str());
            return;
        }
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRecords));
}

}  // namespace

BENCHMARK(BM_XdsRestrict)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdsRestrictBeams)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XdsBeamsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
