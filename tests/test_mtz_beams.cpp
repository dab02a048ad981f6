// The measured beams of unmerged MTZ files from their batch headers: simulated
// measurements of known geometry written with gemmi, their beams rebuilt, the rows
// decided by the cell's openings and corrected for its absorption against the
// simulation's own beams, the axis found again, and the headers that carry no
// orientation or do not fit their rows refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "cell/openings.hpp"
#include "formats/mtz_beams.hpp"
#include "formats/mtz_file.hpp"
#include "json_reader.hpp"
#include "mtz_simulator.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/mtz_beam_rows.hpp"
#include "run/job.hpp"
#include "state/run_state.hpp"
#include "support.hpp"

namespace zen {
namespace {

using namespace zen::testing_support;

// The cosines of a unit beam against unit reciprocal axes: the same numbers in any
// Cartesian frame of the crystal.
std::array<double, 3> cosines(const V3& s, const std::array<V3, 3>& reciprocal) {
    return {vdot(s, vunit(reciprocal[0])), vdot(s, vunit(reciprocal[1])), vdot(s, vunit(reciprocal[2]))};
}
std::array<V3, 3> frame_reciprocal(const BeamFrame& f) {
    return {f.reciprocal_axes()[0], f.reciprocal_axes()[1], f.reciprocal_axes()[2]};
}

struct ReadBack {
    MtzFile file;
    MtzBeams beams;
    std::string why;
    bool read = false, beams_ok = false;
};
void read_back(const gemmi::Mtz& mtz, TempDir& dir, ReadBack& r, const char* name = "in.mtz") {
    const std::string path = (dir.path() / name).string();
    mtz.write_to_file(path);
    r.read = r.file.read(path, r.why);
    if (r.read) r.beams_ok = mtz_beams(r.file.rows(), r.beams, r.why);
}

MtzSetup triclinic() {
    MtzSetup s;
    s.sim.cell = {6.1, 7.3, 8.2, 84.0, 97.0, 103.0};
    s.sim.wave = 0.4959;
    s.sim.axis_uvw = {1.0, 1.0, 0.0};
    s.sim.spin = 35.0;
    s.sim.dmin = 0.7;
    s.space_group = "P -1";
    s.so = vunit({-0.05, 1.0, 0.04});
    s.e1_hint = {1.0, 0.1, 0.3};
    s.missetting = {-0.8, 0.5, 1.2};
    s.sweeps = {MtzSweep{0.0, -38.0, 22.0, 3.0, 11}};
    return s;
}

MtzSetup two_sweeps() {
    MtzSetup s;
    s.sim.dmin = 0.8;
    s.sweeps = {MtzSweep{0.0, -30.0, 30.0, 5.0, 1}, MtzSweep{90.0, -30.0, 30.0, 5.0, 101}};
    return s;
}

// The beams rebuilt from the headers are the simulation's: a monoclinic cell in P21
// (rows reduced to the asymmetric unit, so that M/ISYM must give the measured index
// back), two sweeps with their own orientations; a triclinic cell, a tilted source
// and a rotation axis off every lab axis, a scan from a negative angle.
TEST(MtzBeams, RebuiltBeamsEqualTheSimulatedOnes) {
    for (const MtzSetup& s : {two_sweeps(), triclinic()}) {
        SCOPED_TRACE(s.space_group);
        const MtzSim sim = simulate_mtz(s);
        ASSERT_GT(sim.rows.size(), 300u);
        TempDir dir("zen_mtz_beams_");
        ReadBack r;
        read_back(sim.mtz, dir, r);
        ASSERT_TRUE(r.read) << r.why;
        ASSERT_TRUE(r.beams_ok) << r.why;
        const MtzRows& rows = r.file.rows();
        ASSERT_EQ(rows.measured.size(), sim.rows.size());
        // Single precision in the file: about 1e-7 from the sphere.
        EXPECT_LT(r.beams.largest_ewald_error, 1e-5);
        const SimLattice lat(s.sim.cell);
        std::array<float, 6> cell{};
        for (std::size_t i = 0; i < 6; ++i) cell[i] = static_cast<float>(s.sim.cell[i]);
        const BeamFrame frame(cell, static_cast<float>(s.sim.wave));
        double worst = 0.0;
        for (std::size_t i = 0; i < sim.rows.size(); ++i) {
            const MtzRow& m = sim.rows[i];
            ASSERT_EQ(rows.measured[i], m.h) << "row " << i + 1;
            EXPECT_EQ(r.beams.batch[i], m.batch);
            const MeasuredBeams& b = r.beams.beams[i];
            for (const auto& [got, want] : {std::pair{b.s0, m.s0}, std::pair{b.s1, m.s1}}) {
                const auto cg = cosines(got, frame_reciprocal(frame));
                const auto cw = cosines(want, lat.reciprocal);
                for (std::size_t j = 0; j < 3; ++j) worst = std::max(worst, std::fabs(cg[j] - cw[j]));
            }
            EXPECT_NEAR(vdot(b.s0, b.s0), 1.0, 1e-12);
            // And they fit the cell and wavelength as a SHELX file's cosines must.
            EXPECT_TRUE(frame.check(m.h, b).fits) << "row " << i + 1;
        }
        EXPECT_LT(worst, 2e-6);
    }
}

// A header that carries no orientation is refused naming its batch; a row off the
// Ewald sphere (its angle moved, or the batch's wavelength wrong) naming the row; a
// file without the columns the beams come from, saying which.
TEST(MtzBeams, HeadersWithoutOrientationAndRowsOffTheSphereAreRefused) {
    const MtzSetup s = two_sweeps();
    const MtzSim base = simulate_mtz(s);
    const std::size_t bad_row = 57;
    const struct Case {
        const char* what;
        void (*damage)(gemmi::Mtz&, std::size_t);
        const char* reason;
    } cases[] = {
        {"zero U",
         [](gemmi::Mtz& m, std::size_t) {
             for (int i = 6; i < 15; ++i) m.batches[3].floats[static_cast<std::size_t>(i)] = 0.0f;
         },
         "batch 4 carries no orientation: its U matrix is zero"},
        {"U no rotation", [](gemmi::Mtz& m, std::size_t) { m.batches[14].floats[6] *= 2.0f; },
         "batch 103 carries no orientation: its U matrix is not a rotation"},
        {"zero source vector",
         [](gemmi::Mtz& m, std::size_t) {
             for (int i = 83; i < 86; ++i) m.batches[0].floats[static_cast<std::size_t>(i)] = 0.0f;
         },
         "batch 1 carries no orientation: its source vector is zero"},
        {"zero axis",
         [](gemmi::Mtz& m, std::size_t) {
             for (int i = 59; i < 62; ++i) m.batches[2].floats[static_cast<std::size_t>(i)] = 0.0f;
         },
         "batch 3 carries no orientation: its rotation axis e1 is zero"},
        {"no wavelength", [](gemmi::Mtz& m, std::size_t) { m.batches[5].set_wavelength(0.0f); },
         "batch 6 carries no orientation: its wavelength is not set"},
        {"angle moved", [](gemmi::Mtz& m, std::size_t r) { m.data[r * m.columns.size() + 9] += 1.0f; },
         "row 58 (batch "},
        {"wrong wavelength",
         [](gemmi::Mtz& m, std::size_t) {
             for (gemmi::Mtz::Batch& b : m.batches) b.set_wavelength(0.7f);
         },
         ": off the Ewald sphere: |s1| lambda = "},
        {"no ROT column", [](gemmi::Mtz& m, std::size_t) { m.remove_column(9); }, "it has no ROT column"},
        {"no batch headers", [](gemmi::Mtz& m, std::size_t) { m.batches.clear(); }, "it holds no batch headers"},
    };
    TempDir dir("zen_mtz_refused_");
    const std::string made = (dir.path() / "made.mtz").string();
    base.mtz.write_to_file(made);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gemmi::Mtz mtz = gemmi::read_mtz_file(made);
        c.damage(mtz, bad_row);
        ReadBack r;
        read_back(mtz, dir, r);
        ASSERT_TRUE(r.read) << r.why;
        EXPECT_FALSE(r.beams_ok);
        EXPECT_NE(r.why.find(c.reason), std::string::npos) << r.why;
    }
    // A batch header of 29 whole numbers and only 60 reals (gemmi writes none such:
    // the file's bytes are cut), the orientation block short of its wavelength.
    {
        std::string bytes = slurp(made);
        const std::size_t bh = bytes.find("BH ", bytes.find("MTZBATS"));
        ASSERT_NE(bh, std::string::npos);
        char record[81];
        std::snprintf(record, sizeof record, "BH %8d %7d %7d %7d", 1, 89, 29, 60);
        bytes.replace(bh, std::strlen(record), record);
        // After BH and TITLE: 29 ints and 156 floats; the last 96 floats go.
        bytes.erase(bh + 160 + 4 * (29 + 60), 4 * 96);
        dir.put("short.mtz", bytes);
        MtzFile f;
        std::string why;
        ASSERT_TRUE(f.read((dir.path() / "short.mtz").string(), why)) << why;
        MtzBeams b;
        EXPECT_FALSE(mtz_beams(f.rows(), b, why));
        EXPECT_NE(why.find("batch 1 carries no orientation: its header holds 60 reals"), std::string::npos) << why;
    }
    // A file that states batches but whose batch headers are not where they are read
    // (no MTZBATS record before them) is refused as damaged: their numbers would be
    // unset, and a copy would state any.
    {
        std::string bytes = slurp(made);
        const std::size_t at = bytes.find("MTZBATS");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 7, "MTZXXXX");
        dir.put("no_batches.mtz", bytes);
        MtzFile f;
        std::string why;
        EXPECT_FALSE(f.read((dir.path() / "no_batches.mtz").string(), why));
        EXPECT_EQ(why, "the header states " + std::to_string(base.mtz.batches.size()) +
                           " batches, but holds no batch headers (MTZBATS)");
    }
    // The row moved off the sphere is named with its batch, index and angle.
    gemmi::Mtz moved = gemmi::read_mtz_file(made);
    moved.data[bad_row * moved.columns.size() + 9] += 1.0f;
    ReadBack r;
    read_back(moved, dir, r);
    const MtzRow& row = base.rows[bad_row];
    const std::string where = "row 58 (batch " + std::to_string(row.batch) + ", index " + std::to_string(row.h[0]) +
                              " " + std::to_string(row.h[1]) + " " + std::to_string(row.h[2]) + ", ROT ";
    EXPECT_EQ(r.why.rfind(where, 0), 0u) << r.why;
    EXPECT_NE(r.why.find("off the Ewald sphere"), std::string::npos) << r.why;
}

