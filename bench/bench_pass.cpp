// Speed of the whole restriction pass on a million F-squared records, set up the way
// the batch command runs it, next to two floors: the same records read and written
// unchanged through RecordFile, and a plain byte copy of the file (read/write in
// 256 KiB chunks). Items are records processed; rates are per wall-clock second,
// since part of the cost of writing a file is not spent on the calling thread.
//
// The input is built once in the temporary directory from sucrose.hkl (its data
// lines repeated, without the terminating 0 0 0 line, up to a million lines) and
// removed with the output when the program ends; beside it the same lines with the
// old CR line ends, which hold no LF for the pass's reading of whole lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "editing/fields.hpp"
#include "editing/layout.hpp"
#include "editing/record_file.hpp"
#include "geometry/metric.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "restriction/status_line.hpp"
#include "state/run_state.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 1'000'000;
constexpr std::size_t kCopyChunk = 256 * 1024;

// The batch command's status line without the progress bar: the progress call does
// nothing, the last message is kept.
class KeepLastMessage : public zen::StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(message); }
    void PROCESS_INDICATOR(int) override {}
    std::string last;
};

// The input file and the output file of every benchmark here; both are removed
// when the program ends.
struct BenchFiles {
    fs::path input;
    fs::path input_cr;  // the same records ended by CR alone
    fs::path output;
    std::int64_t input_bytes = 0;
    std::string error;  // why the input could not be made; empty when it was

