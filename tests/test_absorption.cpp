// Absorption by the cell: the transmission of a reflection's measured beams through
// the anvils, the seats and the gasket, and the coefficients of the materials.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "beam_simulator.hpp"
#include "cell/absorption.hpp"
#include "cell/attenuation.hpp"
#include "formats/cell_description_file.hpp"
#include "geometry/metric.hpp"
#include "restriction/correct_pass.hpp"
#include "state/run_state.hpp"
#include "support.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>
#include <tuple>

namespace {

using namespace zen;

constexpr double kRad = std::numbers::pi / 180.0;

// A unit beam at `alpha` degrees to the axis z, turned by `phi` about it.
Vec3r beam(double alpha, double phi) {
    return {std::sin(alpha * kRad) * std::cos(phi * kRad), std::sin(alpha * kRad) * std::sin(phi * kRad),
            std::cos(alpha * kRad)};
}

AbsorptionModel flat_anvils(double mu, double t_source, double t_detector) {
    AbsorptionModel m;
    m.axis = {0.0, 0.0, 1.0};
    m.source = {std::cos(89.0 * kRad), mu, t_source, true, 0.0, 0.0};
    m.detector = {std::cos(89.0 * kRad), mu, t_detector, true, 0.0, 0.0};
    return m;
}

TEST(Absorption, FlatAnvilsFollowTheSecantLaw) {
    const struct {
        double mu, t_source, t_detector, alpha_in, alpha_out, phi_in, phi_out;
    } cases[] = {
        {0.2025, 1.6, 1.6, 0.0, 0.0, 0.0, 0.0},      {0.2025, 1.6, 1.6, 30.0, 12.0, 0.0, 180.0},
        {0.2025, 1.5, 2.0, 45.0, 44.9, 90.0, 17.0},  {0.1313, 1.6, 1.6, 60.0, 5.0, 33.0, 33.0},
        {0.0874, 2.5, 1.2, 80.0, 80.0, 200.0, 10.0}, {1.7, 0.3, 0.9, 20.0, 70.0, -45.0, 135.0},
    };
    for (const auto& c : cases) {
        const AbsorptionModel m = flat_anvils(c.mu, c.t_source, c.t_detector);
        // The beams' lengths do not count: the cosines are of directions.
        Vec3r s0 = beam(c.alpha_in, c.phi_in), s1 = beam(c.alpha_out, c.phi_out);
        for (double& x : s0) x *= 1.00001;
        for (double& x : s1) x *= 0.99998;
        const Transmission t = transmission(m, s0, s1);
        ASSERT_EQ(t.fate, BeamFate::Kept);
        const double expected =
            std::exp(-c.mu * (c.t_source / std::cos(c.alpha_in * kRad) + c.t_detector / std::cos(c.alpha_out * kRad)));
        EXPECT_NEAR(t.T / expected, 1.0, 1e-12) << c.alpha_in << " " << c.alpha_out;
        EXPECT_NEAR(reference_transmission(m), std::exp(-c.mu * (c.t_source + c.t_detector)), 1e-15);
    }
}

// A seat of a material is crossed only outside its opening; an opaque one blocks
// there; a beam that does not reach its side's plates at all is blocked either way.
TEST(Absorption, SeatsAndOpenings) {
    AbsorptionModel m = flat_anvils(0.2, 1.6, 1.6);
    m.source.cos_opening = std::cos(35.0 * kRad);
    m.detector.cos_opening = std::cos(30.0 * kRad);
    m.detector.seat_opaque = false;
    m.detector.mu_seat = 0.05;
    m.detector.t_seat = 2.0;
    const auto T = [&](double a, double b) { return transmission(m, beam(a, 0.0), beam(b, 70.0)); };
    const double sec = [](double a) { return 1.0 / std::cos(a * kRad); }(20.0);
    // Inside both openings: the anvils alone.
    EXPECT_NEAR(T(20.0, 20.0).T, std::exp(-0.2 * 1.6 * 2.0 * sec), 1e-15);
    // Outside the detector-side opening: its seat too.
    const Transmission out = T(20.0, 40.0);
    EXPECT_EQ(out.fate, BeamFate::Kept);
    EXPECT_NEAR(out.T, std::exp(-0.2 * 1.6 * sec - (0.2 * 1.6 + 0.05 * 2.0) / std::cos(40.0 * kRad)), 1e-15);
    EXPECT_EQ(T(36.0, 10.0).fate, BeamFate::SourceSide);
    EXPECT_EQ(T(36.0, 10.0).T, 0.0);
    EXPECT_EQ(T(10.0, 90.0).fate, BeamFate::DetectorSide);
    EXPECT_EQ(T(10.0, 120.0).fate, BeamFate::DetectorSide);
    // A point crystal in a gasket hole of D = 200, H = 100: shadowed beyond
    // atan(2) = 63.43 degrees, on either beam.
    m.source.cos_opening = 0.0;
    m.gasket = Gasket{200.0, 100.0};
    EXPECT_EQ(T(63.0, 10.0).fate, BeamFate::Kept);
    EXPECT_EQ(T(63.9, 10.0).fate, BeamFate::Gasket);
    EXPECT_EQ(T(10.0, 63.9).fate, BeamFate::Gasket);
}

// The transmitted fraction of a finite crystal, by brute force: the height and the
// width cut into fine slabs (midpoints), each slab's common chord of the three discs
// worked out from its end points.
double brute_fraction(double R, double H, double r, double h, const SideRay& a, const SideRay& b) {
    constexpr int kZ = 400, kX = 4000;
    double sum = 0.0;
    for (int iz = 0; iz < kZ; ++iz) {
        const double z = -0.5 * h + (iz + 0.5) * h / kZ;
        const double ca = (0.5 * H + z) * a.tan_alpha, cb = (0.5 * H - z) * b.tan_alpha;
        const double cx[3] = {0.0, -ca * a.ex, -cb * b.ex}, cy[3] = {0.0, -ca * a.ey, -cb * b.ey};
        const double rad[3] = {r, R, R};
        for (int ix = 0; ix < kX; ++ix) {
            const double x = -r + (ix + 0.5) * 2.0 * r / kX;
            double top = 1e300, bottom = -1e300;
            for (int k = 0; k < 3; ++k) {
                const double u = x - cx[k];
                if (std::fabs(u) >= rad[k]) {
                    top = -1.0;
                    bottom = 1.0;
                    break;
                }
                const double s = std::sqrt(rad[k] * rad[k] - u * u);
                top = std::min(top, cy[k] + s);
                bottom = std::max(bottom, cy[k] - s);
            }
            if (top > bottom) sum += (top - bottom) * (2.0 * r / kX);
        }
    }
    return sum / kZ / (std::numbers::pi * r * r);
}

TEST(Absorption, GasketFractionOfAFiniteCrystalAgreesWithBruteForce) {
    std::mt19937 rng(20);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int partial = 0;
    for (int i = 0; i < 40; ++i) {
        const double R = 100.0 + 100.0 * unit(rng), H = 40.0 + 80.0 * unit(rng);
        const double r = R * (0.1 + 0.85 * unit(rng)), h = H * (0.1 + 0.9 * unit(rng));
        const double p0 = 2.0 * std::numbers::pi * unit(rng), p1 = 2.0 * std::numbers::pi * unit(rng);
        // Angles around the shadow's edge, where the fraction is neither 0 nor 1.
        const double edge = std::atan(2.0 * R / H);
        const SideRay a{std::tan(edge * (0.3 + 0.8 * unit(rng))), std::cos(p0), std::sin(p0)};
        const SideRay b{std::tan(edge * (0.3 + 0.8 * unit(rng))), std::cos(p1), std::sin(p1)};
        const double f = gasket_fraction(R, H, r, h, a, b);
        const double brute = brute_fraction(R, H, r, h, a, b);
        EXPECT_NEAR(f, brute, 1e-4) << "R " << R << " H " << H << " r " << r << " h " << h;
        if (f > 1e-3 && f < 0.999) ++partial;
    }
    EXPECT_GT(partial, 20) << "the cases should mostly lie across the shadow's edge";
    // Along the axis, and with the whole crystal in view, nothing is shadowed.
    EXPECT_EQ(gasket_fraction(125.0, 80.0, 40.0, 30.0, {0.0, 1.0, 0.0}, {0.0, 1.0, 0.0}), 1.0);
    // Antiparallel beams of one tangent: the shadows are mirror images, the
    // fraction is that of one slice's lens, the same at every height.
    EXPECT_NEAR(gasket_fraction(100.0, 100.0, 100.0, 1e-9, {1.0, 1.0, 0.0}, {1.0, -1.0, 0.0}),
                (2.0 * std::acos(0.5) - std::sin(2.0 * std::acos(0.5))) / std::numbers::pi, 1e-6);
}

// The finite crystal in the model, from the beams themselves: points of the crystal
// on a grid, each kept when the ray back along the incident beam leaves the plate's
// source-side face inside the hole and the ray along the diffracted beam its
// detector-side face; the axis oblique, so that the frame in its normal plane counts.
TEST(Absorption, FiniteCrystalSeesOutAlongItsOwnBeams) {
    const Vec3r n{0.36, -0.48, 0.8};  // unit
    // Two directions normal to n, and beams built from them.
    const Vec3r p{0.8, 0.6, 0.0};
    const Vec3r q{n[1] * p[2] - n[2] * p[1], n[2] * p[0] - n[0] * p[2], n[0] * p[1] - n[1] * p[0]};
    const auto along = [&](double alpha, double phi) {
        const double sa = std::sin(alpha * kRad), ca = std::cos(alpha * kRad);
        const double cp = std::cos(phi * kRad), sp = std::sin(phi * kRad);
        return Vec3r{ca * n[0] + sa * (cp * p[0] + sp * q[0]), ca * n[1] + sa * (cp * p[1] + sp * q[1]),
                     ca * n[2] + sa * (cp * p[2] + sp * q[2])};
    };
    AbsorptionModel m = flat_anvils(0.0, 1.0, 1.0);
    m.axis = n;
    m.gasket = Gasket{200.0, 100.0};
    m.crystal = Crystal{60.0, 40.0};
    const double R = 100.0, H = 100.0, r = 60.0, h = 40.0;
    for (const auto& [a_in, phi_in, a_out, phi_out] :
         {std::array<double, 4>{50.0, 10.0, 55.0, 100.0}, std::array<double, 4>{58.0, 200.0, 20.0, 30.0},
          std::array<double, 4>{40.0, 90.0, 57.0, 90.0}}) {
        const Vec3r s0 = along(a_in, phi_in), s1 = along(a_out, phi_out);
        const Transmission t = transmission(m, s0, s1);
        constexpr int kN = 160;
        long inside = 0, seen = 0;
        for (int iz = 0; iz < kN / 4; ++iz)
            for (int ix = 0; ix < kN; ++ix)
                for (int iy = 0; iy < kN; ++iy) {
                    const double x = -r + (ix + 0.5) * 2.0 * r / kN, y = -r + (iy + 0.5) * 2.0 * r / kN;
                    if (x * x + y * y > r * r) continue;
                    const double z = -0.5 * h + (iz + 0.5) * h / (kN / 4);
                    ++inside;
                    const Vec3r pt{x * p[0] + y * q[0] + z * n[0], x * p[1] + y * q[1] + z * n[1],
                                   x * p[2] + y * q[2] + z * n[2]};
                    const auto leaves = [&](const Vec3r& d, double face) {
                        // The ray pt + s d reaches the face's plane (height `face` along n) at s.
                        const double s = (face - dot(pt, n)) / dot(d, n);
                        const Vec3r at{pt[0] + s * d[0], pt[1] + s * d[1], pt[2] + s * d[2]};
                        const double off = dot(at, p) * dot(at, p) + dot(at, q) * dot(at, q);
                        return off <= R * R;
                    };
                    if (leaves({-s0[0], -s0[1], -s0[2]}, -0.5 * H) && leaves(s1, 0.5 * H)) ++seen;
                }
        const double expected = static_cast<double>(seen) / static_cast<double>(inside);
        EXPECT_GT(expected, 0.02);
        EXPECT_LT(expected, 0.98);
        EXPECT_NEAR(t.T, expected, 5e-3) << a_in << " " << phi_in << " " << a_out << " " << phi_out;
    }
}

// The coefficients of diamond (3.515 g/cm^3) against the NIST tabulation: the mass
// attenuation coefficients (coherent scattering included) of carbon in NIST Standard
// Reference Database 126 (Hubbell and Seltzer, X-Ray Mass Attenuation Coefficients,
// table 3, Z = 6): 10 keV 2.373, 15 keV 0.8071, 20 keV 0.4420, 30 keV 0.2562, 40 keV
// 0.2076, 50 keV 0.1871 cm^2/g, taken to the line's energy by the cubic through the
// four nearest nodes in log(mu/rho) against log(E).
TEST(Attenuation, DiamondAgreesWithTheNistTable) {
    const double e[] = {10.0, 15.0, 20.0, 30.0, 40.0, 50.0};
    const double mu_rho[] = {2.373, 0.8071, 0.4420, 0.2562, 0.2076, 0.1871};
    const auto nist = [&](double energy) {
        std::size_t k = 1;
        while (e[k + 1] < energy) ++k;
        double sum = 0.0;
        for (std::size_t i = k - 1; i <= k + 2; ++i) {
            double p = std::log(mu_rho[i]);
            for (std::size_t j = k - 1; j <= k + 2; ++j)
                if (j != i) p *= (std::log(energy) - std::log(e[j])) / (std::log(e[i]) - std::log(e[j]));
            sum += p;
        }
        return std::exp(sum) * 3.515 / 10.0;  // 1/mm
    };
    for (const double wave : {0.71073, 0.5608, 0.4}) {
        std::string why;
        const auto density = usual_density("C");
        ASSERT_TRUE(density);
        EXPECT_EQ(*density, 3.515);
        const auto mu = linear_attenuation("C", *density, wave, why);
        ASSERT_TRUE(mu) << why;
        const double reference = nist(12.398419843320026 / wave);
        EXPECT_NEAR(*mu / reference, 1.0, 0.03) << wave << " A: " << *mu << " against " << reference;
    }
    std::string why;
    EXPECT_FALSE(linear_attenuation("Xq2", 1.0, 0.71073, why));
    EXPECT_NE(why.find("Xq2"), std::string::npos) << why;
    EXPECT_FALSE(usual_density("Al2O3"));
    ASSERT_TRUE(usual_density("Be"));
    EXPECT_NEAR(*usual_density("Be"), 1.85, 0.01);
}

// The model of a run from its description: the anvils' coefficients from the table
// or the overrides, and the reasons it cannot be made.
TEST(Absorption, ModelFromTheDescription) {
    RunState st;
    st.CELL.CELL = {5.0f, 6.0f, 7.0f, 90.0f, 90.0f, 90.0f};
    st.PARAMS.WAVE = 0.71073f;
    st.PARAMS.PSIMAX = 38.0f;
    st.PARAMS.UVW = {0.0f, 0.0f, 1.0f};
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    CellDescription d;
    std::string why;
    ASSERT_TRUE(
        parse_cell_description("anvil_source = 1.6\nanvil_detector = C 1.8 3.52\nseat_detector = Be 2.0\n"
                               "gasket_diameter = 250\ngasket_thickness = 80\n"
                               "crystal_radius = 40\ncrystal_height = 30\n",
                               "m.dac", d, why))
        << why;
    ASSERT_TRUE(d.crystal);
    EXPECT_EQ(d.crystal->radius_um, 40.0);
    EXPECT_EQ(d.crystal->height_um, 30.0);
    AbsorptionModel m;
    ASSERT_TRUE(absorption_model(frame, st, d, {}, m, why)) << why;
    std::string unused;
    EXPECT_DOUBLE_EQ(m.source.mu_anvil, *linear_attenuation("C", 3.515, 0.71073f, unused));
    EXPECT_DOUBLE_EQ(m.detector.mu_anvil, *linear_attenuation("C", 3.52, 0.71073f, unused));
    EXPECT_TRUE(m.source.seat_opaque);
    EXPECT_FALSE(m.detector.seat_opaque);
    EXPECT_DOUBLE_EQ(m.detector.mu_seat, *linear_attenuation("Be", 1.848, 0.71073f, unused));
    EXPECT_EQ(m.detector.t_anvil, 1.8);
    EXPECT_NEAR(m.source.cos_opening, std::cos(38.0 * kRad), 1e-7);
    ASSERT_TRUE(m.crystal);

    ASSERT_TRUE(absorption_model(frame, st, d, {0.25, 0.01}, m, why)) << why;
    EXPECT_EQ(m.source.mu_anvil, 0.25);
    EXPECT_EQ(m.detector.mu_anvil, 0.25);
    EXPECT_EQ(m.detector.mu_seat, 0.01);

    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"anvil_source = 1.6\n", "the detector-side anvil's thickness is not described"},
        {"anvil_source = 1.6\nanvil_detector = 1.6\nseat_source = Al2O3 2\n", "no usual density"},
        {"anvil_source = 1.6\nanvil_detector = Qq 1.6 3\n", "no X-ray cross-section for \"Qq\""},
    };
    for (const auto& c : refused) {
        CellDescription bad;
        ASSERT_TRUE(parse_cell_description(c.text, "b.dac", bad, why)) << why;
        why.clear();
        EXPECT_FALSE(absorption_model(frame, st, bad, {}, m, why)) << c.text;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " gave: " << why;
    }
}