// The run state of a simulated measurement: its cell, wavelength and load axis,
// with the openings of `c`.
RunState run_state(const MtzSetup& s, const SimCell& c) {
    RunState st;
    for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = static_cast<float>(s.sim.cell[i]);
    st.PARAMS.WAVE = static_cast<float>(s.sim.wave);
    st.PARAMS.PSIMAX = static_cast<float>(c.psimax_source);
    st.SIDES.PSIMAX_DETECTOR = static_cast<float>(c.psimax_detector);
    for (std::size_t i = 0; i < 3; ++i) st.PARAMS.UVW[i] = static_cast<float>(s.sim.axis_uvw[i]);
    return st;
}

// restrict --beams keeps exactly the rows whose simulated beams pass the openings
// (and the gasket), leaving out of the comparison only rows within 1e-4 degree of a
// limit; the copy written holds those rows and every batch header.
TEST(MtzBeams, RowsAreKeptExactlyWhenTheirTrueBeamsPass) {
    struct Case {
        const char* what;
        MtzSetup setup;
        SimCell cell;
    };
    std::vector<Case> cases{{"two sweeps, 40 degree openings", two_sweeps(), SimCell{}}};
    {
        Case c{"triclinic, unequal openings and a gasket", triclinic(), SimCell{}};
        c.cell.psimax_source = 28.0;
        c.cell.psimax_detector = 35.0;
        c.cell.gasket = std::array<double, 2>{250.0, 400.0};  // beams past 32 degrees shadowed
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MtzSim sim = simulate_mtz(c.setup);
        TempDir dir("zen_mtz_keep_");
        ReadBack r;
        read_back(sim.mtz, dir, r);
        ASSERT_TRUE(r.beams_ok) << r.why;
        const RunState st = run_state(c.setup, c.cell);
        const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
        std::optional<Gasket> gasket;
        if (c.cell.gasket) gasket = Gasket{(*c.cell.gasket)[0], (*c.cell.gasket)[1]};
        BeamRowsResult kept;
        std::string why;
        ASSERT_TRUE(beam_rows(beam_limits(frame, st, gasket), {r.beams.beams, r.beams.batch}, nullptr, kept, why));
        std::size_t compared = 0, passing = 0;
        for (std::size_t i = 0; i < sim.rows.size(); ++i) {
            const SimRecord rec{sim.rows[i].h, sim.rows[i].s0, sim.rows[i].s1, 0, {}};
            double margin = 0.0;
            const bool passes = sim_transmission(c.setup.sim, c.cell, rec, &margin) > 0.0;
            if (margin < 1e-4) continue;
            ++compared;
            passing += passes ? 1 : 0;
            EXPECT_EQ(kept.kept[i] == 1, passes) << "row " << i + 1;
        }
        EXPECT_GT(compared, sim.rows.size() - 3);
        EXPECT_GT(passing, 20u);
        EXPECT_LT(passing, compared - 20);
        EXPECT_EQ(kept.counts.IREFIN, static_cast<std::int64_t>(sim.rows.size()));
        EXPECT_EQ(kept.counts.IREFOUT + kept.dropped.source + kept.dropped.detector + kept.dropped.gasket,
                  kept.counts.IREFIN);
        if (c.cell.gasket) {
            EXPECT_GT(kept.dropped.gasket, 0);
        }

        std::string bytes;
        ASSERT_TRUE(r.file.write_kept(kept.kept, bytes, why)) << why;
        dir.put("out.mtz", bytes);
        const std::string out = (dir.path() / "out.mtz").string();
        const gemmi::Mtz back = gemmi::read_mtz_file(out);
        EXPECT_EQ(back.nreflections, kept.counts.IREFOUT);
        EXPECT_EQ(back.batches.size(), sim.mtz.batches.size());
        const gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
        std::size_t at = 0;
        for (std::size_t i = 0; i < sim.rows.size(); ++i) {
            if (kept.kept[i] == 0) continue;
            for (std::size_t col = 0; col < in.columns.size(); ++col)
                ASSERT_EQ(back.data[at * in.columns.size() + col], in.data[i * in.columns.size() + col]);
            ++at;
        }
    }
}

