// Shared test helpers over the run state: run states built from a run's
// parameters, and the comparison of two passes' counts. Apart from support.hpp,
// which the tests that link no core library (the batch command's) include too.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "geometry/metric.hpp"
#include "state/run_state.hpp"

namespace zen::testing_support {

// The parameters of a run, defaulting to the program's first start: a 5 A cube,
// Mo K-alpha, Psi max 40, the direct axis [001].
struct RunParameters {
    std::array<float, 6> cell{5, 5, 5, 90, 90, 90};
    float wave = 0.7093f;
    float psimax = 40.0f;
    Vec3 uvw{0, 0, 1};
    int ihkl = 0;
};

// A run state that holds only the cell.
inline RunState cell_state(const std::array<float, 6>& cell) {
    RunState st;
    st.CELL.CELL = cell;
    return st;
}

// A run state that holds the parameters, its tensors not formed.
inline RunState run_state(const RunParameters& p) {
    RunState st = cell_state(p.cell);
    st.PARAMS.WAVE = p.wave;
    st.PARAMS.PSIMAX = p.psimax;
    st.PARAMS.UVW = p.uvw;
    st.FLAGS.IHKL = p.ihkl;
    return st;
}

// The same with the metric tensors formed; a cell the inversion refuses fails the
// test.
inline RunState run_state_with_tensors(const RunParameters& p) {
    RunState st = run_state(p);
    EXPECT_EQ(METRIC_TENSOR(st), 0) << "cell refused";
    return st;
}

// The counts of two passes (PassCounts, or the counts of a run) are the same.
template <class Counts>
void expect_same_counts(const Counts& got, const Counts& want, const std::string& what) {
    EXPECT_EQ(got.IREFIN, want.IREFIN) << what;
    EXPECT_EQ(got.IREFOUT, want.IREFOUT) << what;
    EXPECT_EQ(got.too_large, want.too_large) << what;
    EXPECT_EQ(got.write_failed, want.write_failed) << what;
}

}  // namespace zen::testing_support