// ---------------------------------------------------------------- correct

using namespace zen::testing_support;

std::vector<std::string> correct_args(const SimSetup& s, const std::string& in, const std::string& out) {
    std::vector<std::string> a{"correct", in, out, "--quiet", "--cell"};
    for (double x : s.cell) a.push_back(num(x));
    a.push_back("--wave");
    a.push_back(num(s.wave));
    a.push_back("--uvw");
    for (double x : s.axis_uvw) a.push_back(num(static_cast<double>(static_cast<float>(x))));
    return a;
}
// The description of a simulated cell, with the anvils' coefficient given.
std::string description_of(const SimCell& c) {
    std::string d = "psimax_source = " + num(c.psimax_source) + "\npsimax_detector = " + num(c.psimax_detector) +
                    "\nanvil_source = " + num(c.anvil_source.t) + "\nanvil_detector = " + num(c.anvil_detector.t) +
                    "\n";
    if (c.seat_source) d += "seat_source = Be " + num(c.seat_source->t) + "\n";
    if (c.seat_detector) d += "seat_detector = Be " + num(c.seat_detector->t) + "\n";
    if (c.gasket)
        d += "gasket_diameter = " + num((*c.gasket)[0]) + "\ngasket_thickness = " + num((*c.gasket)[1]) + "\n";
    return d;
}