// The correction of each row is T_ref / T of its simulated beams through the cell by
// the absorption code, and the simulator's own path lengths agree; the copy's I, SIGI,
// IPR and SIGIPR are the measured ones times it, rounded once, every other column as
// it was, the blocked rows left out.
TEST(MtzBeams, CorrectionsAreThoseOfTheTrueBeams) {
    MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 24.0;
    cell.psimax_detector = 42.0;
    cell.seat_detector = SimPlate{0.0417, 2.0};
    const MtzSim sim = simulate_mtz(s);
    const SimLattice lat(s.sim.cell);
    TempDir dir("zen_mtz_correct_");
    ReadBack r;
    read_back(sim.mtz, dir, r);
    ASSERT_TRUE(r.beams_ok) << r.why;
    const RunState st = run_state(s, cell);
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    CellDescription d;
    d.source.anvil = Plate{"C", cell.anvil_source.t, std::nullopt};
    d.detector.anvil = Plate{"C", cell.anvil_detector.t, std::nullopt};
    d.detector.seat = Plate{"Be", cell.seat_detector->t, std::nullopt};
    AbsorptionModel model;
    std::string why;
    ASSERT_TRUE(absorption_model(frame, st, d, {cell.anvil_source.mu, cell.seat_detector->mu}, model, why)) << why;
    RowCorrections rc;
    ASSERT_TRUE(row_corrections(model, r.file.rows().measured, {r.beams.beams, r.beams.batch}, nullptr, true, rc, why));
    const double t_ref = reference_transmission(model);
    const double t_ref_sim =
        std::exp(-(cell.anvil_source.mu * cell.anvil_source.t + cell.anvil_detector.mu * cell.anvil_detector.t));
    std::size_t compared = 0;
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        const MtzRow& m = sim.rows[i];
        // The true beams in the frame of the model's axis, through their cosines.
        std::array<double, 6> u{};
        for (std::size_t j = 0; j < 3; ++j) {
            u[2 * j] = -vdot(m.s0, vunit(lat.reciprocal[j]));
            u[2 * j + 1] = vdot(m.s1, vunit(lat.reciprocal[j]));
        }
        const MeasuredBeams truth = frame.beams(u);
        const Transmission tr = transmission(model, truth.s0, truth.s1);
        double margin = 0.0;
        const double t_sim = sim_transmission(s.sim, cell, {m.h, m.s0, m.s1, 0, {}}, &margin);
        if (margin < 1e-4) continue;
        ++compared;
        if (tr.fate != BeamFate::Kept) {
            EXPECT_EQ(rc.factor[i], 0.0) << "row " << i + 1;
            EXPECT_EQ(t_sim, 0.0);
            continue;
        }
        EXPECT_NEAR(rc.factor[i], t_ref / tr.T, 1e-6 * rc.factor[i]) << "row " << i + 1;
        EXPECT_NEAR(rc.factor[i], t_ref_sim / t_sim, 1e-6 * rc.factor[i]) << "row " << i + 1;
    }
    EXPECT_GT(compared, sim.rows.size() - 3);
    EXPECT_GT(rc.result.written, 50);
    EXPECT_GT(rc.result.dropped.source + rc.result.dropped.detector, 20);
    EXPECT_EQ(lines_of(rc.report).size(), sim.rows.size());
    EXPECT_GT(rc.result.largest, rc.result.smallest);

    ASSERT_EQ(r.file.intensity_pairs().size(), 2u);
    std::string bytes;
    ASSERT_TRUE(r.file.write_scaled(rc.factor, bytes, why)) << why;
    dir.put("out.mtz", bytes);
    const std::string out = (dir.path() / "out.mtz").string();
    const gemmi::Mtz back = gemmi::read_mtz_file(out);
    const gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    EXPECT_EQ(back.nreflections, rc.result.written);
    EXPECT_EQ(back.batches.size(), in.batches.size());
    const std::size_t w = in.columns.size();
    std::size_t at = 0;
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        if (rc.factor[i] == 0.0) continue;
        for (std::size_t col = 0; col < w; ++col) {
            const float was = in.data[i * w + col];
            const bool scaled = col >= 5 && col <= 8;  // I SIGI IPR SIGIPR
            const float want = scaled ? static_cast<float>(static_cast<double>(was) * rc.factor[i]) : was;
            ASSERT_EQ(back.data[at * w + col], want) << "row " << i + 1 << " column " << in.columns[col].label;
        }
        ++at;
    }
}

