// The restriction pass over the generated set against the same pass taken record by
// record through the definitions: GET_NEXT_DATA, CHECK_ACCESS (always the arc
// functions) and write_reflection. Whole output bytes, counts, messages, progress
// calls and the generator's state after the pass must be the same.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "editing/record_file.hpp"
#include "generator/candidate_walk.hpp"
#include "generator/generator.hpp"
#include "geometry/metric.hpp"
#include "restriction/access.hpp"
#include "restriction/generated_pass.hpp"
#include "restriction/pass.hpp"
#include "restriction/records.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace zen {
namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every message and progress call of a pass. Progress calls are folded into a hash
// together with the generator's cursor at the time of the call (the reflection the
// progress bar's fraction is taken from).
class Recorder : public StatusLine {
public:
    explicit Recorder(const RunState& st) : st_(st) {}
    void WLINE(std::string_view m) override { messages.push_back(std::string(m)); }
    void PROCESS_INDICATOR(int n) override {
        const GeneratorCursor& c = st_.generator_cursor;
        if (n != calls + 1) out_of_order = true;
        ++calls;
        hash = hash * 1000003u + static_cast<std::uint64_t>(static_cast<std::uint32_t>(n));
        for (int v : {c.h, c.k, c.l}) hash = hash * 1000003u + static_cast<std::uint32_t>(v);
    }
    std::vector<std::string> messages;
    std::int64_t calls = 0;
    bool out_of_order = false;
    std::uint64_t hash = 0;

private:
    const RunState& st_;
};

// (...,I5,...) as the pass writes a count: five columns, or in full after one blank.
std::string count_text(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, n <= 99999 ? "%5lld" : " %lld", static_cast<long long>(n));
    return buf;
}

std::string message80(std::string m) {
    if (m.size() < 80) m.resize(80, ' ');
    return m;
}

// The pass record by record through the definitions.
PassCounts reference_pass(RunState& st, RecordFile& out, StatusLine& status) {
    PassCounts c;
    const float L = AXIS_LENGTH(st);
    ReflectionRecord rec;
    std::string buffer;
    auto failed = [&] {
        status.WLINE(message80("  ERROR WRITING OUTPUT FILE AFTER LINE " + count_text(out.failed_tag())));
        st.FLAGS.IRUNERR = 1;
        c.write_failed = true;
        return c;
    };
    for (;;) {
        Miller IH{};
        int IEND = 0;
        GET_NEXT_DATA(st, IH, IEND);
        if (IEND == 1) break;
        ++c.IREFIN;
        status.PROCESS_INDICATOR(static_cast<int>(c.IREFIN));
        if (!CHECK_ACCESS(st, IH, L)) continue;
        set_generated(rec, IH);
        switch (write_reflection(out, st.FILES.IOUTTYPE, rec, buffer, c.IREFIN)) {
        case WriteResult::Written: ++c.IREFOUT; break;
        case WriteResult::TooLarge: ++c.too_large; break;
        case WriteResult::Failed: return failed();
        }
    }
    if (out.flush() != kReadOk) return failed();
    std::string m =
        "PROGRAM COMPLETED: " + count_text(c.IREFIN) + " REFLECTIONS INPUT" + count_text(c.IREFOUT) + " OUTPUT";
    if (c.too_large != 0) m += count_text(c.too_large) + " TOO LARGE TO WRITE";
    status.WLINE(message80(m));
    return c;
}

struct Outcome {
    std::string bytes;
    PassCounts counts;
    std::vector<std::string> messages;
    std::int64_t calls = 0;
    bool out_of_order = false;
    std::uint64_t hash = 0;
    RunState after;
};

Outcome run_pass(const RunState& start, const std::string& path, bool fast) {
    Outcome o;
    RunState st = start;
    RecordFile out;
    EXPECT_EQ(out.open(path, OpenMode::Replace), 0);
    Recorder status(st);
    if (fast) {
        st.FILES.INTYPE = kTypeGenerated;
        st.FILES.IOUTUNIT = 2;
        Units units;
        EXPECT_EQ(units[2].open(path, OpenMode::Replace), 0);
        o.counts = RESTRICT_DATA(st, units, status);
        units[2].close();
    } else {
        o.counts = reference_pass(st, out, status);
        out.close();
    }
    o.bytes = testing_support::slurp(path);
    o.messages = status.messages;
    o.calls = status.calls;
    o.out_of_order = status.out_of_order;
    o.hash = status.hash;
    o.after = st;
    return o;
}

