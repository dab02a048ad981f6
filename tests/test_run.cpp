// The run both programs share: what it does before it touches a file, and the
// outcome it reports for each way a run can end.
#include <gtest/gtest.h>

#include <string>

#include "geometry/metric.hpp"
#include "run/run.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace zen {
namespace {

using testing_support::TempDir;

class KeepLast : public StatusLine {
public:
    void WLINE(std::string_view message) override { last = std::string(message); }
    void PROCESS_INDICATOR(int) override {}
    std::string last;
};

// A cubic cell of the given edge with the first start's other parameters, F^2 in and out.
RunState parameters(float edge) {
    RunState st = testing_support::run_state({{edge, edge, edge, 90.0f, 90.0f, 90.0f}});
    st.FILES.INTYPE = kTypeFSquared;
    st.FILES.IOUTTYPE = kTypeFSquared;
    return st;
}

// Input and output files open on their handles, as both programs have them at Run.
struct Files {
    TempDir dir{"zen_run_"};
    Units units;
    void open(RunState& st, const std::string& input) {
        dir.put("in.hkl", input);
        dir.put("out.hkl", "an earlier run's output\r\n");
        ASSERT_EQ(units[st.FILES.INUNIT].open(dir / "in.hkl", OpenMode::Existing), 0);
        ASSERT_EQ(units[st.FILES.IOUTUNIT].open(dir / "out.hkl", OpenMode::ReadWrite), 0);
        st.FILES.INSTATE = 1;
        st.FILES.IOUTSTATE = 1;
    }
};

TEST(Run, SingularCellTouchesNoFileAndReportsTheDeterminantLine) {
    RunState st = parameters(0.05f);
    Files f;
    f.open(st, "   0   0   1  100.00    1.00\r\n");
    KeepLast status;
    const RunResult r = run(st, f.units, status);
    EXPECT_EQ(r.outcome, RunOutcome::SingularCell);
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
    EXPECT_EQ(singular_cell_line1(r.determinant), "   Determinant of Metric tensor =     0.0000");
    EXPECT_TRUE(status.last.empty()) << "no pass ran";
    f.units[2].close();
    EXPECT_EQ(f.dir.get("out.hkl"), "an earlier run's output\r\n");
}

TEST(Run, RefusedGeneratedSetTouchesNoFile) {
    RunState st = parameters(5.0f);
    st.PARAMS.WAVE = -1.0f;
    st.FILES.INSTATE = -1;
    st.FILES.INTYPE = kTypeGenerated;
    Units units;
    KeepLast status;
    const RunResult r = run(st, units, status);
    EXPECT_EQ(r.outcome, RunOutcome::GenerateRefused);
    EXPECT_EQ(r.generate, GenerateStatus::BadWavelength);
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
}

TEST(Run, CompletedRunRewritesTheOutputFromItsStart) {
    RunState st = parameters(5.0f);
    Files f;
    // (0 0 1) lies along the axis: its beams make 90 - theta with it and cannot pass.
    // (1 0 0) lies across it: both beams can make theta with it, and pass.
    f.open(st, "   0   0   1  100.00    1.00\r\n   1   0   0  100.00    1.00\r\n   0   0   0    0.00    0.00\r\n");
    KeepLast status;
    const RunResult r = run(st, f.units, status);
    ASSERT_EQ(r.outcome, RunOutcome::Completed);
    EXPECT_EQ(r.counts.IREFIN, 3);
    EXPECT_EQ(r.counts.IREFOUT, 1);
    EXPECT_EQ(status.last.substr(0, 19), "PROGRAM COMPLETED: ");
    f.units[2].close();
    EXPECT_EQ(f.dir.get("out.hkl"), "   1   0   0 100.000 1.00000\r\n");
}

TEST(Run, UnreadableRecordIsAFailedPass) {
    RunState st = parameters(5.0f);
    Files f;
    f.open(st, "   0   0   1  100.00    1.00\r\n   x   0   1  100.00    1.00\r\n");
    KeepLast status;
    const RunResult r = run(st, f.units, status);
    EXPECT_EQ(r.outcome, RunOutcome::PassFailed);
    EXPECT_EQ(st.FLAGS.IRUNERR, 1);
}

TEST(Run, RecordTypeFollowsTheLastNameComponent) {
    struct Case {
        const char* path;
        int type;
    };
    const Case cases[] = {
        {"data.hkl", kTypeFSquared}, {"/a/b/run.hkl.bak", kTypeFSquared},
        {"x.abs", kTypeFList},       {"dir.hkl/plain.abs", kTypeFList},
        {"X.HKL", kTypeFList},       {"", kTypeFList},
    };
    for (const Case& c : cases) EXPECT_EQ(type_from_name(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zen

namespace zen {
namespace {

// The estimate of a generated set against the set itself: the closed-form fraction
// of accessible directions, integrated over the sphere, against the counts of the
// pass, for cells and openings from narrow to wide.
TEST(Run, GeneratedSetEstimateIsCloseToTheSet) {
    // The cube the generator walks: HMAX = trunc(2.5 edge sin(theta max) / lambda) with
    // theta max = Psi max (2theta max = 2 Psi max), lambda 0.7093, and (2 HMAX + 1)^3
    // candidates, worked out by hand for each row:
    //   10 A, 40: 25 * 0.64279 / 0.7093 = 22.66, HMAX 22, 45^3
    //   12 A, 25: 30 * 0.42262 / 0.7093 = 17.87, HMAX 17, 35^3
    //    9 A, 60: 22.5 * 0.86603 / 0.7093 = 27.47, HMAX 27, 55^3
    //    7 A, 89: 17.5 * 0.99985 / 0.7093 = 24.67, HMAX 24, 49^3
    //    6 A, 120: 15 * 0.86603 / 0.7093 = 18.31, HMAX 18, 37^3
    const struct {
        float edge, psimax;
        int ihkl;
        double cube;
    } cases[] = {{10.0f, 40.0f, 0, 91125.0},
                 {12.0f, 25.0f, 0, 42875.0},
                 {9.0f, 60.0f, 1, 166375.0},
                 {7.0f, 89.0f, 0, 117649.0},
                 {6.0f, 120.0f, 0, 50653.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        SCOPED_TRACE(c.psimax);
        RunState st = parameters(c.edge);
        st.PARAMS.PSIMAX = c.psimax;
        st.FLAGS.IHKL = c.ihkl;
        st.FILES.INTYPE = kTypeGenerated;
        st.FILES.INSTATE = -1;
        TempDir dir{"zen_estimate_"};
        Units units;
        ASSERT_EQ(units[st.FILES.IOUTUNIT].open(dir / "out.hkl", OpenMode::Replace), 0);
        ASSERT_EQ(prepare_run(st).outcome, RunOutcome::Completed);
        const GeneratedEstimate e = estimate_generated(st);
        KeepLast status;
        const RunResult r = run_prepared(st, units, status);
        ASSERT_EQ(r.outcome, RunOutcome::Completed);
        EXPECT_EQ(e.cube, c.cube);
        EXPECT_NEAR(e.inside, static_cast<double>(r.counts.IREFIN), 0.05 * static_cast<double>(r.counts.IREFIN));
        EXPECT_NEAR(e.accessible, static_cast<double>(r.counts.IREFOUT), 0.08 * static_cast<double>(r.counts.IREFOUT));
        units[st.FILES.IOUTUNIT].close();
        EXPECT_NEAR(e.bytes, static_cast<double>(dir.get("out.hkl").size()), 0.08 * e.bytes);
    }
}

}  // namespace
}  // namespace zen