// The load axis found from the beams of two sweeps (the cell turned about its own
// axis between them) is the simulated one.
TEST(MtzBeams, AxisIsFoundFromTheBeams) {
    for (MtzSetup s : {two_sweeps(), triclinic()}) {
        SCOPED_TRACE(s.space_group);
        if (s.sweeps.size() == 1) s.sweeps.push_back(MtzSweep{70.0, -38.0, 22.0, 3.0, 201});
        const MtzSim sim = simulate_mtz(s);
        TempDir dir("zen_mtz_axis_");
        ReadBack r;
        read_back(sim.mtz, dir, r);
        ASSERT_TRUE(r.beams_ok) << r.why;
        std::array<float, 6> cell{};
        for (std::size_t i = 0; i < 6; ++i) cell[i] = static_cast<float>(s.sim.cell[i]);
        const plan::MeasuredLoadings m = plan::measured_loadings(cell, static_cast<float>(s.sim.wave), r.beams.beams,
                                                                 0.5 * kMtzEwaldTolerance, "in.mtz", &r.beams.batch);
        ASSERT_EQ(m.loadings.size(), 1u);
        EXPECT_TRUE(m.by_batch);
        const plan::MeasuredAxis& a = m.loadings.front().axis;
        EXPECT_EQ(a.scans, 2);
        const SimLattice lat(s.sim.cell);
        const V3 want = vunit(lat.along(s.sim.axis_uvw));
        const V3 got = vunit(lat.along(a.uvw));
        EXPECT_LT(vangle(got, want), 0.01);
    }
}

// The batch command's options for a simulated measurement's cell, wavelength and
// axis, and the openings of `c`.
std::vector<std::string> cli_args(std::vector<std::string> a, const MtzSetup& s, const SimCell& c) {
    a.push_back("--cell");
    for (const double x : s.sim.cell) a.push_back(num(x));
    for (const auto& x : {std::string("--wave"), num(s.sim.wave), std::string("--uvw")}) a.push_back(x);
    for (const double x : s.sim.axis_uvw) a.push_back(num(x));
    for (const auto& x : {std::string("--psimax-source"), num(c.psimax_source), std::string("--psimax-detector"),
                          num(c.psimax_detector)})
        a.push_back(x);
    return a;
}