    BenchFiles() {
        const std::string stem = "zenvoral_bench_" + std::to_string(::getpid());
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        if (ec) {
            error = "no temporary directory: " + ec.message();
            return;
        }
        input = dir / (stem + "_input.hkl");
        input_cr = dir / (stem + "_input_cr.hkl");
        output = dir / (stem + "_output.hkl");
        error = build_input();
    }
    ~BenchFiles() {
        std::error_code ec;
        if (!input.empty()) fs::remove(input, ec);
        if (!input_cr.empty()) fs::remove(input_cr, ec);
        if (!output.empty()) fs::remove(output, ec);
    }
    BenchFiles(const BenchFiles&) = delete;
    BenchFiles& operator=(const BenchFiles&) = delete;

private:
    std::string build_input() {
        const char* chosen = std::getenv("ZEN_BENCH_SOURCE");
        const std::string source = chosen != nullptr && *chosen != '\0' ? chosen : ZEN_BENCH_SOURCE;
        std::ifstream src(source);
        if (!src) return "cannot read " + source;
        std::vector<std::string> lines;
        for (std::string line; std::getline(src, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
        // The last line must be the 0 0 0 terminator; it is left out so that the
        // pass runs to the end of the file.
        zen::ReflectionRecord rec;
        if (lines.empty() || zen::parse_reflection(lines.back(), zen::kTypeFSquared, rec) != 0 ||
            rec.IH != zen::Miller{0, 0, 0})
            return source + " does not end with a 0 0 0 record";
        lines.pop_back();
        for (const std::string& l : lines)
            if (zen::parse_reflection(l, zen::kTypeFSquared, rec) != 0 || rec.IH == zen::Miller{0, 0, 0})
                return source + " holds a line that is not a reflection: \"" + l + "\"";

        std::string text;
        text.reserve(static_cast<std::size_t>(kRecords) * 30);
        for (int n = 0; n < kRecords; ++n) {
            text += lines[static_cast<std::size_t>(n) % lines.size()];
            text += '\n';
        }
        std::ofstream dst(input, std::ios::binary | std::ios::trunc);
        dst.write(text.data(), static_cast<std::streamsize>(text.size()));
        dst.close();
        if (!dst) return "cannot write " + input.string();
        for (char& c : text)
            if (c == '\n') c = '\r';
        std::ofstream cr(input_cr, std::ios::binary | std::ios::trunc);
        cr.write(text.data(), static_cast<std::streamsize>(text.size()));
        cr.close();
        if (!cr) return "cannot write " + input_cr.string();
        input_bytes = static_cast<std::int64_t>(text.size());
        return {};
    }
};

BenchFiles& files() {
    static BenchFiles f;
    return f;
}

bool read_whole(const fs::path& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// Line feeds in the file, or -1 when it cannot be read.
std::int64_t count_lines(const fs::path& path) {
    std::string text;
    if (!read_whole(path, text)) return -1;
    std::int64_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// ------------------------------------------------------------------ the pass

struct PassRun {
    zen::PassCounts counts;
    std::string message;
    int run_error = 0;
    int open_status = 0;
    int close_status = 0;
};

// One run as the batch command makes it: input on handle 1 (existing file), output
// on handle 2 (replaced), the pass, then the output closed. `cr_only` reads the
// input with CR line ends.
PassRun run_pass(zen::RunState& st, const BenchFiles& f, const zen::PassOptions& options = {}, bool cr_only = false) {
    PassRun r;
    zen::Units units;
    zen::RecordFile& in = units[st.FILES.INUNIT];
    zen::RecordFile& out = units[st.FILES.IOUTUNIT];
    r.open_status = in.open((cr_only ? f.input_cr : f.input).string(), zen::OpenMode::Existing);
    if (r.open_status != 0) return r;
    st.FILES.INSTATE = 1;
    r.open_status = out.open(f.output.string(), zen::OpenMode::Replace);
    if (r.open_status != 0) return r;
    st.FILES.IOUTSTATE = 1;
    KeepLastMessage status;
    st.FLAGS.IRUNERR = 0;
    r.counts = zen::RESTRICT_DATA(st, units, status, options);
    r.close_status = out.close();
    in.close();
    r.run_error = st.FLAGS.IRUNERR;
    r.message = std::move(status.last);
    return r;
}

// threads: 0 as the programs choose, 1 or 2 that many; out_type the output layout;
// cr_only: the input with CR line ends, checked to give the LF input's output.
void restrict_pass(benchmark::State& state, float psimax, int threads = 0, int out_type = zen::kTypeFSquared,
                   bool cr_only = false, float detector = std::numeric_limits<float>::quiet_NaN()) {
    zen::PassOptions options;
    options.threads = threads;
    const BenchFiles& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    zen::RunState st;
    st.CELL.CELL = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = psimax;
    st.SIDES.PSIMAX_DETECTOR = detector;
    st.PARAMS.UVW = {0.0f, 0.0f, 1.0f};  // the batch command's default axis [001]
    st.FLAGS.IHKL = 0;
    st.FILES.INTYPE = zen::kTypeFSquared;
    st.FILES.IOUTTYPE = out_type;
    if (zen::METRIC_TENSOR(st) != 0) {
        state.SkipWithError("cell refused");
        return;
    }

    // The answer first: a completed pass over every record, and an output file
    // holding exactly the records it says it wrote.
    const PassRun first = run_pass(st, f);
    if (first.open_status != 0) {
        state.SkipWithError("cannot open the input or the output file");
        return;
    }
    if (first.message.rfind("PROGRAM COMPLETED:", 0) != 0 || first.run_error != 0) {
        state.SkipWithError(("pass did not complete: " + first.message).c_str());
        return;
    }
    if (first.close_status != 0) {
        state.SkipWithError("output file could not be written");
        return;
    }
    if (first.counts.IREFIN != kRecords) {
        state.SkipWithError(
            ("pass read " + std::to_string(first.counts.IREFIN) + " records, not " + std::to_string(kRecords)).c_str());
        return;
    }
    const std::int64_t lines = count_lines(f.output);
    if (lines != first.counts.IREFOUT) {
        state.SkipWithError(
            ("output holds " + std::to_string(lines) + " lines, the pass wrote " + std::to_string(first.counts.IREFOUT))
                .c_str());
        return;
    }
    if (cr_only) {
        std::string from_lf;
        std::string from_cr;
        const PassRun cr = run_pass(st, f, options, true);
        if (!read_whole(f.output, from_cr) || run_pass(st, f, options).close_status != 0 ||
            !read_whole(f.output, from_lf) || cr.message != first.message || from_cr != from_lf) {
            state.SkipWithError("the CR-ended input does not give the output of the LF-ended one");
            return;
        }
    }

    for (auto _ : state) {
        const PassRun r = run_pass(st, f, options, cr_only);
        if (r.open_status != 0 || r.run_error != 0 || r.close_status != 0 || r.counts.IREFIN != first.counts.IREFIN ||
            r.counts.IREFOUT != first.counts.IREFOUT || r.counts.too_large != first.counts.too_large) {
            state.SkipWithError("a timed pass differs from the checked one");
            return;
        }
        benchmark::DoNotOptimize(r.counts);
    }
    state.SetLabel(std::string(zen::trim_right(first.message)));
    state.counters["written"] = static_cast<double>(first.counts.IREFOUT);
    state.counters["written_frac"] =
        static_cast<double>(first.counts.IREFOUT) / static_cast<double>(first.counts.IREFIN);
    state.counters["too_large"] = static_cast<double>(first.counts.too_large);
    state.SetItemsProcessed(state.iterations() * first.counts.IREFIN);
    state.SetBytesProcessed(state.iterations() * f.input_bytes);
}

// Psi max 40: roughly three records in ten are accessible and written.
void BM_RestrictPass_Psi40(benchmark::State& state) { restrict_pass(state, 40.0f); }
BENCHMARK(BM_RestrictPass_Psi40)->Unit(benchmark::kMillisecond)->UseRealTime();

// Psi max 90: almost every record is written, so formatting and writing dominate.
void BM_RestrictPass_Psi90(benchmark::State& state) { restrict_pass(state, 90.0f); }
BENCHMARK(BM_RestrictPass_Psi90)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two openings, 40 degrees on the source side and 30 on the detector side: every record
// through the two-sided bound (its arc sine in double) instead of the vector lanes.
void BM_RestrictPass_Psi40_30_OneThread(benchmark::State& state) {
    restrict_pass(state, 40.0f, 1, zen::kTypeFSquared, false, 30.0f);
}
BENCHMARK(BM_RestrictPass_Psi40_30_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same passes on one thread and on two, whatever the machine would choose.
void BM_RestrictPass_Psi40_OneThread(benchmark::State& state) { restrict_pass(state, 40.0f, 1); }
BENCHMARK(BM_RestrictPass_Psi40_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RestrictPass_Psi40_TwoThreads(benchmark::State& state) { restrict_pass(state, 40.0f, 2); }
BENCHMARK(BM_RestrictPass_Psi40_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RestrictPass_Psi90_OneThread(benchmark::State& state) { restrict_pass(state, 90.0f, 1); }
BENCHMARK(BM_RestrictPass_Psi90_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RestrictPass_Psi90_TwoThreads(benchmark::State& state) { restrict_pass(state, 90.0f, 2); }
BENCHMARK(BM_RestrictPass_Psi90_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records with old CR line ends: no LF in the whole file, so every record
// comes through next_record, with read_lines asked again after each.
void BM_RestrictPass_Psi40_CrOnly_OneThread(benchmark::State& state) {
    restrict_pass(state, 40.0f, 1, zen::kTypeFSquared, true);
}
BENCHMARK(BM_RestrictPass_Psi40_CrOnly_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_RestrictPass_Psi40_CrOnly_TwoThreads(benchmark::State& state) {
    restrict_pass(state, 40.0f, 2, zen::kTypeFSquared, true);
}
BENCHMARK(BM_RestrictPass_Psi40_CrOnly_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// F-squared records written as an F list (F = sqrt(F^2), F9.d, F5.d, F10.5, I5).
void BM_RestrictPass_Psi90_FListOut_OneThread(benchmark::State& state) {
    restrict_pass(state, 90.0f, 1, zen::kTypeFList);
}
BENCHMARK(BM_RestrictPass_Psi90_FListOut_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------- record copy (I/O floor)

struct CopyRun {
    std::int64_t records = 0;
    int status = 0;  // 0, or the first failing status
};

CopyRun copy_records(const BenchFiles& f) {
    CopyRun r;
    zen::Units units;
    zen::RecordFile& in = units[1];
    zen::RecordFile& out = units[2];
    if ((r.status = in.open(f.input.string(), zen::OpenMode::Existing)) != 0) return r;
    if ((r.status = out.open(f.output.string(), zen::OpenMode::Replace)) != 0) return r;
    std::string_view record;
    int s;
    while ((s = in.next_record(record)) == 0) {
        ++r.records;
        if ((r.status = out.write_record(record, r.records)) != 0) return r;
    }
    if (s != zen::kReadEnd) r.status = s;
    const int c = out.close();
    if (r.status == 0) r.status = c;
    in.close();
    return r;
}

// The output must be the input with CR LF line ends.
std::string check_record_copy(const BenchFiles& f) {
    std::string in_text;
    std::string out_text;
    if (!read_whole(f.input, in_text) || !read_whole(f.output, out_text)) return "cannot read back the files";
    std::string expected;
    expected.reserve(in_text.size() + static_cast<std::size_t>(kRecords));
    for (char c : in_text) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    return out_text == expected ? std::string{} : "copied records differ from the input";
}

void BM_CopyRecords(benchmark::State& state) {
    const BenchFiles& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const CopyRun first = copy_records(f);
    if (first.status != 0 || first.records != kRecords) {
        state.SkipWithError(("record copy failed after " + std::to_string(first.records) + " records").c_str());
        return;
    }
    if (const std::string why = check_record_copy(f); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) {
        const CopyRun r = copy_records(f);
        if (r.status != 0 || r.records != first.records) {
            state.SkipWithError("a timed copy differs from the checked one");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * first.records);
    state.SetBytesProcessed(state.iterations() * f.input_bytes);
}
BENCHMARK(BM_CopyRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ plain byte copy

// Copies the input to the output in 256 KiB read/write calls; the bytes copied, or
// -1 on an error.
std::int64_t raw_copy(const BenchFiles& f, std::vector<char>& buf) {
    const int in = ::open(f.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    const int out = ::open(f.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return -1;
    }
    std::int64_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(out, buf.data() + done, static_cast<std::size_t>(got) - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        if (!ok) break;
        total += got;
    }
    if (::close(out) != 0) ok = false;
    ::close(in);
    return ok ? total : -1;
}

void BM_RawCopy(benchmark::State& state) {
    const BenchFiles& f = files();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::vector<char> buf(kCopyChunk);
    const std::int64_t first = raw_copy(f, buf);
    std::string in_text;
    std::string out_text;
    if (first != f.input_bytes || !read_whole(f.input, in_text) || !read_whole(f.output, out_text) ||
        in_text != out_text) {
        state.SkipWithError("byte copy does not reproduce the input");
        return;
    }
    for (auto _ : state) {
        const std::int64_t n = raw_copy(f, buf);
        if (n != first) {
            state.SkipWithError("a timed copy differs from the checked one");
            return;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * f.input_bytes);
}
BENCHMARK(BM_RawCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
