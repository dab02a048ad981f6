// The twin law fitted to the largest sample of pairs the twin pass hands over (65,536),
// in the largest Laue group (m-3m, 48 operations): the spinel law of a cubic crystal,
// entries of thirds, with a sixth of the pairs neighbours of the image and a third
// written in another equivalent form; and unrelated pairs, where no law is found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "restriction/twin_law.hpp"

namespace {

using zen::Matrix3;
using zen::Miller;
using IntOp = std::array<int, 9>;

IntOp product(const IntOp& x, const IntOp& y) {
    IntOp r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 3 + j] += x[i * 3 + k] * y[k * 3 + j];
    return r;
}

std::vector<IntOp> cubic_laue() {
    const std::vector<IntOp> generators{{0, -1, 0, 1, 0, 0, 0, 0, 1},
                                        {0, 0, 1, 1, 0, 0, 0, 1, 0},
                                        {0, 1, 0, 1, 0, 0, 0, 0, -1},
                                        {-1, 0, 0, 0, -1, 0, 0, 0, -1}};
    std::vector<IntOp> g{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (std::size_t i = 0; i < g.size(); ++i)
        for (const IntOp& s : generators) {
            const IntOp r = product(g[i], s);
            if (std::find(g.begin(), g.end(), r) == g.end()) g.push_back(r);
        }
    return g;
}

struct Input {
    std::vector<std::array<Miller, 2>> pairs;
    std::vector<IntOp> laue = cubic_laue();
    Matrix3 gstar{};
};

Input make_input() {
    constexpr double a = 8.08;
    Input in;
    in.gstar = {1.0 / (a * a), 0, 0, 0, 1.0 / (a * a), 0, 0, 0, 1.0 / (a * a)};
    std::uint64_t state = 11;
    const auto next = [&state] {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    };
    while (in.pairs.size() < 65536) {
        const Miller h{static_cast<int>(next() % 21) - 10, static_cast<int>(next() % 21) - 10,
                       static_cast<int>(next() % 21) - 10};
        const int n2 = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
        // The two-fold about [111]: h' = 2 (h+k+l)/3 (1 1 1) - h, integral when 3 | h+k+l.
        const int s = h[0] + h[1] + h[2];
        if (n2 < 9 || n2 > 100 || s % 3 != 0) continue;
        Miller hm{2 * s / 3 - h[0], 2 * s / 3 - h[1], 2 * s / 3 - h[2]};
        const std::size_t k = in.pairs.size();
        if (k % 6 == 1) hm[next() % 3] += (next() & 1U) != 0U ? 1 : -1;
        if (k % 3 == 2) {
            const IntOp& r = in.laue[1 + next() % (in.laue.size() - 1)];
            hm = {r[0] * hm[0] + r[1] * hm[1] + r[2] * hm[2], r[3] * hm[0] + r[4] * hm[1] + r[5] * hm[2],
                  r[6] * hm[0] + r[7] * hm[1] + r[8] * hm[2]};
        }
        in.pairs.push_back({h, hm});
    }
    return in;
}

void BM_FitTwinLaw(benchmark::State& state) {
    const Input in = make_input();
    // The answer first: the law found, on the images and not the neighbours.
    const zen::TwinLawFit fit = zen::fit_twin_law(in.pairs, in.laue, in.gstar);
    if (!fit.found || fit.inliers > 65536 - 65536 / 6 || fit.inliers < 65536 * 8 / 10) {
        std::fprintf(stderr, "no law fitted: %s (%lld inliers)\n", fit.why.c_str(),
                     static_cast<long long>(fit.inliers));
        state.SkipWithError("the law was not fitted");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(zen::fit_twin_law(in.pairs, in.laue, in.gstar));
    state.counters["pairs"] = static_cast<double>(in.pairs.size());
    state.counters["inliers"] = static_cast<double>(fit.inliers);
}
BENCHMARK(BM_FitTwinLaw)->Unit(benchmark::kMillisecond);

// The slowest input: pairs of unrelated reflections, where no law ever reaches a share
// that would end the sampling early.
void BM_FitTwinLawUnrelated(benchmark::State& state) {
    Input in = make_input();
    std::uint64_t z = 3;
    for (auto& p : in.pairs) {
        z = z * 6364136223846793005ULL + 1442695040888963407ULL;
        p[1] = {static_cast<int>((z >> 33U) % 21) - 10, static_cast<int>((z >> 43U) % 21) - 10,
                static_cast<int>((z >> 53U) % 19) - 9};
        if (p[1] == Miller{0, 0, 0}) p[1] = {1, 0, 0};
    }
    if (zen::fit_twin_law(in.pairs, in.laue, in.gstar).found) {
        state.SkipWithError("a law was fitted to unrelated pairs");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(zen::fit_twin_law(in.pairs, in.laue, in.gstar));
}
BENCHMARK(BM_FitTwinLawUnrelated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