// restrict --beams on an unmerged MTZ file writes it as MTZ with the rows whose true
// beams pass, every batch header kept, and says what its beams dropped; a merged MTZ
// file (no measurements, so no beams) is refused and nothing is written.
TEST(MtzBeams, RestrictByBeamsWritesTheRowsThatPass) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 26.0;
    cell.psimax_detector = 37.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_restrict_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    const CliResult r =
        run_program(ZEN_CLI, dir.path(), cli_args({"restrict", "in.mtz", "out.mtz", "--beams"}, s, cell));
    ASSERT_EQ(r.status, 0) << r.err;
    const gemmi::Mtz out = gemmi::read_mtz_file((dir.path() / "out.mtz").string());
    EXPECT_EQ(out.batches.size(), sim.mtz.batches.size());
    // The rows by their index, symmetry operation and angle (two rows may share an
    // angle).
    const std::size_t w = out.columns.size();
    const auto key = [w](const gemmi::Mtz& m, std::size_t i) {
        return std::array<float, 5>{m.data[i * w], m.data[i * w + 1], m.data[i * w + 2], m.data[i * w + 3],
                                    m.data[i * w + 9]};
    };
    std::set<std::array<float, 5>> written;
    for (std::size_t i = 0; i < static_cast<std::size_t>(out.nreflections); ++i) written.insert(key(out, i));
    ASSERT_EQ(written.size(), static_cast<std::size_t>(out.nreflections));
    const gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    std::size_t passing = 0;
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        const MtzRow& row = sim.rows[i];
        double margin = 0.0;
        const bool passes = sim_transmission(s.sim, cell, {row.h, row.s0, row.s1, 0, {}}, &margin) > 0.0;
        if (margin < 1e-4) continue;
        passing += passes ? 1 : 0;
        EXPECT_EQ(written.count(key(in, i)) == 1, passes) << "row " << i + 1;
    }
    EXPECT_GT(passing, 20u);
    EXPECT_LT(passing, sim.rows.size() - 20);
    EXPECT_EQ(r.out.rfind("PROGRAM COMPLETED:", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" " + std::to_string(sim.rows.size()) + " REFLECTIONS INPUT " +
                         std::to_string(out.nreflections) + " OUTPUT"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("dropped by their measured beams: "), std::string::npos) << r.err;

    gemmi::Mtz merged = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    merged.remove_column(3);  // M/ISYM
    merged.write_to_file((dir.path() / "merged.mtz").string());
    const CliResult m =
        run_program(ZEN_CLI, dir.path(), cli_args({"restrict", "merged.mtz", "none.mtz", "--beams"}, s, cell));
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("merged.mtz: it is not an unmerged file"), std::string::npos) << m.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.mtz"));
    // Beams keep rows of the file as it is: no conversion to a fixed layout.
    const CliResult t = run_program(
        ZEN_CLI, dir.path(), cli_args({"restrict", "in.mtz", "none.hkl", "--beams", "--out-type", "hkl"}, s, cell));
    EXPECT_EQ(t.status, 2);
    EXPECT_NE(t.err.find("in its own format: --out-type converts rows by their indices"), std::string::npos) << t.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.hkl"));
}

// The anvils' dips on an unmerged MTZ file's rows: restrict --beams leaves out the
// rows whose true beams meet an anvil's Bragg condition (the simulator's own Ewald
// test), --keep-dipped keeps them byte for byte, correct leaves out the same rows
// and counts them alike, and --report is refused for restrict.
TEST(MtzBeams, AnvilsDipTheRowsTheirReflectionsMeet) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 40.0;
    cell.psimax_detector = 40.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_dips_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    const std::vector<std::string> anvils{
        "--diamond-source", "1", "0", "0", "12", "--diamond-detector", "1", "1", "0", "70", "--dip-width", "0.3"};
    const auto run = [&](std::vector<std::string> head, std::vector<std::string> more) {
        std::vector<std::string> a = cli_args(std::move(head), s, cell);
        a.insert(a.end(), more.begin(), more.end());
        return run_program(ZEN_CLI, dir.path(), a);
    };
    const CliResult plain = run({"restrict", "in.mtz", "plain.mtz", "--beams"}, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const CliResult dipped = run({"restrict", "in.mtz", "dipped.mtz", "--beams"}, anvils);
    ASSERT_EQ(dipped.status, 0) << dipped.err;
    const gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    const gemmi::Mtz out = gemmi::read_mtz_file((dir.path() / "dipped.mtz").string());
    const std::size_t w = out.columns.size();
    const auto key = [w](const gemmi::Mtz& m, std::size_t i) {
        return std::array<float, 5>{m.data[i * w], m.data[i * w + 1], m.data[i * w + 2], m.data[i * w + 3],
                                    m.data[i * w + 9]};
    };
    std::set<std::array<float, 5>> written;
    for (std::size_t i = 0; i < static_cast<std::size_t>(out.nreflections); ++i) written.insert(key(out, i));
    const auto gs = sim_anvil_reciprocal(s.sim, SimAnvil{{1, 0, 0}, 12.0}, 0.8);
    const auto gd = sim_anvil_reciprocal(s.sim, SimAnvil{{1, 1, 0}, 70.0}, 0.8);
    std::size_t left_out = 0;
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        const MtzRow& row = sim.rows[i];
        double margin = 0.0;
        const bool passes = sim_transmission(s.sim, cell, {row.h, row.s0, row.s1, 0, {}}, &margin) > 0.0;
        bool near_s = false, near_d = false;
        const bool ds = sim_dipped(gs, row.s0, s.sim.wave, 0.3, near_s);
        const bool dd = sim_dipped(gd, row.s1, s.sim.wave, 0.3, near_d);
        if (margin < 1e-4 || near_s || near_d) continue;
        left_out += passes && (ds || dd) ? 1 : 0;
        EXPECT_EQ(written.count(key(in, i)) == 1, passes && !ds && !dd) << "row " << i + 1;
    }
    EXPECT_GT(left_out, 10u);
    long long src = -1, det = -1;
    const auto at = dipped.err.find("shadowed by the gasket, ");
    ASSERT_NE(at, std::string::npos) << dipped.err;
    ASSERT_EQ(std::sscanf(dipped.err.c_str() + at,
                          "shadowed by the gasket, %lld dipped by the source-side anvil, %lld dipped by the "
                          "detector-side anvil",
                          &src, &det),
              2)
        << dipped.err;
    auto keep = anvils;
    keep.push_back("--keep-dipped");
    const CliResult kept = run({"restrict", "in.mtz", "kept.mtz", "--beams"}, keep);
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(dir.get("kept.mtz"), dir.get("plain.mtz"));
    auto report = anvils;
    report.insert(report.end(), {"--report", "dips.tsv"});
    const CliResult refused = run({"restrict", "in.mtz", "r.mtz", "--beams"}, report);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("is an MTZ file"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dips.tsv"));

    dir.put("cell.dac", "anvil_source = 1.6\nanvil_detector = 1.6\n");
    const std::vector<std::string> plates{"--dac", "cell.dac", "--mu-anvil", "0.2025"};
    const CliResult corrected = run({"correct", "in.mtz", "c.mtz"}, plates);
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    auto dipping = plates;
    dipping.insert(dipping.end(), anvils.begin(), anvils.end());
    dipping.insert(dipping.end(), {"--report", "c.tsv"});
    const CliResult corrected_dipped = run({"correct", "in.mtz", "cd.mtz"}, dipping);
    ASSERT_EQ(corrected_dipped.status, 0) << corrected_dipped.err;
    EXPECT_NE(corrected_dipped.out.find(", " + std::to_string(src) + " dipped by the source-side anvil, " +
                                        std::to_string(det) + " dipped by the detector-side anvil"),
              std::string::npos)
        << corrected_dipped.out;
    for (const std::string& row : lines_of(dir.get("c.tsv"))) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 7);
    dipping.push_back("--keep-dipped");
    const CliResult corrected_kept = run({"correct", "in.mtz", "ck.mtz"}, dipping);
    ASSERT_EQ(corrected_kept.status, 0) << corrected_kept.err;
    EXPECT_EQ(dir.get("ck.mtz"), dir.get("c.mtz"));
}