SimSetup two_scans() {
    SimSetup s;
    s.scans = {SimScan{0.0, -35.0, 35.0, 1}, SimScan{90.0, -35.0, 35.0, 2}};
    s.dmin = 0.9;
    return s;
}

// A simulated measurement: true intensities, attenuated by the simulator's own
// evaluation of the cell, written with their cosines; corrected back, every kept
// record gives its true intensity, every blocked one is left out, and every byte
// outside the F^2 and sigma columns is the input's.
TEST(Correct, SimulatedMeasurementsComeBackToTheirTrueIntensities) {
    const double mu_be = 0.0417;  // Be at 0.71073 A is near this; given, so both sides agree
    struct Case {
        const char* what;
        SimSetup setup;
        SimCell cell;
    };
    std::vector<Case> cases;
    cases.push_back({"equal anvils, opaque seats", two_scans(), SimCell{}});
    {
        Case c{"unequal anvils and openings, a beryllium seat", two_scans(), SimCell{}};
        c.cell.anvil_source = {0.2025, 1.2};
        c.cell.anvil_detector = {0.2025, 2.0};
        c.cell.psimax_source = 38.0;
        c.cell.psimax_detector = 25.0;
        c.cell.seat_detector = SimPlate{mu_be, 2.0};
        cases.push_back(c);
    }
    {
        Case c{"a gasket, another axis and wavelength", two_scans(), SimCell{}};
        c.setup.axis_uvw = {1.0, 0.0, 1.0};
        c.setup.wave = 0.5608;
        c.setup.spin = 23.0;
        c.cell.gasket = std::array<double, 2>{200.0, 120.0};
        c.cell.anvil_source = {0.1313, 1.6};
        c.cell.anvil_detector = {0.1313, 1.6};
        c.cell.seat_source = SimPlate{mu_be, 3.0};
        c.cell.psimax_source = 30.0;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SimRecord> recs = simulate(c.setup);
        ASSERT_GT(recs.size(), 200u);
        const double t_ref = std::exp(
            -(c.cell.anvil_source.mu * c.cell.anvil_source.t + c.cell.anvil_detector.mu * c.cell.anvil_detector.t));
        std::vector<double> truth(recs.size()), measured(recs.size()), sigma(recs.size()), margin(recs.size());
        std::vector<double> T(recs.size());
        for (std::size_t i = 0; i < recs.size(); ++i) {
            truth[i] = 1000.0 + static_cast<double>((i * 7919) % 40000) / 10.0;
            T[i] = sim_transmission(c.setup, c.cell, recs[i], &margin[i]);
            measured[i] = truth[i] * (T[i] > 0.0 ? T[i] / t_ref : 1.0);
            sigma[i] = std::sqrt(measured[i]);
        }
        set_intensities(recs, measured, sigma);
        TempDir dir("zen_correct_");
        dir.put("in.hkl", shelx_file(recs));
        dir.put("cell.dac", description_of(c.cell));
        std::vector<std::string> args = correct_args(c.setup, "in.hkl", "out.hkl");
        for (const char* a : {"--dac", "cell.dac", "--mu-anvil"}) args.push_back(a);
        args.push_back(num(c.cell.anvil_source.mu));
        args.push_back("--mu-seat");
        args.push_back(num(mu_be));
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The output's lines in order: the kept records, then the end marker.
        const std::vector<std::string> out = lines_of(dir.get("out.hkl"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "   0   0   0    0.00    0.00");
        std::size_t next = 0, kept = 0, blocked = 0, checked = 0;
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const bool sure = margin[i] > 1e-3;
            const bool written = next + 1 < out.size() && out[next].substr(28) == recs[i].line.substr(28) &&
                                 out[next].substr(0, 12) == recs[i].line.substr(0, 12);
            if (T[i] == 0.0)
                ++blocked;
            else
                ++kept;
            if (!written) {
                EXPECT_FALSE(sure && T[i] > 0.0) << "left out: " << recs[i].line;
                continue;
            }
            EXPECT_FALSE(sure && T[i] == 0.0) << "kept though blocked: " << recs[i].line;
            const std::string& line = out[next++];
            ASSERT_EQ(line.size(), recs[i].line.size()) << line;
            const double fsq = std::stod(line.substr(12, 8)), sig = std::stod(line.substr(20, 8));
            if (sure && T[i] > 0.0) {
                ++checked;
                // F8.2 in, F7.d out and five decimals of cosine: a few hundredths.
                // F8.2 in (0.005, times the correction), F7.d out, and five decimals of
                // cosine: a beam's direction is off by up to about 3e-5 rad, which moves
                // mu t / cos(alpha) by mu t sin(alpha) / cos^2(alpha) times that.
                const double factor = truth[i] / measured[i];
                const SimLattice lat(c.setup.cell);
                const V3 n = vunit(lat.along(c.setup.axis_uvw));
                double slope = 0.0;
                for (const auto& [beam, plates] :
                     {std::pair{recs[i].s0,
                                c.cell.anvil_source.mu * c.cell.anvil_source.t +
                                    (c.cell.seat_source ? c.cell.seat_source->mu * c.cell.seat_source->t : 0.0)},
                      std::pair{
                          recs[i].s1,
                          c.cell.anvil_detector.mu * c.cell.anvil_detector.t +
                              (c.cell.seat_detector ? c.cell.seat_detector->mu * c.cell.seat_detector->t : 0.0)}}) {
                    const double a = vangle(beam, n) * kRad;
                    slope += plates * std::sin(a) / (std::cos(a) * std::cos(a));
                }
                const double relative = 1e-6 + 3e-5 * slope;
                EXPECT_NEAR(fsq, truth[i], 0.006 * factor + 0.005 + relative * truth[i]) << line;
                EXPECT_NEAR(sig, sigma[i] * factor, 0.006 * factor + 0.005 + relative * sig) << line;
            }
        }
        EXPECT_EQ(next + 1, out.size()) << "records written out of order or twice";
        EXPECT_GT(checked, recs.size() / 4);
        EXPECT_GT(kept, 0u);
        EXPECT_NE(r.out.find(std::to_string(next) + " records corrected of " + std::to_string(recs.size()) + ";"),
                  std::string::npos)
            << r.out;
        if (std::string(c.what).find("gasket") != std::string::npos) {
            EXPECT_GT(blocked, 0u);
        }
    }
}