// A description of the run for failure messages.
std::string describe(const RunState& st) {
    auto f = [](float v) {
        char buf[32];
        return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr) + " ";
    };
    std::string s = "cell ";
    for (float v : st.CELL.CELL) s += f(v);
    s += "wave " + f(st.PARAMS.WAVE) + "psimax " + f(st.PARAMS.PSIMAX) + "tthmax " + f(st.DUMMY.TTHMAX) + "hmax " +
         std::to_string(st.DUMMY.HMAX) + (st.FLAGS.IHKL == 0 ? " uvw " : " hkl ");
    for (float v : st.PARAMS.UVW) s += f(v);
    return s + "out type " + std::to_string(st.FILES.IOUTTYPE);
}

void expect_same_state(const RunState& a, const RunState& b, const std::string& what) {
    EXPECT_EQ(a.FLAGS.IRUNERR, b.FLAGS.IRUNERR) << what;
    EXPECT_EQ(a.DUMMY.IGENSTART, b.DUMMY.IGENSTART) << what;
    const GeneratorCursor& x = a.generator_cursor;
    const GeneratorCursor& y = b.generator_cursor;
    EXPECT_EQ(Miller({x.h, x.k, x.l}), Miller({y.h, y.k, y.l})) << what;
}

// Runs both passes from `st` and compares everything; returns the reference outcome.
Outcome expect_same_pass(const RunState& st, const testing_support::TempDir& dir) {
    const Outcome ref = run_pass(st, dir / "reference", false);
    const Outcome got = run_pass(st, dir / "fast", true);
    const std::string what = describe(st);
    EXPECT_EQ(got.bytes.size(), ref.bytes.size()) << what;
    EXPECT_TRUE(got.bytes == ref.bytes) << what;
    testing_support::expect_same_counts(got.counts, ref.counts, what);
    EXPECT_EQ(got.messages, ref.messages) << what;
    EXPECT_EQ(got.calls, ref.calls) << what;
    EXPECT_FALSE(got.out_of_order) << what;
    EXPECT_EQ(got.hash, ref.hash) << what;
    expect_same_state(got.after, ref.after, what);
    return ref;
}

// ------------------------------------------------------------- random runs

// SET_GENERATE_DATA; where it refuses the cube (sin(Psi max) rounds below zero at
// 180 degrees), the cube of Psi max 90 with the limit of the Psi max asked for.
void set_up(RunState& st) {
    if (SET_GENERATE_DATA(st) == GenerateStatus::Ok) return;
    const float P = st.PARAMS.PSIMAX;
    st.PARAMS.PSIMAX = 90.0f;
    EXPECT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    st.PARAMS.PSIMAX = P;
    st.DUMMY.TTHMAX = P + P;
}