// The restrict job with beams called as the front ends call it: into an output it
// opens and puts in place, or into the front end's own open output; both write the
// same file, and the result says what the beams dropped.
TEST(MtzBeams, RestrictJobWritesTheSameIntoEitherOutput) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 26.0;
    cell.psimax_detector = 37.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_job_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    struct Sink : JobSink {
        struct Quiet : StatusLine {
            void WLINE(std::string_view) override {}
        } line;
        StatusLine& status() override { return line; }
        void note(std::string_view text) override { notes.emplace_back(text); }
        std::vector<std::string> notes;
    };
    const auto request = [&](const char* out) {
        JobRequest job;
        job.input = (dir.path() / "in.mtz").string();
        job.output = (dir.path() / out).string();
        job.state = run_state(s, cell);
        job.given = GivenParameters{true, true, true, false, false, {}};
        job.beams = true;
        job.quiet = true;
        return job;
    };
    Sink by_path;
    const JobResult a = execute_restrict(request("a.mtz"), by_path);
    ASSERT_EQ(a.status, JobStatus::Completed) << a.why;
    JobRequest open = request("b.mtz");
    Units units;
    ASSERT_EQ(units[open.state.FILES.IOUTUNIT].open(open.output, OpenMode::Replace), 0);
    open.open_units = &units;
    Sink by_units;
    const JobResult b = execute_restrict(open, by_units);
    ASSERT_EQ(b.status, JobStatus::Completed) << b.why;
    units[open.state.FILES.IOUTUNIT].close();
    EXPECT_EQ(dir.get("a.mtz"), dir.get("b.mtz"));
    EXPECT_EQ(by_path.notes, by_units.notes);
    for (const JobResult* r : {&a, &b}) {
        EXPECT_EQ(r->counts.IREFIN, static_cast<std::int64_t>(sim.rows.size()));
        EXPECT_GT(r->dropped.source + r->dropped.detector, 20);
        EXPECT_EQ(r->counts.IREFIN - r->counts.IREFOUT, r->dropped.source + r->dropped.detector + r->dropped.gasket);
    }
    EXPECT_EQ(gemmi::read_mtz_file((dir.path() / "a.mtz").string()).nreflections, a.counts.IREFOUT);
}