// The correction of one file with known cosines, in both layouts: F^2 by T_ref/T,
// the F list's F by its square root; a value that would not fit its columns scales
// the whole file by one power of ten and no field is ever asterisks.
TEST(Correct, LayoutsAndThePowerOfTenScale) {
    SimSetup s = two_scans();
    std::vector<SimRecord> recs = simulate(s);
    recs.resize(60);
    SimCell cell;
    std::vector<double> fsq(recs.size(), 2500.0), sig(recs.size(), 50.0);
    fsq[11] = -12.5;
    set_intensities(recs, fsq, sig);
    fsq[7] = 999999.0;  // F8.0 holds it; corrected, F7 cannot
    recs[7].line.replace(12, 8, "  999999");
    TempDir dir("zen_correct_");
    dir.put("in.hkl", shelx_file(recs));
    dir.put("cell.dac", "anvil_source = 1.6\nanvil_detector = 1.6\npsimax_source = 89\npsimax_detector = 89\n");
    // The F list of the same records: F = 50, sigma(F) = 0.5, the cosines after BETA and ILT.
    std::string flist;
    for (const SimRecord& r : recs) {
        char head[64];
        std::snprintf(head, sizeof head, "%3d%3d%3d%10.2f%6.2f%10.5f%5d", r.h[0], r.h[1], r.h[2], 50.0, 0.5, 0.0, 0);
        flist += std::string(head) + r.line.substr(28) + "\r\n";
    }
    dir.put("in.abs", flist + "  0  0  0\r\n");
    const auto run = [&](const char* in, const char* out, std::vector<std::string> more) {
        std::vector<std::string> a = correct_args(s, in, out);
        for (const char* x : {"--dac", "cell.dac", "--mu-anvil", "1.5", "--report", "report.tsv"}) a.push_back(x);
        for (auto& x : more) a.push_back(x);
        return run_program(ZEN_CLI, dir.path(), a);
    };
    const CliResult r = run("in.hkl", "out.hkl", {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("divided by 1e1"), std::string::npos) << r.err;
    const std::vector<std::string> out = lines_of(dir.get("out.hkl"));
    const std::vector<std::string> report = lines_of(dir.get("report.tsv"));
    ASSERT_EQ(out.size(), recs.size() + 1);
    ASSERT_EQ(report.size(), recs.size());
    const CliResult ra = run("in.abs", "out.abs", {});
    ASSERT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(ra.err.find("divided by"), std::string::npos) << ra.err;
    const std::vector<std::string> outa = lines_of(dir.get("out.abs"));
    ASSERT_EQ(outa.size(), recs.size() + 1);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(out[i].find('*'), std::string::npos) << out[i];
        // h k l, alpha_in, alpha_out, T of the record
        std::istringstream row(report[i]);
        int h = 0, k = 0, l = 0;
        double a_in = 0.0, a_out = 0.0, T = 0.0;
        row >> h >> k >> l >> a_in >> a_out >> T;
        EXPECT_EQ((std::array<int, 3>{h, k, l}), recs[i].h);
        const double t_ref = std::exp(-1.5 * 3.2);
        EXPECT_NEAR(T, std::exp(-1.5 * 1.6 * (1.0 / std::cos(a_in * kRad) + 1.0 / std::cos(a_out * kRad))), 1e-12);
        const double c = t_ref / T;
        const double value = std::stod(out[i].substr(12, 8)), sigma = std::stod(out[i].substr(20, 8));
        EXPECT_NEAR(value, fsq[i] * c / 10.0, 0.006 + 1e-6 * std::fabs(fsq[i] * c)) << out[i];
        EXPECT_NEAR(sigma, sig[i] * c / 10.0, 0.006) << out[i];
        EXPECT_EQ(out[i].substr(0, 12) + out[i].substr(28), recs[i].line.substr(0, 12) + recs[i].line.substr(28));
        const double f = std::stod(outa[i].substr(9, 10)), fs = std::stod(outa[i].substr(19, 6));
        EXPECT_NEAR(f, 50.0 * std::sqrt(c), 0.0006) << outa[i];
        EXPECT_NEAR(fs, 0.5 * std::sqrt(c), 0.006) << outa[i];
        EXPECT_EQ(outa[i].substr(0, 9) + outa[i].substr(25),
                  lines_of(flist)[i].substr(0, 9) + lines_of(flist)[i].substr(25));
    }
    EXPECT_EQ(outa.back(), "  0  0  0");
    // The range printed is that of the report's transmissions (an even count: the
    // median is the mean of the middle two).
    std::vector<double> corrections;
    for (const std::string& row : report)
        corrections.push_back(std::exp(-1.5 * 3.2) / std::stod(row.substr(row.rfind('\t') + 1)));
    std::sort(corrections.begin(), corrections.end());
    ASSERT_EQ(corrections.size() % 2, 0u);
    const std::size_t mid = corrections.size() / 2;
    char range[160];
    std::snprintf(range, sizeof range, "smallest %.6g, median %.6g, largest %.6g", corrections.front(),
                  0.5 * (corrections[mid - 1] + corrections[mid]), corrections.back());
    EXPECT_NE(r.out.find(range), std::string::npos) << r.out << " against " << range;
    // And of one record less (an odd count: the middle one).
    std::string fewer = dir.get("in.hkl");
    fewer.erase(0, fewer.find('\n') + 1);
    dir.put("in.hkl", fewer);
    const CliResult odd = run("in.hkl", "out.hkl", {});
    ASSERT_EQ(odd.status, 0) << odd.err;
    std::vector<double> rest;
    for (const std::string& row : lines_of(dir.get("report.tsv")))
        rest.push_back(std::exp(-1.5 * 3.2) / std::stod(row.substr(row.rfind('\t') + 1)));
    ASSERT_EQ(rest.size(), corrections.size() - 1);
    std::sort(rest.begin(), rest.end());
    std::snprintf(range, sizeof range, "median %.6g,", rest[rest.size() / 2]);
    EXPECT_NE(odd.out.find(range), std::string::npos) << odd.out << " against " << range;
}

