// Speed of the single-field editing steps the record path is made of: reading an
// F8.0 field, writing F7.d, choosing decimals and formatting a whole F-squared
// record, and a free-form read of a line of six reals. Items are fields (or
// records, or lines) handled.
//
// Inputs are hidden from the optimiser by passing their array's address through
// DoNotOptimize, never a float itself: with GCC, DoNotOptimize on a non-const float
// or double lvalue ("+m,r") leaves a wrong value in the variable.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "editing/fields.hpp"
#include "editing/freeform.hpp"
#include "restriction/records.hpp"
#include "state/run_state.hpp"

namespace {

// ------------------------------------------------------------ read_real_field

struct FieldCase {
    std::string_view field;
    int d;
    float expected;
};

// Eight-column value fields as they stand in reflection files, with a point (d is
// then ignored) and without one (d implied decimals, or none).
constexpr FieldCase kFields[] = {
    {"  304.05", 0, 304.05f}, {"10060.64", 0, 10060.64f}, {"   46.24", 0, 46.24f},    {"   39.84", 0, 39.84f},
    {"    0.00", 0, 0.0f},    {"   -1.25", 0, -1.25f},    {"  568.45", 0, 568.45f},   {"    7.5 ", 0, 7.5f},
    {"   30405", 2, 304.05f}, {"    4336", 2, 43.36f},    {" 1006064", 2, 10060.64f}, {"     123", 0, 123.0f},
    {"   -4624", 2, -46.24f}, {"      12", 0, 12.0f},
};

void BM_ReadRealField(benchmark::State& state) {
    for (const FieldCase& c : kFields) {
        float v = -999.0f;
        const int s = zen::read_real_field(c.field, c.d, v);
        if (s != zen::kReadOk || v != c.expected) {
            state.SkipWithError(("read_real_field(\"" + std::string(c.field) + "\", " + std::to_string(c.d) +
                                 ") gave " + std::to_string(v) + ", status " + std::to_string(s))
                                    .c_str());
            return;
        }
    }
    // The sum of everything read in the last iteration, checked after timing.
    float expected_sum = 0.0f;
    for (const FieldCase& c : kFields) expected_sum += c.expected;
    float sum = 0.0f;
    int failures = 0;
    for (auto _ : state) {
        const FieldCase* cases = kFields;
        benchmark::DoNotOptimize(cases);
        sum = 0.0f;
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            float v = 0.0f;
            failures += zen::read_real_field(cases[i].field, cases[i].d, v) != zen::kReadOk ? 1 : 0;
            sum += v;
        }
        benchmark::DoNotOptimize(std::as_const(sum));
    }
    if (failures != 0 || sum != expected_sum) {
        state.SkipWithError("timed reads gave other values than the checked ones");
        return;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kFields)));
}
BENCHMARK(BM_ReadRealField);

// ------------------------------------------------------------------ write_real

// Values across the F7.d range of the output record: small, typical, large, negative
// and some that overflow at the higher decimals.
constexpr float kValues[] = {0.0f,    0.00123f, 0.5f,    3.14159f, 12.75f,    -12.75f,  43.36f,
                             304.05f, 568.45f,  1234.5f, 9999.99f, 10060.64f, 99999.5f, -3.5f};

struct WriteCase {
    float value;
    int d;
    std::string_view field;
};

constexpr WriteCase kWrites[] = {
    {304.05f, 2, " 304.05"}, {43.36f, 4, "43.3600"}, {10060.64f, 1, "10060.6"}, {10060.64f, 2, "*******"},
    {-12.75f, 1, "  -12.8"}, {12.75f, 1, "   12.8"}, {99999.5f, 0, "100000."},  {0.0f, 5, "0.00000"},
    {0.5f, 0, "     0."},    {-3.5f, 5, "*******"},  {0.00123f, 5, "0.00123"},  {1234.5f, 0, "  1234."},
};

void BM_WriteReal(benchmark::State& state) {
    for (const WriteCase& c : kWrites) {
        std::string out;
        zen::write_real(out, c.value, 7, c.d);
        if (out != c.field) {
            state.SkipWithError(("write_real(" + std::to_string(c.value) + ", 7, " + std::to_string(c.d) + ") gave \"" +
                                 out + "\", expected \"" + std::string(c.field) + "\"")
                                    .c_str());
            return;
        }
    }
    std::string reference;
    for (float v : kValues)
        for (int d = 0; d <= 5; ++d) zen::write_real(reference, v, 7, d);
    if (reference.size() != std::size(kValues) * 6 * 7) {
        state.SkipWithError("a written field is not 7 columns wide");
        return;
    }
    std::string out;
    out.reserve(reference.size());
    for (auto _ : state) {
        const float* values = kValues;
        benchmark::DoNotOptimize(values);
        out.clear();
        for (std::size_t i = 0; i < std::size(kValues); ++i)
            for (int d = 0; d <= 5; ++d) zen::write_real(out, values[i], 7, d);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != reference) {
        state.SkipWithError("timed writes differ from the checked ones");
        return;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kValues) * 6));
}
BENCHMARK(BM_WriteReal);