struct RandomRun {
    std::mt19937 rng;
    explicit RandomRun(unsigned seed) : rng(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // A cell of one of the systems crystals come in, with the generated cube kept
    // small enough for the record-by-record pass (HMAX at most about 24).
    RunState make(int round) {
        RunState st;
        const float a = uniform(3.0f, 14.0f);
        switch (round % 4) {
        case 0:  // triclinic
            st.CELL.CELL = {a,
                            uniform(3.0f, 14.0f),
                            uniform(3.0f, 14.0f),
                            uniform(70.0f, 115.0f),
                            uniform(70.0f, 115.0f),
                            uniform(70.0f, 115.0f)};
            break;
        case 1:  // monoclinic
            st.CELL.CELL = {a, uniform(3.0f, 14.0f), uniform(3.0f, 14.0f), 90.0f, uniform(91.0f, 120.0f), 90.0f};
            break;
        case 2:  // hexagonal
            st.CELL.CELL = {a, a, uniform(3.0f, 14.0f), 90.0f, 90.0f, 120.0f};
            break;
        default:  // cubic
            st.CELL.CELL = {a, a, a, 90.0f, 90.0f, 90.0f};
            break;
        }
        static const float kWaves[] = {0.71073f, 0.56087f, 0.4f, 1.54184f, 0.3f};
        st.PARAMS.WAVE = kWaves[pick(5)];
        static const float kPsi[] = {40.0f, 90.0f, 38.5f, 0.7f, 12.25f, 65.0f, 89.999f, 120.0f, 180.0f, 150.0f};
        st.PARAMS.PSIMAX = kPsi[round % 10];
        st.FLAGS.IHKL = pick(2);
        // Axes off the cell edges as well as along them.
        const float ax[][3] = {{0, 0, 1}, {1, 2, 3}, {2, -1, 1}, {1, 1, 0}, {-3, 0.5f, 2}};
        const auto& u = ax[pick(5)];
        st.PARAMS.UVW = {u[0], u[1], u[2]};
        st.FILES.IOUTTYPE = pick(2) ? kTypeFList : kTypeFSquared;
        EXPECT_EQ(METRIC_TENSOR(st), 0);
        set_up(st);
        // Long edges at short wavelengths make large cubes: the wavelength grows
        // until the cube is small.
        while (st.DUMMY.HMAX > 24) {
            st.PARAMS.WAVE *= 1.5f;
            set_up(st);
        }
        return st;
    }
};

TEST(GeneratedPass, SameAsRecordByRecordOnRandomCellsAxesAndLimits) {
    testing_support::TempDir dir("zen_genpass_");
    RandomRun r(101);
    int written = 0;
    for (int round = 0; round < 60; ++round) {
        const RunState st = r.make(round);
        const Outcome ref = expect_same_pass(st, dir);
        if (ref.counts.IREFOUT > 0) ++written;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(written, 40) << "most runs write records";
}

// Two openings: every lane goes through the two-sided decision, and the 2-theta range
// is the sum of the openings.
TEST(GeneratedPass, SameAsRecordByRecordWithTwoOpenings) {
    testing_support::TempDir dir("zen_genpass2_");
    RandomRun r(202);
    int written = 0;
    for (int round = 0; round < 24; ++round) {
        RunState st = r.make(round);
        st.SIDES.PSIMAX_SOURCE = r.uniform(5.0f, 89.0f);
        st.SIDES.PSIMAX_DETECTOR = round % 6 == 0 ? 90.0f : r.uniform(5.0f, 89.0f);
        set_up(st);
        while (st.DUMMY.HMAX > 24) {
            st.PARAMS.WAVE *= 1.5f;
            set_up(st);
        }
        EXPECT_EQ(st.DUMMY.TTHMAX, st.SIDES.PSIMAX_SOURCE + st.SIDES.PSIMAX_DETECTOR);
        const Outcome ref = expect_same_pass(st, dir);
        if (ref.counts.IREFOUT > 0) ++written;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(written, 12) << "most runs write records";
}

// The 2theta limit on a delivered candidate's own 2theta and one float either side:
// those candidates lie in the generator's band and the arc sine decides.
TEST(GeneratedPass, SameWithTheTwoThetaLimitOnACandidate) {
    testing_support::TempDir dir("zen_genpass_");
    RandomRun r(202);
    for (int round = 0; round < 16; ++round) {
        RunState st = r.make(round % 4 == 3 ? 0 : round);
        const Outcome all = expect_same_pass(st, dir);
        if (all.counts.IREFIN == 0) continue;
        // A delivered reflection, from a walk of its own.
        RunState walk = st;
        Miller IH{};
        int IEND = 0;
        const auto target = static_cast<std::int64_t>(r.rng() % static_cast<unsigned>(all.counts.IREFIN));
        for (std::int64_t i = 0; i <= target; ++i) GET_NEXT_DATA(walk, IH, IEND);
        ASSERT_EQ(IEND, 0);
        const float d = DSPACE(st, {static_cast<float>(IH[0]), static_cast<float>(IH[1]), static_cast<float>(IH[2])});
        const float tth = (57.295776f + 57.295776f) * std::asin((st.PARAMS.WAVE * 0.5f) / d);
        std::int64_t below = 0, at = 0;
        for (float limit : {std::nextafter(tth, -1.0f), tth, std::nextafter(tth, 400.0f)}) {
            st.DUMMY.TTHMAX = limit;
            const Outcome o = expect_same_pass(st, dir);
            (limit < tth ? below : at) = o.counts.IREFIN;
        }
        EXPECT_LT(below, at) << "the candidate at the limit is delivered, one float below it is not";
        if (::testing::Test::HasFailure()) return;
    }
}

// Psi max on a delivered reflection's larger beam angle and the next float: the
// reflection lies inside the cosine-space margin and the exact routine decides.
TEST(GeneratedPass, SameWithPsiMaxOnAReflectionsBeamAngle) {
    testing_support::TempDir dir("zen_genpass_");
    RandomRun r(303);
    int flipped = 0;
    for (int round = 0; round < 24; ++round) {
        RunState st = r.make(round % 2 ? 0 : 1);  // Psi max 40 or 90: the cube
        st.PARAMS.PSIMAX = 90.0f;
        SET_GENERATE_DATA(st);
        while (st.DUMMY.HMAX > 16) {
            st.PARAMS.WAVE *= 1.5f;
            SET_GENERATE_DATA(st);
        }
        RunState walk = st;
        Miller IH{};
        int IEND = 0;
        for (int i = 0; i <= r.pick(500); ++i) GET_NEXT_DATA(walk, IH, IEND);
        if (IEND == 1) continue;
        const float L = AXIS_LENGTH(st);
        RunState probe = st;
        auto passes = [&](std::uint32_t b) {
            probe.PARAMS.PSIMAX = std::bit_cast<float>(b);
            return CHECK_ACCESS(probe, IH, L);
        };
        std::uint32_t lo = bits(1e-3f), hi = bits(90.0f);
        if (passes(lo) || !passes(hi)) continue;
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            (passes(mid) ? hi : lo) = mid;
        }
        std::int64_t out_at = 0, out_above = 0;
        for (std::uint32_t b : {lo, hi}) {
            st.PARAMS.PSIMAX = std::bit_cast<float>(b);  // the cube stays that of Psi max 90
            const Outcome o = expect_same_pass(st, dir);
            (b == lo ? out_at : out_above) = o.counts.IREFOUT + o.counts.too_large;
        }
        if (out_above > out_at) ++flipped;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(flipped, 10) << "the reflection at the limit is refused, the next float takes it";
}

// ------------------------------------------------------------- edges of the walk

TEST(GeneratedPass, SameFromEveryStateOfTheWalk) {
    testing_support::TempDir dir("zen_genpass_");
    RunState st;
    st.CELL.CELL = {7.1f, 8.3f, 9.7f, 71.3f, 83.9f, 101.2f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 40.0f;
    st.FLAGS.IHKL = 1;
    st.PARAMS.UVW = {2, -1, 1};
    st.FILES.IOUTTYPE = kTypeFSquared;
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    // Part-way through the cube (the pass goes on from the cursor), and after the end.
    for (int taken : {1, 2, 7, 500, 1331}) {
        RunState mid = st;
        Miller IH{};
        int IEND = 0;
        for (int i = 0; i < taken; ++i) GET_NEXT_DATA(mid, IH, IEND);
        expect_same_pass(mid, dir);
    }
    RunState ended = st;
    Miller IH{};
    int IEND = 0;
    while (IEND == 0) GET_NEXT_DATA(ended, IH, IEND);
    expect_same_pass(ended, dir);
    // Empty and one-candidate cubes, and limits that leave nothing or every candidate
    // to the arc sine.
    for (int hmax : {0, 1, 2, 9}) {
        for (float limit : {0.0f, -1.0f, 180.0f, 250.0f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
            RunState s = st;
            s.DUMMY.HMAX = hmax;
            s.DUMMY.TTHMAX = limit;
            expect_same_pass(s, dir);
        }
    }
}

// States the set-up would not make, and cells whose metric is not positive definite
// (a NaN d counts as passing the generator's tests): the walk is not cut short, and
// the records are those of the definitions.
TEST(GeneratedPass, SameOnStatesOutsideTheSetUp) {
    testing_support::TempDir dir("zen_genpass_");
    RunState st;
    st.CELL.CELL = {6.0f, 6.5f, 7.0f, 130.0f, 130.0f, 130.0f};  // det G < 0, accepted
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 60.0f;
    st.PARAMS.UVW = {1, 2, 3};
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    expect_same_pass(st, dir);
    for (float wave : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        RunState s = st;
        s.CELL.CELL = {6.0f, 6.5f, 7.0f, 90.0f, 95.0f, 90.0f};
        ASSERT_EQ(METRIC_TENSOR(s), 0);
        s.PARAMS.WAVE = wave;
        s.DUMMY.HMAX = 6;
        s.DUMMY.TTHMAX = 80.0f;
        s.DUMMY.IGENSTART = 0;
        expect_same_pass(s, dir);
    }
    RunState nan_metric = st;
    nan_metric.CELL.GSTAR[4] = std::numeric_limits<float>::quiet_NaN();
    expect_same_pass(nan_metric, dir);
    RunState no_axis = st;
    no_axis.PARAMS.UVW = {0, 0, 0};
    expect_same_pass(no_axis, dir);
}

// Cells far from the common ones: one very long edge, very unequal edges with
// oblique angles, both axis kinds.
TEST(GeneratedPass, SameOnCellsWithVeryUnequalEdges) {
    testing_support::TempDir dir("zen_genpass_");
    const std::array<float, 6> cells[] = {
        {4, 4, 60, 90, 90, 90}, {3.1f, 47.0f, 5.3f, 62.0f, 118.0f, 75.0f}, {50.0f, 3.2f, 3.3f, 90, 91.0f, 90}};
    for (const auto& cell : cells) {
        for (int ihkl : {0, 1}) {
            RunState st;
            st.CELL.CELL = cell;
            st.PARAMS.WAVE = 0.9f;
            st.PARAMS.PSIMAX = 55.0f;
            st.FLAGS.IHKL = ihkl;
            st.PARAMS.UVW = {1, -2, 1};
            st.FILES.IOUTTYPE = ihkl ? kTypeFList : kTypeFSquared;
            ASSERT_EQ(METRIC_TENSOR(st), 0);
            ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
            const Outcome ref = expect_same_pass(st, dir);
            EXPECT_GT(ref.counts.IREFOUT, 0) << describe(st);
        }
    }
}

// An F-list output holds indices in I3: from HMAX 100 on, accessible reflections
// with an index below -99 are counted as too large and not written.
TEST(GeneratedPass, SameWhenIndicesDoNotFitTheirColumns) {
    testing_support::TempDir dir("zen_genpass_");
    RunState st;
    st.CELL.CELL = {60.0f, 7.0f, 9.0f, 90.0f, 97.0f, 90.0f};
    st.PARAMS.WAVE = 0.7f;
    st.PARAMS.PSIMAX = 40.0f;
    st.PARAMS.UVW = {0, 1, 0};  // across a*: the reflections h 0 0 are accessible
    st.FILES.IOUTTYPE = kTypeFList;
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);
    ASSERT_GE(st.DUMMY.HMAX, 100);
    const Outcome ref = expect_same_pass(st, dir);
    EXPECT_GT(ref.counts.too_large, 0);
    EXPECT_GT(ref.counts.IREFOUT, 0);
}

// The output file refuses to grow beyond 300,000 bytes: the second block of records
// fails part-way. Both passes run in a child process under that limit; the file is
// cut back to the last whole record and the message names the first record lost.
TEST(GeneratedPass, SameWhenAWriteFailsInTheMiddle) {
    testing_support::TempDir dir("zen_genpass_");
    RunState st;
    st.CELL.CELL = {20.0f, 20.0f, 20.0f, 90.0f, 90.0f, 90.0f};
    st.PARAMS.WAVE = 0.7093f;
    st.PARAMS.PSIMAX = 40.0f;
    st.PARAMS.UVW = {0, 0, 1};
    st.FILES.IOUTTYPE = kTypeFSquared;
    ASSERT_EQ(METRIC_TENSOR(st), 0);
    ASSERT_EQ(SET_GENERATE_DATA(st), GenerateStatus::Ok);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{300000, 300000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::string report;
        for (bool fast : {false, true}) {
            const Outcome o = run_pass(st, dir / (fast ? "fast" : "reference"), fast);
            const GeneratorCursor& c = o.after.generator_cursor;
            report += std::to_string(o.counts.IREFIN) + " " + std::to_string(o.counts.IREFOUT) + " " +
                      std::to_string(o.counts.write_failed) + " " + std::to_string(o.after.FLAGS.IRUNERR) + " " +
                      std::to_string(o.calls) + " " + std::to_string(o.hash) + " " + std::to_string(c.h) + " " +
                      std::to_string(c.k) + " " + std::to_string(c.l) + " [" +
                      (o.messages.empty() ? std::string() : o.messages.back()) + "]\n";
        }
        const ssize_t put = ::write(fds[1], report.data(), report.size());
        ::_exit(put == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    const std::size_t split = report.find('\n');
    ASSERT_NE(split, std::string::npos);
    const std::string reference = report.substr(0, split);
    const std::string fast = report.substr(split + 1, report.size() - split - 2);
    EXPECT_EQ(fast, reference);
    EXPECT_NE(reference.find(" 1 1 "), std::string::npos) << "the write failed: " << reference;
    EXPECT_NE(reference.find("[  ERROR WRITING OUTPUT FILE AFTER LINE "), std::string::npos) << reference;
    const std::string ref_bytes = dir.get("reference");
    EXPECT_GT(ref_bytes.size(), 200000u);
    EXPECT_LE(ref_bytes.size(), 300000u);
    EXPECT_TRUE(dir.get("fast") == ref_bytes);
    EXPECT_EQ(ref_bytes.substr(ref_bytes.size() - 2), "\r\n");
}

// ------------------------------------------------------------- pieces

// The record text formed once per pass against format_reflection for every index the
// columns can or cannot hold (I4 holds -999..9999, I3 -99..999).
TEST(GeneratedRecordText, SameAsFormatReflection) {
    std::vector<int> indices;
    for (int v = -1200; v <= 1200; ++v) indices.push_back(v);
    for (int v : {9998, 9999, 10000, 10001, -100000, 123456, INT_MIN, INT_MAX}) indices.push_back(v);
    for (int type : {kTypeFSquared, kTypeFList}) {
        GeneratedRecordText text(type);
        ReflectionRecord rec;
        std::string expect;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const Miller IH = {indices[i], indices[(i * 7 + 3) % indices.size()],
                               i % 5 == 0 ? 1 : indices[(i * 13) % indices.size()]};
            set_generated(rec, IH);
            expect.clear();
            const bool fits = format_reflection(expect, type, rec);
            std::string_view got;
            ASSERT_EQ(text.line(IH, got), fits) << IH[0] << " " << IH[1] << " " << IH[2] << " type " << type;
            if (fits) {
                ASSERT_EQ(got, expect) << IH[0] << " " << IH[1] << " " << IH[2] << " type " << type;
            }
        }
    }
}

// The rows are cut to an interval of l; outside it no candidate may be taken.
TEST(GeneratorRowBounds, NoCandidateOutsideTheIntervalIsTaken) {
    RandomRun r(404);
    std::int64_t cut = 0;
    // Random cells, then cells with one very long edge (a small G*33 next to large
    // elements), with very unequal edges, and a metric that is not positive definite.
    const std::array<float, 6> extremes[] = {{4, 4, 60, 90, 90, 90},
                                             {3.1f, 47.0f, 5.3f, 62.0f, 118.0f, 75.0f},
                                             {50.0f, 3.2f, 3.3f, 90, 91.0f, 90},
                                             {6.0f, 6.5f, 7.0f, 130.0f, 130.0f, 130.0f}};
    for (int round = 0; round < 44; ++round) {
        RunState st = r.make(round);
        if (round >= 40) {
            st.CELL.CELL = extremes[round - 40];
            ASSERT_EQ(METRIC_TENSOR(st), 0);
            st.PARAMS.PSIMAX = 50.0f;
            st.PARAMS.WAVE = 0.5f;
            set_up(st);
            while (st.DUMMY.HMAX > 40) {
                st.PARAMS.WAVE *= 1.5f;
                set_up(st);
            }
        }
        if (round % 3 == 0) {
            // The limit on a candidate's own 2theta.
            const float d = DSPACE(st, {1.0f, static_cast<float>(r.pick(5)), 2.0f});
            st.DUMMY.TTHMAX = (57.295776f + 57.295776f) * std::asin((st.PARAMS.WAVE * 0.5f) / d);
        }
        const generator_detail::CandidateTest test(st);
        const generator_detail::RowBounds bounds(st);
        const int n = st.DUMMY.HMAX;
        for (int h = -n; h <= n; ++h) {
            for (int k = -n; k <= n; ++k) {
                int lo = 0, hi = 0;
                const bool any = bounds.row(h, k, lo, hi);
                const generator_detail::PartialRows row(st, h, k);
                for (int l = -n; l <= n; ++l) {
                    if (any && l >= lo && l <= hi) continue;
                    ++cut;
                    if (h == 0 && k == 0 && l == 0) continue;
                    ASSERT_FALSE(test.takes(row, l)) << h << " " << k << " " << l << " " << describe(st);
                }
            }
        }
    }
    EXPECT_GT(cut, 0) << "rows are cut at all";
}

}  // namespace
}  // namespace zen