// With opaque seats and a point crystal the records left out are exactly those
// restrict --beams drops, for the same reasons; the records kept are the same lines.
TEST(Correct, LeavesOutWhatRestrictBeamsDrops) {
    SimSetup s = two_scans();
    s.scans = {SimScan{0.0, -40.0, 40.0, 1}, SimScan{60.0, -30.0, 45.0, 2}};
    const std::vector<SimRecord> recs = simulate(s);
    TempDir dir("zen_correct_");
    dir.put("in.hkl", shelx_file(recs));
    dir.put("cell.dac",
            "psimax_source = 33\npsimax_detector = 28\nanvil_source = 1.6\nanvil_detector = 1.6\n"
            "gasket_diameter = 50\ngasket_thickness = 100\n");
    std::vector<std::string> a = correct_args(s, "in.hkl", "corrected.hkl");
    a.push_back("--dac");
    a.push_back("cell.dac");
    const CliResult c = run_program(ZEN_CLI, dir.path(), a);
    ASSERT_EQ(c.status, 0) << c.err;
    a[0] = "restrict";
    a[2] = "kept.hkl";
    a.push_back("--beams");
    const CliResult r = run_program(ZEN_CLI, dir.path(), a);
    ASSERT_EQ(r.status, 0) << r.err;
    // "... N outside the source-side opening, N outside the detector-side opening, N shadowed by the gasket"
    const auto counts = [](const std::string& text) {
        const std::size_t at = text.find("outside the source-side");
        std::size_t from = text.rfind(':', at);
        return text.substr(from, text.find('\n', at) - from);
    };
    EXPECT_EQ(counts(c.out), counts(r.err)) << c.out << r.err;
    EXPECT_EQ(counts(c.out).find(" 0 outside the source"), std::string::npos) << "every reason should occur";
    EXPECT_EQ(counts(c.out).find(" 0 shadowed"), std::string::npos) << "every reason should occur";
    std::vector<std::string> corrected = lines_of(dir.get("corrected.hkl")), kept = lines_of(dir.get("kept.hkl"));
    ASSERT_FALSE(corrected.empty());
    corrected.pop_back();  // the end marker, which restrict does not write
    ASSERT_EQ(corrected.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(corrected[i].substr(0, 12) + corrected[i].substr(28), kept[i].substr(0, 12) + kept[i].substr(28));
}

// Every refusal is status 2 with its reason, writes nothing and leaves the files
// the command reads as they were.
TEST(Correct, RefusalsWriteNothing) {
    SimSetup s = two_scans();
    std::vector<SimRecord> recs = simulate(s);
    recs.resize(30);
    const std::string good = shelx_file(recs);
    std::string no_cosines = good;
    no_cosines.insert(0, "   1   0   0   12.00    1.00\r\n");
    const struct {
        const char* what;
        std::string input;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"no cosines",
         no_cosines,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6"},
         "in.hkl:1: reflection 1 0 0 has no direction cosines"},
        {"another wavelength",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6"},
         "in.hkl:1: the direction cosines of reflection"},
        {"no anvils", good, {}, "the source-side anvil's thickness is not described"},
        {"a crystal without a gasket",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--crystal", "40", "30"},
         "a crystal size needs a gasket"},
        {"OUTPUT is INPUT", good, {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--report", "in.hkl"}, "in.hkl"},
        {"the report is OUTPUT",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--report", "./out.hkl"},
         "--report ./out.hkl is OUTPUT"},
        // Every number finite and in range, refused with its option's name.
        {"an anvils' coefficient that is no number",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-anvil", "nan"},
         "--mu-anvil"},
        {"a seats' coefficient that is no number",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-seat", "nan"},
         "--mu-seat"},
        {"a crystal radius that is no number",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--gasket", "200", "120", "--crystal", "nan", "10"},
         "--crystal"},
        {"a crystal a metre across",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--gasket", "200", "120", "--crystal", "1e299", "1e299"},
         "--crystal"},
        {"a gasket a metre across",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--gasket", "1e300", "1e300"},
         "--gasket (diameter)"},
        {"an anvil a metre thick", good, {"--anvil-source", "1000", "--anvil-detector", "1.6"}, "--anvil-source"},
        {"a largest correction below 1",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--max-correction", "0.5"},
         "--max-correction"},
        {"a largest correction that is no number",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--max-correction", "inf"},
         "--max-correction"},
        {"--block for a file that is no CIF",
         good,
         {"--anvil-source", "1.6", "--anvil-detector", "1.6", "--block", "x"},
         "--block x: in.hkl is not a CIF"},
    };
    for (const auto& c : cases) {
        TempDir dir("zen_correct_");
        dir.put("in.hkl", c.input);
        SimSetup given = s;
        if (std::string(c.what) == "another wavelength") given.wave = 0.5608;
        std::vector<std::string> args = correct_args(given, "in.hkl", "out.hkl");
        for (const auto& a : c.args) args.push_back(a);
        const CliResult r = run_program(ZEN_CLI, dir.path(), args);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(dir.get("in.hkl"), c.input) << c.what;
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (const std::string name = e.path().filename();
                name != "in.hkl" && name != ".stdout" && name != ".stderr")
                left.push_back(name);
        EXPECT_TRUE(left.empty()) << c.what << ": " << (left.empty() ? "" : left.front()) << " left behind";
    }
}

// The correction worked on by one thread or two, in blocks of any size, written as
// it goes or only after every record passed (a stream), gives the same file, the
// same report and the same figures; past the spill's memory block too (70,000
// records), with a scale that grows after records were written, and with a record
// that refuses the file named by its line whatever block it falls in.
TEST(Correct, ThreadsBlocksAndStreamsGiveTheSameFile) {
    SimSetup s = two_scans();
    const std::vector<SimRecord> recs = simulate(s);
    ASSERT_GT(recs.size(), 100u);
    constexpr std::size_t kRecords = 70000;
    std::string plain;
    for (std::size_t i = 0; i < kRecords; ++i) {
        std::string line = recs[i % recs.size()].line;
        char buf[20];
        std::snprintf(buf, sizeof buf, "%8.2f%8.2f", 1.0 + static_cast<double>(i % 4999) / 10.0,
                      1.0 + static_cast<double>(i % 7) / 10.0);
        line.replace(12, 16, buf);
        plain += line + "\r\n";
    }
    const std::size_t late = plain.size() - 20 * 85;  // a line near the end
    const std::size_t late_line = plain.rfind('\n', late) + 1;
    std::string grown = plain;  // a value that needs a scale, written after many others
    grown.replace(late_line + 12, 8, " 9999999");
    std::string refused = plain;  // cosines cut off on a late line
    const std::size_t late_end = refused.find('\r', late_line);
    refused.replace(late_line + 28, late_end - late_line - 28, "   1");
    const std::int64_t refused_no =
        std::count(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(late_line), '\n') + 1;

    RunState st;
    for (std::size_t i = 0; i < 6; ++i) st.CELL.CELL[i] = static_cast<float>(s.cell[i]);
    st.PARAMS.WAVE = static_cast<float>(s.wave);
    st.PARAMS.PSIMAX = 30.0f;
    st.SIDES.PSIMAX_DETECTOR = 33.0f;
    st.PARAMS.UVW = {0.0f, 1.0f, 0.0f};
    METRIC_TENSOR(st);
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    CellDescription d;
    d.source.anvil = Plate{"C", 1.6, std::nullopt};
    d.detector.anvil = Plate{"C", 1.8, std::nullopt};
    d.detector.seat = Plate{"Be", 2.0, std::nullopt};
    AbsorptionModel model;
    std::string why;
    ASSERT_TRUE(absorption_model(frame, st, d, {0.2, 0.04}, model, why)) << why;

    TempDir dir("zen_correct_");
    struct Run {
        CorrectResult r;
        std::string out, report;
    };
    // A status line that says nothing and asks the run to stop from its (n+1)-th
    // question whether to (never, by default).
    struct Silent : StatusLine {
        explicit Silent(int answered = -1) : answered_(answered) {}
        void WLINE(std::string_view) override {}
        void PROCESS_INDICATOR(int) override {}
        bool stop_requested() override { return answered_ >= 0 && ++asked > answered_; }
        int asked = 0;
        int answered_;
    };
    const auto run = [&](const std::string& input, int threads, std::size_t block, bool rewritable,
                         Silent status = Silent{}) {
        dir.put("in.hkl", input);
        RecordFile in, out, report;
        EXPECT_EQ(in.open(dir / "in.hkl", OpenMode::Existing), 0);
        EXPECT_EQ(out.open(dir / "out.hkl", OpenMode::Replace), 0);
        EXPECT_EQ(report.open(dir / "report.tsv", OpenMode::Replace), 0);
        Run x;
        x.r = CORRECT_ABSORPTION(in, kTypeFSquared, frame, model, out, &report, rewritable, status,
                                 PassOptions{threads, block});
        out.close();
        report.close();
        x.out = dir.get("out.hkl");
        x.report = dir.get("report.tsv");
        return x;
    };
    for (const auto& [what, input] : {std::pair{"plain", &plain}, std::pair{"a late scale", &grown}}) {
        SCOPED_TRACE(what);
        const Run ref = run(*input, 1, std::size_t{1} << 18, false);
        ASSERT_FALSE(ref.r.read_error || ref.r.write_failed);
        ASSERT_EQ(ref.r.fault.kind, BeamFault::Kind::None);
        EXPECT_EQ(ref.r.records, static_cast<std::int64_t>(kRecords));
        EXPECT_GT(ref.r.written, 0);
        EXPECT_GT(ref.r.dropped.source + ref.r.dropped.detector, 0);
        EXPECT_EQ(ref.r.scale_exponent > 0, input == &grown);
        EXPECT_EQ(std::count(ref.out.begin(), ref.out.end(), '\n'), ref.r.written);
        EXPECT_EQ(std::count(ref.report.begin(), ref.report.end(), '\n'), ref.r.records);
        for (const auto& [threads, block, rewritable] :
             {std::tuple{1, std::size_t{1} << 18, true}, std::tuple{2, std::size_t{1} << 18, true},
              std::tuple{2, std::size_t{4096}, true}, std::tuple{2, std::size_t{1000}, false},
              std::tuple{1, std::size_t{300}, true}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block) +
                         (rewritable ? ", written as it goes" : ", a stream"));
            const Run x = run(*input, threads, block, rewritable);
            EXPECT_TRUE(x.out == ref.out);
            EXPECT_TRUE(x.report == ref.report);
            EXPECT_EQ(x.r.written, ref.r.written);
            EXPECT_EQ(x.r.dropped.source, ref.r.dropped.source);
            EXPECT_EQ(x.r.dropped.detector, ref.r.dropped.detector);
            EXPECT_EQ(x.r.scale_exponent, ref.r.scale_exponent);
            EXPECT_EQ(x.r.smallest, ref.r.smallest);
            EXPECT_EQ(x.r.median, ref.r.median);
            EXPECT_EQ(x.r.largest, ref.r.largest);
        }
    }
    for (const int threads : {1, 2}) {
        const Run x = run(refused, threads, 4096, true);
        EXPECT_EQ(x.r.fault.kind, BeamFault::Kind::NoCosines) << threads;
        EXPECT_EQ(x.r.fault.line, refused_no) << threads;
    }
    // Asked to stop, the run ends with `stopped` and nothing else to say: at once
    // before the first record, in the first reading, or (into a stream) in the second,
    // every record having been decided by the first. The first reading of 70,000
    // records in blocks of 4096 bytes is asked about 17 times.
    struct Stop {
        const char* when;
        int threads;
        bool rewritable;
        int answered;
    };
    for (const Stop& k : {Stop{"at once", 2, true, 0}, Stop{"at once into a stream", 1, false, 0},
                          Stop{"in the first reading", 2, true, 3}, Stop{"in the second reading", 2, false, 20}}) {
        SCOPED_TRACE(k.when);
        const Run x = run(plain, k.threads, 4096, k.rewritable, Silent{k.answered});
        EXPECT_TRUE(x.r.stopped);
        EXPECT_FALSE(x.r.read_error || x.r.write_failed);
        EXPECT_EQ(x.r.fault.kind, BeamFault::Kind::None);
        if (k.answered == 0) {
            EXPECT_EQ(x.r.records, 0);
            EXPECT_EQ(x.out, "");
            EXPECT_EQ(x.report, "");
        } else if (!k.rewritable) {
            EXPECT_EQ(x.r.records, static_cast<std::int64_t>(kRecords));
        } else {
            EXPECT_LT(x.r.records, static_cast<std::int64_t>(kRecords));
        }
    }
}

// ---------------------------------------------------------------- the correction's limits

// The F^2 field of a line (columns 13-20) and the number of decimals it was written with.
struct Field {
    double value = 0.0;
    int decimals = 0;
};
Field field_at(const std::string& line, std::size_t at, std::size_t width) {
    const std::string text = line.substr(at, width);
    const std::size_t point = text.find('.');
    return {std::stod(text), point == std::string::npos ? 0 : static_cast<int>(width - 1 - point)};
}

// What a run of correct did, read from its output, its report and its messages.
struct Checked {
    std::size_t written = 0, left_out = 0;
    std::size_t below_hundredth = 0;  // written F^2 below 0.01
    double largest = 0.0;             // of the written records' T_ref / T
};

// Every record of `input` against the corrected file and the report: a record the
// report gives a T is written, with F^2 and sigma its input's times T_ref / T divided
// by 10^k, within the digits written (and the single precision the values are held
// in); a record the report gives T = 0 is not written; no written correction exceeds
// `largest`; the end marker closes the file.
Checked check_every_record(const std::vector<std::string>& input, const std::string& out_text,
                           const std::string& report_text, double t_ref, int k, double largest) {
    Checked c;
    const std::vector<std::string> out = lines_of(out_text), report = lines_of(report_text);
    EXPECT_EQ(report.size(), input.size());
    if (report.size() != input.size() || out.empty()) return c;
    EXPECT_EQ(out.back().substr(0, 12), "   0   0   0");
    std::size_t next = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::string& in = input[i];
        const double T = std::stod(report[i].substr(report[i].rfind('\t') + 1));
        const bool here = next + 1 < out.size() && out[next].substr(0, 12) == in.substr(0, 12) &&
                          out[next].substr(28) == in.substr(28);
        if (T == 0.0) {
            EXPECT_FALSE(here) << "written though left out: " << in;
            ++c.left_out;
            continue;
        }
        if (!here) {
            ADD_FAILURE() << "left out though the report gives T = " << T << ": " << in;
            continue;
        }
        const std::string& line = out[next++];
        ++c.written;
        const double correction = t_ref / T;
        EXPECT_LE(correction, largest * (1.0 + 1e-12)) << line;
        c.largest = std::max(c.largest, correction);
        for (const std::size_t at : {std::size_t{12}, std::size_t{20}}) {
            const Field w = field_at(line, at, 8);
            const double given = static_cast<double>(std::stof(in.substr(at, 8)));
            // Held in single precision where it can be (the rounding it brings is allowed).
            const double exact = given * correction / std::pow(10.0, k);
            const double expected = std::fabs(exact) < 1e38 ? static_cast<double>(static_cast<float>(exact)) : exact;
            EXPECT_NEAR(w.value, expected, 0.5001 * std::pow(10.0, -w.decimals) + 1e-7 * std::fabs(expected))
                << "column " << at + 1 << " of " << line << " from " << in << " times " << correction << " / 1e" << k;
            if (at == 12 && w.value < 0.01) ++c.below_hundredth;
        }
    }
    EXPECT_EQ(next + 1, out.size()) << "lines that are no record of the input";
    return c;
}