// ------------------------------------------------------------------ DYNAMIC_FT

struct DecimalsCase {
    float value;
    int decimals;
    int ierr;
};

constexpr DecimalsCase kDecimals[] = {
    {304.05f, 3, 0}, {43.36f, 4, 0}, {10060.64f, 1, 0}, {0.5f, 5, 0}, {-5.5f, 4, 0}, {1234567.0f, 0, 1},
};

void BM_DynamicFT(benchmark::State& state) {
    for (const DecimalsCase& c : kDecimals) {
        int decimals = 0;
        int ierr = 0;
        zen::DYNAMIC_FT(7, c.value, decimals, ierr);
        if (ierr != c.ierr || (ierr == 0 && decimals != c.decimals)) {
            state.SkipWithError(("DYNAMIC_FT(7, " + std::to_string(c.value) + ") gave decimals " +
                                 std::to_string(decimals) + ", ierr " + std::to_string(ierr))
                                    .c_str());
            return;
        }
    }
    // Decimals (or 100 for a refusal) summed over the values, checked after timing.
    auto choice = [](float v) {
        int decimals = 0;
        int ierr = 0;
        zen::DYNAMIC_FT(7, v, decimals, ierr);
        return ierr != 0 ? 100 : decimals;
    };
    int expected_sum = 0;
    for (float v : kValues) expected_sum += choice(v);
    int sum = 0;
    for (auto _ : state) {
        const float* values = kValues;
        benchmark::DoNotOptimize(values);
        sum = 0;
        for (std::size_t i = 0; i < std::size(kValues); ++i) sum += choice(values[i]);
        benchmark::DoNotOptimize(sum);
    }
    if (sum != expected_sum) {
        state.SkipWithError("timed decimal choices differ from the checked ones");
        return;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kValues)));
}
BENCHMARK(BM_DynamicFT);

// ----------------------------------------------------------- format_reflection

// A record of sucrose.hkl and the F-squared record written for it: decimals chosen
// by DYNAMIC_FT (three for F^2, four for sigma) in the 3I4,1X,F7,1X,F7 columns.
constexpr std::string_view kRecordIn = " -10   1   1  304.05   43.36";
constexpr std::string_view kRecordOut = " -10   1   1 304.050 43.3600";

void BM_FormatReflection(benchmark::State& state) {
    zen::ReflectionRecord rec;
    if (zen::parse_reflection(kRecordIn, zen::kTypeFSquared, rec) != zen::kReadOk) {
        state.SkipWithError("the sample record cannot be read");
        return;
    }
    std::string out;
    if (!zen::format_reflection(out, zen::kTypeFSquared, rec) || out != kRecordOut) {
        state.SkipWithError(
            ("format_reflection gave \"" + out + "\", expected \"" + std::string(kRecordOut) + "\"").c_str());
        return;
    }
    // What is written reads back as the same reflection.
    zen::ReflectionRecord back;
    if (zen::parse_reflection(out, zen::kTypeFSquared, back) != zen::kReadOk || back.IH != rec.IH ||
        back.FSQ != rec.FSQ || back.SIGFSQ != rec.SIGFSQ) {
        state.SkipWithError("the formatted record does not read back as the same reflection");
        return;
    }
    std::int64_t refused = 0;
    for (auto _ : state) {
        out.clear();
        benchmark::ClobberMemory();
        const bool ok = zen::format_reflection(out, zen::kTypeFSquared, rec);
        refused += ok ? 0 : 1;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (refused != 0 || out != kRecordOut) {
        state.SkipWithError(("timed formatting went wrong: \"" + out + "\"").c_str());
        return;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatReflection);

// ------------------------------------------------------------- read_free_text

// The cell line of a settings file: six reals, blank-separated.
constexpr std::string_view kCellLine = "  7.7727  8.7216 10.8637  90.0 102.983 90";

void BM_ReadFreeText(benchmark::State& state) {
    std::array<float, 6> cell{};
    const zen::FreeVar vars[] = {zen::FreeVar::real(cell[0]), zen::FreeVar::real(cell[1]), zen::FreeVar::real(cell[2]),
                                 zen::FreeVar::real(cell[3]), zen::FreeVar::real(cell[4]), zen::FreeVar::real(cell[5])};
    const std::array<float, 6> expected = {7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f};
    const int s = zen::read_free_text(kCellLine, vars);
    if (s != 0 || cell != expected) {
        state.SkipWithError("read_free_text of the cell line gave wrong values");
        return;
    }
    int failures = 0;
    for (auto _ : state) {
        cell.fill(0.0f);
        std::string_view line = kCellLine;
        benchmark::DoNotOptimize(line);
        failures += zen::read_free_text(line, vars) != 0 ? 1 : 0;
        benchmark::ClobberMemory();
    }
    if (failures != 0 || cell != expected) {
        state.SkipWithError("timed reads gave other values than the checked one");
        return;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFreeText);

}  // namespace

BENCHMARK_MAIN();