// Per-run axes by batch number: an MTZ file's rows take their batch's axis in
// restrict --beams and correct (the same axis for both sweeps gives the one-axis
// result), and a batch of no run refuses the file naming the row and the axes file.
TEST(MtzBeams, PerRunAxesTakeEachRowsBatch) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 26.0;
    cell.psimax_detector = 37.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_runs_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    dir.put("same.txt", "batch 1-12 uvw 0 1 0\nbatch 101-112 uvw 0 1 0\n");
    dir.put("short.txt", "batch 1-12 uvw 0 1 0\nbatch 101-111 uvw 0 1 0\n");
    const std::vector<std::string> one = cli_args({"restrict", "in.mtz", "one.mtz", "--beams"}, s, cell);
    ASSERT_EQ(run_program(ZEN_CLI, dir.path(), one).status, 0);
    const auto per_run = [&](std::vector<std::string> a, const char* axes) {
        const auto at = std::find(a.begin(), a.end(), "--uvw");
        a.erase(at, at + 4);
        a.push_back("--axis-per-run");
        a.push_back(axes);
        return a;
    };
    const CliResult r = run_program(
        ZEN_CLI, dir.path(), per_run(cli_args({"restrict", "in.mtz", "runs.mtz", "--beams"}, s, cell), "same.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.get("runs.mtz"), dir.get("one.mtz"));
    const CliResult refused = run_program(
        ZEN_CLI, dir.path(), per_run(cli_args({"restrict", "in.mtz", "no.mtz", "--beams"}, s, cell), "short.txt"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("in.mtz: row "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(" (batch 112) belongs to no run of the per-run axes (short.txt)"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no.mtz"));

    // correct takes the runs by batch in the same way.
    dir.put("cell.dac", "anvil_source = 1.6\nanvil_detector = 1.6\n");
    std::vector<std::string> correct = cli_args({"correct", "in.mtz", "one_c.mtz", "--dac", "cell.dac"}, s, cell);
    ASSERT_EQ(run_program(ZEN_CLI, dir.path(), correct).status, 0);
    correct = per_run(correct, "same.txt");
    correct[2] = "runs_c.mtz";
    const CliResult c = run_program(ZEN_CLI, dir.path(), correct);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(dir.get("runs_c.mtz"), dir.get("one_c.mtz"));
    correct.back() = "short.txt";
    correct[2] = "no_c.mtz";
    const CliResult no = run_program(ZEN_CLI, dir.path(), correct);
    EXPECT_EQ(no.status, 2);
    EXPECT_NE(no.err.find(" (batch 112) belongs to no run of the per-run axes (short.txt)"), std::string::npos)
        << no.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no_c.mtz"));
}

// correct on an unmerged MTZ file: the copy holds the rows the cell lets through,
// their I, SIGI, IPR and SIGIPR times T_ref / T of their true beams (the
// simulator's own path lengths), every other column as it was; it says which columns
// it scaled, and the report has a line a row.
TEST(MtzBeams, CorrectScalesTheIntensityColumnsByTheTrueBeams) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 27.0;
    cell.psimax_detector = 40.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_cli_correct_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    dir.put("cell.dac", "anvil_source = 1.6\nanvil_detector = 1.6\n");
    std::vector<std::string> args = cli_args({"correct", "in.mtz", "out.mtz"}, s, cell);
    for (const char* a : {"--dac", "cell.dac", "--mu-anvil", "0.2025", "--report", "report.txt"}) args.push_back(a);
    const CliResult r = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("corrected the columns I SIGI and IPR SIGIPR of in.mtz"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" records corrected of " + std::to_string(sim.rows.size())), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(dir.get("report.txt")).size(), sim.rows.size());
    const gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    const gemmi::Mtz out = gemmi::read_mtz_file((dir.path() / "out.mtz").string());
    EXPECT_EQ(out.batches.size(), in.batches.size());
    const std::size_t w = in.columns.size();
    // The written rows by their index, symmetry operation and angle.
    const auto key = [w](const gemmi::Mtz& m, std::size_t i) {
        return std::array<float, 5>{m.data[i * w], m.data[i * w + 1], m.data[i * w + 2], m.data[i * w + 3],
                                    m.data[i * w + 9]};
    };
    std::map<std::array<float, 5>, std::size_t> row_of;
    for (std::size_t i = 0; i < static_cast<std::size_t>(out.nreflections); ++i) row_of[key(out, i)] = i;
    ASSERT_EQ(row_of.size(), static_cast<std::size_t>(out.nreflections));
    const double t_ref =
        std::exp(-(cell.anvil_source.mu * cell.anvil_source.t + cell.anvil_detector.mu * cell.anvil_detector.t));
    std::size_t corrected = 0;
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        const MtzRow& m = sim.rows[i];
        double margin = 0.0;
        const double t = sim_transmission(s.sim, cell, {m.h, m.s0, m.s1, 0, {}}, &margin);
        if (margin < 1e-4) continue;
        const auto at = row_of.find(key(in, i));
        ASSERT_EQ(at != row_of.end(), t > 0.0) << "row " << i + 1;
        if (t == 0.0) continue;
        ++corrected;
        for (std::size_t col = 0; col < w; ++col) {
            const double was = static_cast<double>(in.data[i * w + col]);
            const double got = static_cast<double>(out.data[at->second * w + col]);
            if (col >= 5 && col <= 8)
                EXPECT_NEAR(got, was * t_ref / t, 1e-6 * std::fabs(was * t_ref / t)) << in.columns[col].label;
            else
                EXPECT_EQ(got, was) << in.columns[col].label;
        }
    }
    EXPECT_GT(corrected, 50u);
    EXPECT_LT(corrected, sim.rows.size() - 20);

    // A file without the intensity columns is refused, and nothing is written.
    gemmi::Mtz bare = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
    for (std::size_t col = 8; col >= 5; --col) bare.remove_column(col);
    bare.write_to_file((dir.path() / "bare.mtz").string());
    args[1] = "bare.mtz";
    args[2] = "bare_out.mtz";
    const CliResult b = run_program(ZEN_CLI, dir.path(), args);
    EXPECT_EQ(b.status, 2);
    EXPECT_NE(b.err.find("bare.mtz: it has no intensity columns I SIGI or IPR SIGIPR"), std::string::npos) << b.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bare_out.mtz"));
}

// axis on an unmerged MTZ file finds the simulated load axis from its beams.
TEST(MtzBeams, AxisCommandFindsTheSimulatedAxis) {
    const MtzSetup s = two_sweeps();
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_cli_axis_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    std::vector<std::string> args{"axis", "in.mtz", "--format", "json", "--cell"};
    for (const double x : s.sim.cell) args.push_back(num(x));
    args.push_back("--wave");
    args.push_back(num(s.sim.wave));
    const CliResult r = run_program(ZEN_CLI, dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = parse_json(r.out);
    const V3 got{j["uvw"][0].number, j["uvw"][1].number, j["uvw"][2].number};
    const SimLattice lat(s.sim.cell);
    EXPECT_LT(vangle(lat.along(got), lat.along(s.sim.axis_uvw)), 0.01) << r.out;
}

// restrict --out-type hkl --cosines writes an unmerged MTZ file's rows as SHELX
// records with their batch and the direction cosines of their beams: restrict --beams
// on those records keeps what it keeps of the MTZ file, and axis finds the same axis.
TEST(MtzBeams, CosinesWrittenFromTheBeamsDecideAsTheFileDoes) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 26.0;
    cell.psimax_detector = 37.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_cosines_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    // Converted whole: with both openings at 90 degrees every reflection is accessible.
    SimCell open;
    open.psimax_source = open.psimax_detector = 90.0;
    const CliResult w = run_program(
        ZEN_CLI, dir.path(), cli_args({"restrict", "in.mtz", "c.hkl", "--out-type", "hkl", "--cosines"}, s, open));
    ASSERT_EQ(w.status, 0) << w.err;
    const std::vector<std::string> lines = lines_of(dir.get("c.hkl"));
    ASSERT_EQ(lines.size(), sim.rows.size());
    for (std::size_t i = 0; i < sim.rows.size(); ++i) {
        const MtzRow& m = sim.rows[i];
        char head[13];
        std::snprintf(head, sizeof head, "%4d%4d%4d", m.h[0], m.h[1], m.h[2]);
        ASSERT_EQ(lines[i].substr(0, 12), head) << "row " << i + 1;  // the measured index
        EXPECT_EQ(std::stoi(lines[i].substr(28, 4)), m.batch) << "row " << i + 1;
    }
    const CliResult from_mtz =
        run_program(ZEN_CLI, dir.path(), cli_args({"restrict", "in.mtz", "k.mtz", "--beams"}, s, cell));
    const CliResult from_hkl =
        run_program(ZEN_CLI, dir.path(), cli_args({"restrict", "c.hkl", "k.hkl", "--beams"}, s, cell));
    ASSERT_EQ(from_mtz.status, 0) << from_mtz.err;
    ASSERT_EQ(from_hkl.status, 0) << from_hkl.err;
    EXPECT_EQ(from_hkl.out, from_mtz.out);
    EXPECT_EQ(from_hkl.err, from_mtz.err);

    std::vector<std::string> axis{"axis", "c.hkl", "--format", "json", "--cell"};
    for (const double x : s.sim.cell) axis.push_back(num(x));
    axis.push_back("--wave");
    axis.push_back(num(s.sim.wave));
    const CliResult a = run_program(ZEN_CLI, dir.path(), axis);
    ASSERT_EQ(a.status, 0) << a.err;
    const Json j = parse_json(a.out);
    const SimLattice lat(s.sim.cell);
    const V3 got{j["uvw"][0].number, j["uvw"][1].number, j["uvw"][2].number};
    EXPECT_LT(vangle(lat.along(got), lat.along(s.sim.axis_uvw)), 0.01) << a.out;
}

// The correct job on an MTZ file into the front end's own open output writes what it
// writes by name, says the same, and returns the correction's account.
TEST(MtzBeams, CorrectJobWritesTheSameIntoEitherOutput) {
    const MtzSetup s = two_sweeps();
    SimCell cell;
    cell.psimax_source = 26.0;
    cell.psimax_detector = 37.0;
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_correct_job_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    struct Sink : JobSink {
        struct Quiet : StatusLine {
            void WLINE(std::string_view) override {}
        } line;
        StatusLine& status() override { return line; }
        void note(std::string_view text) override { notes.emplace_back(text); }
        std::vector<std::string> notes;
    };
    const auto request = [&](const char* out) {
        JobRequest job;
        job.kind = JobKind::Correct;
        job.input = (dir.path() / "in.mtz").string();
        job.output = (dir.path() / out).string();
        job.state = run_state(s, cell);
        job.given = GivenParameters{true, true, true, false, false, {}};
        job.description.source.anvil = Plate{"C", 1.6, std::nullopt};
        job.description.detector.anvil = Plate{"C", 1.6, std::nullopt};
        job.correct.mu_anvil = 0.2;
        job.quiet = true;
        return job;
    };
    Sink by_path;
    const JobResult a = execute_correct(request("a.mtz"), by_path);
    ASSERT_EQ(a.status, JobStatus::Completed) << a.why;
    JobRequest open = request("b.mtz");
    Units units;
    ASSERT_EQ(units[open.state.FILES.IOUTUNIT].open(open.output, OpenMode::Replace), 0);
    open.open_units = &units;
    Sink by_units;
    const JobResult b = execute_correct(open, by_units);
    ASSERT_EQ(b.status, JobStatus::Completed) << b.why;
    units[open.state.FILES.IOUTUNIT].close();
    EXPECT_EQ(dir.get("a.mtz"), dir.get("b.mtz"));
    EXPECT_EQ(by_path.notes, by_units.notes);
    ASSERT_TRUE(b.correct_pass.has_value());
    EXPECT_EQ(b.correct_pass->written, a.counts.IREFOUT);
    EXPECT_EQ(gemmi::read_mtz_file((dir.path() / "a.mtz").string()).nreflections, a.counts.IREFOUT);
    EXPECT_GT(a.dropped.source + a.dropped.detector, 20);
}

}  // namespace
// The anvils' azimuths from an unmerged MTZ file's rows, their beams from the batch
// headers: the search runs on them (the simulation's intensities hold no dips, so it
// finds no contrast).
TEST(MtzBeams, AnvilsSearchTheRowsBeams) {
    const MtzSetup s = two_sweeps();
    const MtzSim sim = simulate_mtz(s);
    TempDir dir("zen_mtz_anvils_");
    sim.mtz.write_to_file((dir.path() / "in.mtz").string());
    std::vector<std::string> a{"anvils", "in.mtz", "--sg", s.space_group, "--culet-source", "1", "0", "0", "--cell"};
    for (const double x : s.sim.cell) a.push_back(num(x));
    for (const auto& x : {std::string("--wave"), num(s.sim.wave), std::string("--uvw")}) a.push_back(x);
    for (const double x : s.sim.axis_uvw) a.push_back(num(x));
    const CliResult r = run_program(ZEN_CLI, dir.path(), a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zenvoral-cli: no contrast on the source side: the best azimuth of a [1 0 0] culet", 0), 0u)
        << r.err;
}

}  // namespace zen