// The power of ten standard error states (0: none).
int stated_scale(const std::string& err) {
    const std::size_t at = err.find("divided by 1e");
    return at == std::string::npos ? 0 : std::stoi(err.substr(at + 13));
}
// The count of records stated as blocked by the cell (0: none said).
std::size_t stated_blocked(const std::string& out) {
    const std::size_t at = out.find(" blocked by the cell");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::stoll(out.substr(out.rfind(' ', at - 1) + 1)));
}

// A strongly absorbing seat on both sides and beams up to grazing: every written
// value is its input's times T_ref / T over the stated scale, the records whose
// correction exceeds the largest are left out and counted, and the report's T is the
// simulator's own transmission of the record's true beams.
TEST(Correct, EveryWrittenValueIsItsInputTimesTheCorrection) {
    SimSetup s = two_scans();
    SimCell cell;
    cell.psimax_source = 30.0;
    cell.psimax_detector = 20.0;
    cell.seat_source = SimPlate{1.0, 2.0};
    cell.seat_detector = SimPlate{1.0, 2.0};
    std::vector<SimRecord> recs = simulate(s);
    ASSERT_GT(recs.size(), 1000u);
    // Values of every size the F^2 columns hold: hundredths up to 18000 (F8.2), a few
    // negative, and near a million (F8.0) every ninth record: those need the file
    // divided by a power of ten.
    std::vector<double> fsq(recs.size()), sig(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        fsq[i] = std::pow(10.0, static_cast<double>(i % 7) - 2.0) * (1.0 + static_cast<double>(i % 5) / 5.0);
        if (i % 11 == 5) fsq[i] = -fsq[i] / 1000.0;
        sig[i] = std::sqrt(std::fabs(fsq[i])) + 0.01;
    }
    set_intensities(recs, fsq, sig);
    for (std::size_t i = 8; i < recs.size(); i += 9) {
        char big[16];
        std::snprintf(big, sizeof big, "%8.0f", 999999.0 - static_cast<double>(i % 100));
        recs[i].line.replace(12, 8, big);
    }
    std::vector<std::string> input;
    for (const SimRecord& r : recs) input.push_back(r.line);
    TempDir dir("zen_correct_");
    dir.put("in.hkl", shelx_file(recs));
    dir.put("cell.dac", description_of(cell));
    std::vector<std::string> a = correct_args(s, "in.hkl", "out.hkl");
    for (const char* x : {"--dac", "cell.dac", "--mu-anvil", "0.2025", "--mu-seat", "1", "--report", "report.tsv"})
        a.push_back(x);
    const CliResult r = run_program(ZEN_CLI, dir.path(), a);
    ASSERT_EQ(r.status, 0) << r.err;
    const double t_ref = std::exp(-0.2025 * 3.2);
    const int k = stated_scale(r.err);
    EXPECT_GT(k, 0) << r.err;
    EXPECT_LE(k, 4) << r.err;
    const Checked c = check_every_record(input, dir.get("out.hkl"), dir.get("report.tsv"), t_ref, k, 100.0);
    EXPECT_GT(c.written, input.size() / 2);
    EXPECT_GT(c.largest, 30.0) << "no strong corrections were made";
    // The records left out: those the openings drop and those beyond the largest
    // correction, each counted.
    const std::size_t blocked = stated_blocked(r.out);
    EXPECT_GT(blocked, 0u) << r.out;
    EXPECT_NE(r.out.find(std::to_string(c.written) + " records corrected of " + std::to_string(input.size())),
              std::string::npos)
        << r.out;
    // The report's T against the simulator's, where neither is near a limit.
    const std::vector<std::string> report = lines_of(dir.get("report.tsv"));
    std::size_t compared = 0, beyond = 0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        double margin = 0.0;
        const double truth = sim_transmission(s, cell, recs[i], &margin);
        const double T = std::stod(report[i].substr(report[i].rfind('\t') + 1));
        if (margin < 1e-3 || truth == 0.0) continue;
        if (t_ref / truth > 100.0 * 1.01) {
            ++beyond;
            EXPECT_EQ(T, 0.0) << recs[i].line;
        } else if (t_ref / truth < 100.0 * 0.99) {
            ++compared;
            EXPECT_NEAR(std::log(T), std::log(truth), 2e-3) << recs[i].line;
        }
    }
    EXPECT_GT(compared, input.size() / 2);
    EXPECT_GT(beyond, 0u);
}

// The files users have: a correction the cell makes meaningless is left out as
// blocked by the cell, never written with the values it had, and one power of ten
// for the file then serves the ordinary values only.
TEST(Correct, CorrectionsBeyondTheLargestAreBlockedByTheCell) {
    const SimSetup s = two_scans();
    std::vector<SimRecord> recs = simulate(s);
    std::vector<double> fsq(recs.size()), sig(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        fsq[i] = 1.0 + static_cast<double>((i * 7919) % 50000) / 10.0;
        sig[i] = 0.5 + static_cast<double>(i % 13) / 10.0;
    }
    set_intensities(recs, fsq, sig);
    std::vector<std::string> input;
    for (const SimRecord& r : recs) input.push_back(r.line);
    const std::string anvils = "anvil_source = 1.6\nanvil_detector = 1.6\n";
    const struct {
        const char* what;
        std::string dac;
        std::vector<std::string> args;
        double t_ref;  // with the anvils' coefficient the case gives
        double largest;
        bool blocks;  // records are left out as blocked by the cell
        bool scaled;  // the file is divided by a power of ten
    } cases[] = {
        {"a tungsten seat",
         anvils + "psimax_detector = 25\nseat_detector = W 2.0\n",
         {"--mu-anvil", "0.2025"},
         std::exp(-0.2025 * 3.2),
         100.0,
         true,
         false},
        {"thick absorbing anvils open to 90 degrees",
         anvils,
         {"--mu-anvil", "20", "--psimax", "90"},
         std::exp(-20.0 * 3.2),
         100.0,
         true,
         false},
        {"a sapphire seat",
         anvils + "psimax_detector = 25\nseat_detector = Al2O3 2.0 3.99\n",
         {"--mu-anvil", "0.2025"},
         std::exp(-0.2025 * 3.2),
         100.0,
         true,
         false},
        {"a sapphire seat, every correction allowed",
         anvils + "psimax_detector = 25\nseat_detector = Al2O3 2.0 3.99\n",
         {"--mu-anvil", "0.2025", "--max-correction", "1e15"},
         std::exp(-0.2025 * 3.2),
         1e15,
         false,
         true},
        {"a beryllium seat, a largest correction of 2",
         anvils + "psimax_detector = 25\nseat_detector = Be 2.0\n",
         {"--mu-anvil", "0.2025", "--max-correction", "2"},
         std::exp(-0.2025 * 3.2),
         2.0,
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("zen_correct_");
        dir.put("in.hkl", shelx_file(recs));
        dir.put("cell.dac", c.dac);
        std::vector<std::string> a = correct_args(s, "in.hkl", "out.hkl");
        for (const char* x : {"--dac", "cell.dac", "--report", "report.tsv"}) a.push_back(x);
        a.insert(a.end(), c.args.begin(), c.args.end());
        const CliResult r = run_program(ZEN_CLI, dir.path(), a);
        ASSERT_EQ(r.status, 0) << r.err;
        const int k = stated_scale(r.err);
        EXPECT_EQ(k > 0, c.scaled) << r.err;
        const Checked x = check_every_record(input, dir.get("out.hkl"), dir.get("report.tsv"), c.t_ref, k, c.largest);
        EXPECT_GT(x.written, 0u);
        EXPECT_EQ(stated_blocked(r.out) > 0, c.blocks) << r.out;
        // Every input F^2 is at least 1 and no correction is below 1: unscaled, no
        // written F^2 loses its digits.
        if (!c.scaled) {
            EXPECT_EQ(x.below_hundredth, 0u);
        }
    }
}

// One absurd value among ordinary records (a sigma or an F^2 of 1e30) cannot be
// written at any scale the file's ordinary values allow: it is left out and counted
// (status 4), and every other record is written as without it.
TEST(Correct, OneAbsurdValueIsLeftOutAndDecidesNothing) {
    const SimSetup s = two_scans();
    std::vector<SimRecord> recs = simulate(s);
    recs.resize(400);
    std::vector<double> fsq(recs.size()), sig(recs.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        fsq[i] = 1.0 + static_cast<double>((i * 7919) % 50000) / 10.0;
        sig[i] = 0.5 + static_cast<double>(i % 13) / 10.0;
    }
    set_intensities(recs, fsq, sig);
    const std::size_t odd = 137;
    TempDir dir("zen_correct_");
    dir.put("cell.dac", "anvil_source = 1.6\nanvil_detector = 1.6\npsimax_detector = 25\nseat_detector = Be 2.0\n");
    const auto run = [&](const std::vector<SimRecord>& r) {
        dir.put("in.hkl", shelx_file(r));
        std::vector<std::string> a = correct_args(s, "in.hkl", "out.hkl");
        for (const char* x : {"--dac", "cell.dac", "--report", "report.tsv"}) a.push_back(x);
        return run_program(ZEN_CLI, dir.path(), a);
    };
    std::vector<SimRecord> without = recs;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(odd));
    const CliResult ordinary = run(without);
    ASSERT_EQ(ordinary.status, 0) << ordinary.err;
    const std::string expected = dir.get("out.hkl");
    std::vector<std::string> expected_report = lines_of(dir.get("report.tsv"));
    for (const auto& [what, at] : {std::pair{"a sigma of 1e30", 20}, std::pair{"an F^2 of 1e30", 12}}) {
        SCOPED_TRACE(what);
        std::vector<SimRecord> with = recs;
        with[odd].line.replace(static_cast<std::size_t>(at), 8, "1.00E+30");
        const CliResult r = run(with);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("1 record left out"), std::string::npos) << r.err;
        EXPECT_EQ(stated_scale(r.err), 0) << r.err;
        EXPECT_TRUE(dir.get("out.hkl") == expected) << "the other records changed";
        std::vector<std::string> report = lines_of(dir.get("report.tsv"));
        ASSERT_EQ(report.size(), expected_report.size() + 1);
        EXPECT_EQ(report[odd].substr(report[odd].rfind('\t') + 1), "0");
        report.erase(report.begin() + static_cast<std::ptrdiff_t>(odd));
        EXPECT_EQ(report, expected_report);
    }
}

}  // namespace
