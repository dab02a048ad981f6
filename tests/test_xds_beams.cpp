// The measured beams of XDS_ASCII.HKL and INTEGRATE.HKL rebuilt from their own
// header, against a simulated measurement (xds_simulator.hpp): the indices, the
// beams, the refusal of a header that is not the file's, the rows kept by the
// openings, the corrections and the load axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cell/absorption.hpp"
#include "cell/beams.hpp"
#include "cell/openings.hpp"
#include "editing/record_file.hpp"
#include "formats/xds_ascii.hpp"
#include "formats/xds_beams.hpp"
#include "planning/measured_axis.hpp"
#include "restriction/measured_rows.hpp"
#include "run/job_xds.hpp"
#include "support.hpp"
#include "xds_simulator.hpp"

namespace {

using namespace zen;
namespace sim = zen::testing_support::xds;

// Spot i is record i in both texts, because each is written from the same vector in the same
// order. The tests below rely on this: they index spots, records, beams and kept flags with a
// single i.
struct Simulated {
    sim::Experiment x;
    std::vector<sim::Spot> spots;
    std::string ascii, integrate;
    // The order matters. The spots are computed from the experiment after derive() has run, and
    // the texts are formatted from the finished spots. Changing x or spots afterwards would leave
    // the texts describing another measurement.
    Simulated() {
        x.derive();
        spots = x.spots();
        ascii = sim::xds_ascii(x, spots);
        integrate = sim::integrate_hkl(x, spots);
    }
    // Narrows the model's double cell to float, the type that BeamFrame and RunState take. The
    // tests build their frames from these floats, while the model's beams stay in double.
    std::array<float, 6> cell() const {
        std::array<float, 6> c{};
        for (std::size_t i = 0; i < 6; ++i) c[i] = static_cast<float>(x.cell[i]);
        return c;
    }
};

// Built on the first call and then shared, const, by the tests of this process. A test that needs
// a different header must copy the text and edit the copy.
const Simulated& simulated() {
    static const Simulated s;
    return s;
}

// The function returns a value, so it can use EXPECT_TRUE but not ASSERT_TRUE. After a failed read
// the caller still gets whatever was filled in, which is why callers check the record count before
// indexing. The offsets in the result (data_begin, and begin and end of a record) refer to the
// text passed in, so use them only with that same string.
XdsAsciiFile read_ok(const std::string& text) {
    XdsAsciiFile f;
    XdsFault fault;
    EXPECT_TRUE(read_xds_ascii(text, f, fault)) << fault.line << ": " << fault.why;
    return f;
}

// A beam of the model's crystal frame in the cell's frame of `frame`: the rotation
// that takes the model's real axes onto the frame's, v -> sum (a*_i . v) a_i'.
Vec3r in_frame(const sim::Experiment& x, const BeamFrame& frame, const sim::V& v) {
    // Has to start at zero, since the loop adds one axis's share at a time.
    Vec3r out{};
    for (std::size_t i = 0; i < 3; ++i) {
        // The component of v along real axis i, as a*_i . a_j is 1 for i = j and 0 otherwise. For
        // example, v equal to the model's second axis gives c = 0, 1, 0 over the loop, so the
        // result is exactly the frame's second axis. No assumption is made about how either frame
        // is oriented.
        const double c = sim::dot(x.recip[i], v);
        for (std::size_t j = 0; j < 3; ++j) out[j] += c * frame.direct_axes()[i][j];
    }
    return out;
}

TEST(XdsBeams, SimulationHasSpotsOnBothSidesOfTheScan) {
    const Simulated& s = simulated();
    // An ASSERT, because lo and hi are dereferenced below and would be end iterators if there were
    // no spots. The size also supports the later tests, which demand more than a hundred compared
    // records.
    ASSERT_GT(s.spots.size(), 500u);
    const auto [lo, hi] = std::minmax_element(s.spots.begin(), s.spots.end(),
                                              [](const sim::Spot& a, const sim::Spot& b) { return a.phi < b.phi; });
    EXPECT_LT(lo->phi, -25.0);
    EXPECT_GT(hi->phi, 25.0);
}

// Both files give every record's indices back within the tolerance that the decimals
// alone allow (no allowance for a drifting geometry), and beams that are the model's
// within what the header's decimals move them by.
TEST(XdsBeams, IndicesAndBeamsOfBothFilesAreTheModels) {
    const Simulated& s = simulated();
    const BeamFrame frame(s.cell(), static_cast<float>(s.x.wave));
    // Looping over pointers lets the body tell the two files apart by address, for the trace and
    // for the expected kind, without comparing their contents.
    for (const std::string* text : {&s.ascii, &s.integrate}) {
        SCOPED_TRACE(text == &s.ascii ? "XDS_ASCII" : "INTEGRATE.HKL");
        const XdsAsciiFile f = read_ok(*text);
        // Stops the test on a mismatch, because the loops below use one index for both the records
        // and the spots.
        ASSERT_EQ(f.records.size(), s.spots.size());
        EXPECT_EQ(f.kind, text == &s.ascii ? XdsKind::Ascii : XdsKind::Integrate);
        XdsGeometry g;
        XdsFault fault;
        ASSERT_TRUE(read_xds_geometry(*text, f, g, fault)) << fault.why;
        double worst = 0.0;
        for (std::size_t i = 0; i < s.spots.size(); ++i) {
            const sim::Spot& p = s.spots[i];
            // The uncertainty 0.05 is half a unit of the one decimal written. A position of
            // 1203.47 is written 1203.5, which is 0.03 off and so within it.
            XdsSpot spot{{p.x, p.y, p.z}, {0.05, 0.05, 0.05}};
            // The positions as written (one decimal).
            for (double& v : spot.at) v = std::round(v * 10.0) / 10.0;
            // With both allowances at zero, the tolerance is narrower than the default ones give,
            // so an error in the geometry cannot hide behind the room left for drift.
            const XdsBeam b = xds_beam(g, spot, XdsAllowance{0.0, 0.0});
            for (std::size_t k = 0; k < 3; ++k) {
                ASSERT_LE(std::fabs(b.indices[k] - p.h[k]), b.tolerance[k]) << i;
                worst = std::max(worst, std::fabs(b.indices[k] - p.h[k]));
            }
        }
        // The check is not vacuous: the tolerance stays well inside half an index.
        const XdsBeam any = xds_beam(g, {{s.spots[0].x, s.spots[0].y, s.spots[0].z}, {0.05, 0.05, 0.05}}, {});
        // An index is ambiguous once it is off by 0.5, halfway to its neighbour. A tolerance below
        // 0.15 stays more than three times under that, even with the default allowance used here.
        EXPECT_LT(*std::max_element(any.tolerance.begin(), any.tolerance.end()), 0.15);
        // The rounded positions have to leave some residue. A worst difference of exactly zero
        // would mean that the indices were copied and not computed from the geometry.
        EXPECT_GT(worst, 0.0);

        XdsMeasured m;
        // The same zero allowance as above, now through the whole-file path, which takes positions
        // and indices from the text itself and not from the spots.
        ASSERT_TRUE(xds_measured_beams(*text, f, frame, m, fault, XdsAllowance{0.0, 0.0}))
            << fault.line << ": " << fault.why;
        ASSERT_EQ(m.beams.size(), s.spots.size());
        double s0_off = 0.0, s1_off = 0.0;
        for (std::size_t i = 0; i < s.spots.size(); ++i) {
            // The beams are used as directions, so their length has to be one to within double
            // rounding.
            EXPECT_NEAR(std::sqrt(dot(m.beams[i].s0, m.beams[i].s0)), 1.0, 1e-12);
            // The rebuilt beams are in the cell's frame and the model's in the crystal's, so
            // in_frame() has to bring the model's across before an angle between them means
            // anything.
            s0_off = std::max(s0_off, sim::angle_deg(m.beams[i].s0, in_frame(s.x, frame, s.spots[i].s0)));
            s1_off = std::max(s1_off, sim::angle_deg(m.beams[i].s1, in_frame(s.x, frame, s.spots[i].s1)));
        }
        // ZD to 0.05 frame of 0.5 degrees, the pixel to 0.05 of 0.15 mm at 120 mm.
        EXPECT_LT(s0_off, 0.04);
        // The incident beam suffers from the rotation angle only: 0.05 of a 0.5 degree frame is
        // 0.025 degrees. The diffracted beam adds the pixel: 0.05 * 0.15 mm = 0.0075 mm at 120 mm,
        // about 0.004 degrees along each detector axis. This is why its limit is the wider of the
        // two.
        EXPECT_LT(s1_off, 0.05);
    }
}

// A header that is not the file's own is refused before anything is written, naming
// the line and what is wrong.
TEST(XdsBeams, HeaderOfAnotherMeasurementIsRefused) {
    const Simulated& s = simulated();
    const BeamFrame frame(s.cell(), static_cast<float>(s.x.wave));
    // Swaps the first line starting with "!" + key for the given line and keeps its line break, so
    // the line numbers after it do not move. The new line must bring its own "!". If the key is
    // absent, replace() throws std::out_of_range, so a mistyped key cannot leave the text
    // unaltered unnoticed. The copy is returned by value, not as a reference to the local string.
    const auto replaced = [&](const std::string& text, const std::string& key, const std::string& line) {
        std::string t = text;
        const std::size_t at = t.find("!" + key);
        const std::size_t end = t.find('\n', at);
        return t.replace(at, end - at, line);
    };
    const auto first_record_line = [](const std::string& text) {
        return static_cast<std::int64_t>(std::count(
                   text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find("!END_OF_HEADER")), '\n')) +
               2;
    };
    // A line of 0 means that the case does not check the line number. The text in why is a
    // fragment to be found somewhere in the message, not the whole of it.
    struct Case {
        const char* name;
        std::string text;
        std::int64_t line;  // -1: the first record's
        const char* why;
    };
    std::string two_segments = s.ascii;
    two_segments.insert(two_segments.find("!END_OF_HEADER"),
                        "!SEGMENT=      1   2463      1   1263\n!SEGMENT=      1   2463   1264   2527\n");
    // The added distance has its own value, so line_of() can search for "130" and find the
    // inserted line. The fault has to name that line, not the one that was there before.
    std::string two_distances = s.ascii;
    two_distances.insert(two_distances.find("!DIRECTION_OF_DETECTOR_X-AXIS"), "!DETECTOR_DISTANCE=   130.000\n");
    // Counts the newlines before the first match and adds one, as lines count from 1. The key must
    // be present in the text.
    const auto line_of = [](const std::string& text, const std::string& key) {
        return static_cast<std::int64_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(key)), '\n')) +
               1;
    };
    // The cases fall into two groups. Some headers are well formed but describe another geometry:
    // they fail only when the rebuilt indices are compared with a record's, so the fault falls on
    // the first record. The others fail on the header itself, because an item is missing, repeated
    // with another value or of an unsupported kind. ITEM_ZDX also shows that an item's name has to
    // match as a whole, not just at its start.
    const Case cases[] = {
        {"a distance given twice", two_distances, line_of(two_distances, "!DETECTOR_DISTANCE=   130"),
         "DETECTOR_DISTANCE= is given twice with different values"},
        {"another crystal's axes", replaced(s.ascii, "UNIT_CELL_A-AXIS", "!UNIT_CELL_A-AXIS=  7.000 -2.000 1.500"), -1,
         "give the indices"},
        {"another distance", replaced(s.ascii, "DETECTOR_DISTANCE", "!DETECTOR_DISTANCE=   130.000"), -1,
         "give the indices"},
        {"frames counted from another start", replaced(s.integrate, "STARTING_FRAME", "!STARTING_FRAME=       1"), -1,
         "give the indices"},
        {"a detector of two segments", two_segments, 0, "2 segments"},
        {"no rotation axis", replaced(s.ascii, "ROTATION_AXIS", "!"), 0, "no ROTATION_AXIS="},
        {"left-handed axes", replaced(s.ascii, "UNIT_CELL_C-AXIS", "!UNIT_CELL_C-AXIS=  0.0 0.0 -10.9"), 0,
         "right-handed"},
        {"merged", replaced(s.ascii, "FORMAT", "!FORMAT=XDS_ASCII    MERGE=TRUE"), 1, "merged"},
        {"no positions", replaced(s.ascii, "ITEM_ZD", "!ITEM_ZDX=8"), 0, "ITEM_ZD="},
    };
    // An item the beams do not use may stand twice.
    std::string two_dates = s.ascii;
    two_dates.insert(two_dates.find("!END_OF_HEADER"), "!OUTPUT_FILE=XDS_ASCII.HKL        DATE=04-Jan-2027\n");
    XdsMeasured fine;
    XdsFault no_fault;
    // The counterpart to the refusals below. A reader that refused any repeated item would still
    // pass the repeated-distance case, and this line would catch it.
    EXPECT_TRUE(xds_measured_beams(two_dates, read_ok(two_dates), frame, fine, no_fault)) << no_fault.why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // read_ok() has to succeed on each altered text as well. The plain reader accepts these
        // headers, and the refusal under test comes from xds_measured_beams().
        const XdsAsciiFile f = read_ok(c.text);
        XdsMeasured m;
        XdsFault fault;
        EXPECT_FALSE(xds_measured_beams(c.text, f, frame, m, fault));
        const std::int64_t line = c.line < 0 ? first_record_line(c.text) : c.line;
        if (c.line != 0) {
            EXPECT_EQ(fault.line, line);
        }
        EXPECT_NE(fault.why.find(c.why), std::string::npos) << fault.why;
    }
}

// The openings keep exactly the records whose true beams pass them; only records
// within a hair of a limit (the header's decimals) may go either way.
TEST(XdsBeams, OpeningsKeepTheRecordsTheModelsBeamsPass) {
    const Simulated& s = simulated();
    RunState st;
    st.CELL.CELL = s.cell();
    st.PARAMS.WAVE = static_cast<float>(s.x.wave);
    // The same lattice direction as the model's load_axis(), which the expected answers below are
    // measured from. Changing one without the other would make the comparison meaningless.
    st.PARAMS.UVW = {1.0f, 0.0f, 1.0f};
    st.SIDES.PSIMAX_SOURCE = 22.0f;
    st.SIDES.PSIMAX_DETECTOR = 30.0f;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    const XdsAsciiFile f = read_ok(s.ascii);
    XdsMeasured m;
    XdsFault fault;
    ASSERT_TRUE(xds_measured_beams(s.ascii, f, frame, m, fault)) << fault.why;
    std::vector<Miller> indices;
    // Taken in file order, so that indices[i], m.beams[i] and rows.kept[i] belong to one record.
    for (const XdsRecord& r : f.records) indices.push_back(r.IH);
    const BeamRows rows = beam_rows(beam_limits(frame, st, std::nullopt), indices, m.beams);
    const sim::V n = s.x.load_axis();
    std::int64_t near_limit = 0, kept = 0, source = 0, detector = 0;
    for (std::size_t i = 0; i < s.spots.size(); ++i) {
        const double in = sim::angle_deg(s.spots[i].s0, n), out = sim::angle_deg(s.spots[i].s1, n);
        const bool pass = in < 22.0 && out < 30.0;
        // The band is no narrower than the errors of the rebuilt beams allowed above (0.04 and
        // 0.05 degrees). An incident angle of 21.97 is skipped, since the rebuilt one may fall on
        // either side of 22, while 21.90 has to be decided as the model does.
        if (std::fabs(in - 22.0) < 0.05 || std::fabs(out - 30.0) < 0.05) {
            ++near_limit;
            continue;
        }
        EXPECT_EQ(rows.kept[i] != 0, pass) << i << " in " << in << " out " << out;
        kept += pass ? 1 : 0;
        // A record failing on both sides is counted once, for the source. With in = 25 and out =
        // 33 only source goes up, so the three counters split the decided records without overlap.
        source += in >= 22.0 ? 1 : 0;
        detector += in < 22.0 && out >= 30.0 ? 1 : 0;
    }
    // Fewer than one record in fifty may be skipped. With 500 spots, 9 near the limit pass (450 <
    // 500) and 10 do not, so the band cannot swallow the test.
    EXPECT_LT(near_limit * 50, static_cast<std::int64_t>(s.spots.size()));
    EXPECT_GT(kept, 100);
    EXPECT_GT(source, 100);
    EXPECT_GT(detector, 10);
    // Each skipped record may have been kept or dropped, so the program's count may differ from
    // the count of the clear cases by at most near_limit.
    EXPECT_NEAR(static_cast<double>(rows.counts.IREFOUT), static_cast<double>(kept), static_cast<double>(near_limit));
    EXPECT_EQ(rows.counts.IREFIN, static_cast<std::int64_t>(s.spots.size()));
    // Each record that came in has exactly one outcome: dropped for the source, dropped for the
    // detector, or kept. Counting one twice would break this sum.
    EXPECT_EQ(rows.dropped.source + rows.dropped.detector + rows.counts.IREFOUT, rows.counts.IREFIN);

    // The kept lines byte for byte.
    const std::string copy = xds_ascii_kept(s.ascii, f, rows.kept);
    // The copy is read afresh, because dropping lines shifts the offsets. Those in back hold for
    // copy and those in f for s.ascii.
    const XdsAsciiFile back = read_ok(copy);
    EXPECT_EQ(static_cast<std::int64_t>(back.records.size()), rows.counts.IREFOUT);
    // j counts the surviving records and moves on only when an input record was kept, so the two
    // files are walked in step although their lengths differ.
    std::size_t j = 0;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        if (rows.kept[i] == 0) continue;
        ASSERT_LT(j, back.records.size());
        EXPECT_EQ(copy.substr(back.records[j].begin, back.records[j].end - back.records[j].begin),
                  s.ascii.substr(f.records[i].begin, f.records[i].end - f.records[i].begin));
        ++j;
    }
    EXPECT_EQ(copy.substr(0, back.data_begin), s.ascii.substr(0, f.data_begin));
}

// The corrections are those of the model's own beams through the absorption code,
// and each record's IOBS and SIGMA are written again multiplied by its correction,
// every other word of the line as it was.
TEST(XdsBeams, CorrectionsAreThoseOfTheModelsBeams) {
    const Simulated& s = simulated();
    const BeamFrame frame(s.cell(), static_cast<float>(s.x.wave));
    AbsorptionModel model;
    // The load direction is taken in the frame of the rebuilt beams and scaled to unit length
    // below. An axis from the model's own crystal frame would not match m.beams.
    const Vec3r n = frame.direct({1.0f, 0.0f, 1.0f});
    const double nn = std::sqrt(dot(n, n));
    model.axis = {n[0] / nn, n[1] / nn, n[2] / nn};
    // The opening is given as a cosine, here of 35 degrees. The source has 1.6 where the detector
    // has 1.8, so a mix-up of the two sides can show in the factors; with equal sides it could
    // not.
    model.source = {std::cos(35.0 * std::numbers::pi / 180.0), 0.2, 1.6, true, 0.0, 0.0};
    model.detector = {std::cos(35.0 * std::numbers::pi / 180.0), 0.2, 1.8, true, 0.0, 0.0};
    for (const std::string* text : {&s.ascii, &s.integrate}) {
        SCOPED_TRACE(text == &s.ascii ? "XDS_ASCII" : "INTEGRATE.HKL");
        const XdsAsciiFile f = read_ok(*text);
        XdsMeasured m;
        XdsFault fault;
        ASSERT_TRUE(xds_measured_beams(*text, f, frame, m, fault)) << fault.why;
        std::vector<Miller> indices;
        for (const XdsRecord& r : f.records) indices.push_back(r.IH);
        CorrectResult result;
        // One factor for each record, in file order, with 0 marking a record that gets no
        // correction. The loops below and xds_ascii_scaled() rely on that zero.
        std::vector<double> c = row_corrections(model, indices, m.beams, result);
        const double t_ref = reference_transmission(model);
        std::int64_t compared = 0;
        for (std::size_t i = 0; i < s.spots.size(); ++i) {
            // The expected value uses the model's exact beams and not the rebuilt ones. Both go
            // through the same absorption code, so what is left between them comes from rebuilding
            // the beams.
            const Transmission t =
                transmission(model, in_frame(s.x, frame, s.spots[i].s0), in_frame(s.x, frame, s.spots[i].s1));
            // Close to an opening's edge one route may keep a record that the other drops, so only
            // records kept by both are compared.
            if (t.fate != BeamFate::Kept || c[i] == 0.0) continue;
            // The factor is T_ref / T. With T_ref = 0.80 and T = 0.64 it is 1.25, and the
            // tolerance then allows about 1.24975 to 1.25025.
            EXPECT_NEAR(c[i] / (t_ref / t.T), 1.0, 2e-4) << i;
            ++compared;
        }
        // The loop skips records, so without this count it could pass with nothing compared.
        EXPECT_GT(compared, 100);
        EXPECT_EQ(result.records, static_cast<std::int64_t>(s.spots.size()));

        std::int64_t unwritten = 0;
        // c is passed as a mutable vector, because a record whose new number does not fit gets its
        // factor set to 0. None may do so here.
        const std::string out = xds_ascii_scaled(*text, f, c, unwritten);
        EXPECT_EQ(unwritten, 0);
        // Has to follow xds_ascii_scaled(), which may still zero factors. A summary taken earlier
        // could count a record as written that is not in the file.
        summarize_corrections(c, result);
        const XdsAsciiFile back = read_ok(out);
        ASSERT_EQ(static_cast<std::int64_t>(back.records.size()), result.written);
        EXPECT_EQ(out.substr(0, back.data_begin), text->substr(0, f.data_begin));
        // These hold views into *text and out, not copies, so both strings must stay alive and
        // unchanged while the words are compared.
        std::vector<std::string_view> before, after;
        std::size_t j = 0;
        for (std::size_t i = 0; i < f.records.size(); ++i) {
            // A record without a factor has no line in the output, so j must not move for it.
            if (c[i] == 0.0) continue;
            const XdsRecord& r = back.records[j++];
            const std::string_view old_line =
                std::string_view(*text).substr(f.records[i].begin, f.records[i].end - f.records[i].begin);
            const std::string_view new_line = std::string_view(out).substr(r.begin, r.end - r.begin);
            // An unchanged width keeps the columns to the right of the new numbers where they
            // were.
            EXPECT_EQ(new_line.size(), old_line.size());
            xds_words(old_line, before);
            xds_words(new_line, after);
            ASSERT_EQ(before.size(), after.size());
            // Words count from 0: the three indices are words 0 to 2, IOBS is word 3 and SIGMA
            // word 4. Only those two may change.
            for (std::size_t w = 0; w < before.size(); ++w)
                if (w != 3 && w != 4) {
                    EXPECT_EQ(before[w], after[w]);
                }
            // Within half a unit of the new number's last digit (0.dddd E+ee), and
            // with as many digits as the old one.
            for (const std::size_t w : {std::size_t{3}, std::size_t{4}}) {
                const std::string_view word = after[w];
                const double exact = std::stod(std::string(before[w])) * c[i];
                const int exponent = std::stoi(std::string(word.substr(word.find('E') + 1)));
                // The digits after the point, for a word that starts with "0.". In "0.2174E+03"
                // the E is at position 6, which gives 4 digits, so the last one is worth 10^(3-4)
                // = 0.1 and the error may reach 0.05. A leading sign would make this count one too
                // high.
                const double digits = static_cast<double>(word.find('E') - 2);
                // The factor 1 + 1e-9 gives room for double rounding when the exact product lies
                // almost midway between two printable numbers.
                EXPECT_LE(std::fabs(std::stod(std::string(word)) - exact),
                          0.5 * std::pow(10.0, exponent - digits) * (1.0 + 1e-9))
                    << new_line;
                // The E in the same place means the same number of digits: the new number neither
                // loses precision nor claims more than the old one had.
                EXPECT_EQ(word.find('E'), before[w].find('E')) << new_line;
            }
            EXPECT_EQ(after[3].substr(0, 2), "0.");
            EXPECT_NE(after[3].find('E'), std::string_view::npos);
        }
        // The factors have to differ between records. One constant factor for the whole file would
        // fail here.
        EXPECT_GT(result.largest, result.smallest);
        EXPECT_GE(result.median, result.smallest);
    }
}

// The load axis from the beams: the lattice direction the model put along the beam
// at phi = 0.
TEST(XdsBeams, AxisIsTheModels) {
    const Simulated& s = simulated();
    const BeamFrame frame(s.cell(), static_cast<float>(s.x.wave));
    const XdsAsciiFile f = read_ok(s.integrate);
    XdsMeasured m;
    XdsFault fault;
    ASSERT_TRUE(xds_measured_beams(s.integrate, f, frame, m, fault)) << fault.why;
    const plan::MeasuredLoadings l =
        plan::measured_loadings(s.cell(), static_cast<float>(s.x.wave), m.beams, m.noise, "INTEGRATE.HKL");
    // An ASSERT, because loadings[0] is read next. The simulated scan has one load axis, so a
    // second loading would mean that the beams had been split wrongly.
    ASSERT_EQ(l.loadings.size(), 1u);
    const plan::Vec3d uvw = l.loadings[0].axis.uvw;
    EXPECT_NEAR(uvw[0], 1.0, 0.01);
    EXPECT_NEAR(uvw[1], 0.0, 0.01);
    EXPECT_NEAR(uvw[2], 1.0, 0.01);
}

// INTEGRATE.HKL by its content: its item list gives the columns; restricted by
// indices alone its lines stay byte for byte.
TEST(XdsAscii, IntegrateHklReadByItsItemList) {
    const Simulated& s = simulated();
    const XdsAsciiFile f = read_ok(s.integrate);
    EXPECT_TRUE(is_xds_ascii(s.integrate));
    // The columns count from 1, as the items of the header do: sigma is column 5 here but word 4
    // in the lists that xds_words() fills.
    EXPECT_EQ(f.columns.items, 21);
    EXPECT_EQ(f.columns.sigma, 5);
    EXPECT_EQ(f.columns.x, 6);
    EXPECT_EQ(f.columns.z, 8);
    // The parentheses around Miller{...} are needed. The preprocessor does not treat braces as
    // grouping, so the commas inside would split the macro's arguments.
    EXPECT_EQ(f.records.front().IH, (Miller{s.spots[0].h[0], s.spots[0].h[1], s.spots[0].h[2]}));
    EXPECT_TRUE(f.has_cell);
    EXPECT_FLOAT_EQ(f.wavelength, 0.4f);
    std::vector<std::uint8_t> some(f.records.size(), 1);
    some[1] = 0;
    const std::string copy = xds_ascii_kept(s.integrate, f, some);
    // The expected text is made by cutting the one record out of the original, so the equality
    // below covers the header, the other records and whatever follows them.
    std::string expected = s.integrate;
    expected.erase(f.records[1].begin, f.records[1].end - f.records[1].begin);
    EXPECT_EQ(copy, expected);
    // A short record is refused with its line.
    std::string shorter = s.integrate;
    // Inserted at data_begin, the short line becomes the first record. It holds 6 numbers where
    // the item list promises 21.
    shorter.insert(f.data_begin, "     1     2     3  0.100E+03  0.100E+02  1200.0\n");
    XdsAsciiFile g;
    XdsFault fault;
    EXPECT_FALSE(read_xds_ascii(shorter, g, fault));
    EXPECT_NE(fault.why.find("a record of 6 numbers where the header gives 21"), std::string::npos) << fault.why;
}

TEST(XdsAscii, NumbersWrittenAgainInTheirOwnForm) {
    // The number keeps its own form: the count of digits, the case of the E and the place of the
    // point. Rounding may carry into the exponent. 0.9999E+03 times 1.5 is 1499.85, which four
    // digits write as 0.1500E+04, and 9.9999E+02 times 1.000006 has a mantissa that rounds up to
    // 10.0000 and so becomes 1.0000E+03. A leading plus is not written again, and an exponent of
    // one digit may grow to two.
    const struct {
        const char* word;
        double factor;
        const char* out;
    } cases[] = {
        {"0.1087E+03", 2.0, "0.2174E+03"},
        {"0.9999E+03", 1.5, "0.1500E+04"},
        {"-0.111E+01", 3.0, "-0.333E+01"},
        {"0.1000E-01", 0.5, "0.5000E-02"},
        {"0.0000E+00", 2.0, "0.0000E+00"},
        {"0.5E+9", 4.0, "0.2E+10"},
        {"1.087e+02", 2.0, "2.174e+02"},
        {"9.9999E+02", 1.000006, "1.0000E+03"},
        {"1386.2", 0.5, "693.1"},
        {"-12.5", 3.0, "-37.5"},
        {"7.", 3.0, "21."},
        {"100", 1.5, "150"},
        {"+4.25", 2.0, "8.50"},
        {"0.125", 1.0, "0.125"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(xds_rescaled_number(c.word, c.factor, out)) << c.word;
        EXPECT_EQ(out, c.out) << c.word;
    }
    std::string out;
    // A word that is not a complete number is refused and not read as far as it goes: 1.0E lacks
    // its exponent's digits and 1.0E+x has a letter there, although both begin with a valid 1.0.
    for (const char* bad : {"abc", "1.0E", "1.0E+x", "--1", ""})
        EXPECT_FALSE(xds_rescaled_number(bad, 2.0, out)) << bad;
}

// A record whose new number has no room loses its line and is counted; the others
// and every other byte stay.
TEST(XdsAscii, ScaledRecordWithoutRoomIsLeftOut) {
    // The first record has wide exponent fields: 0.100E+03 times 20 is 0.200E+04, the same width.
    // In the second, 9.9 times 20 is 198.0, two characters longer, with a single blank before it.
    // The lines end in CR LF to show that the line breaks are kept as well.
    const std::string text =
        "!FORMAT=XDS_ASCII    MERGE=FALSE\r\n!END_OF_HEADER\r\n"
        "     1     2     3  0.100E+03  0.100E+02\r\n"
        "     1     2     4 9.9 1.0\r\n"
        "!END_OF_DATA\r\n";
    const XdsAsciiFile f = read_ok(text);
    std::vector<double> c{20.0, 20.0};
    std::int64_t unwritten = 0;
    const std::string out = xds_ascii_scaled(text, f, c, unwritten);
    EXPECT_EQ(unwritten, 1);
    // The caller's factor is cleared for the lost record, so counts made from c afterwards agree
    // with the lines really written.
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(out,
              "!FORMAT=XDS_ASCII    MERGE=FALSE\r\n!END_OF_HEADER\r\n"
              "     1     2     3  0.200E+04  0.200E+03\r\n"
              "!END_OF_DATA\r\n");
}

// Rows taken by their record number into runs of their own axes: each row decided
// about its own run's axis, as the model's beams about that lattice direction say;
// and the correction's report, one line a row, in its columns.
TEST(XdsBeams, RunsByRecordNumberAndTheCorrectionsReport) {
    const Simulated& s = simulated();
    RunState st;
    st.CELL.CELL = s.cell();
    st.PARAMS.WAVE = static_cast<float>(s.x.wave);
    st.PARAMS.PSIMAX = 30.0f;
    const BeamFrame frame(st.CELL.CELL, st.PARAMS.WAVE);
    // The record offsets in in.xds refer to in.text, and in.indices follows the same order. The
    // three have to be filled from one and the same text.
    ForeignInput in;
    in.text = s.ascii;
    in.xds = read_ok(s.ascii);
    for (const XdsRecord& r : in.xds.records) in.indices.push_back(r.IH);
    XdsMeasured m;
    std::string why;
    ASSERT_TRUE(xds_input_beams("XDS_ASCII.HKL", in, frame, m, why)) << why;
    // Records count from 1 and the vectors from 0. With 501 spots half is 250: the first run takes
    // records 1 to 250, and index 250 is record 251, the first of the second run. This is why the
    // tests below ask for i < half.
    const std::int64_t half = static_cast<std::int64_t>(s.spots.size() / 2);
    RunAxes axes;
    axes.key = RunKey::Record;
    axes.runs.push_back({{{1, half}}, {1.0f, 0.0f, 1.0f}, false, ""});
    axes.runs.push_back({{{half + 1, static_cast<std::int64_t>(s.spots.size())}}, {0.0f, 1.0f, 0.0f}, false, ""});
    RunAxisTable table;
    ASSERT_TRUE(table.build(axes, frame, why)) << why;
    const BeamRows rows = beam_rows(beam_limits(frame, st, std::nullopt), in.indices, m.beams, &table);
    ASSERT_EQ(rows.fault.kind, BeamFault::Kind::None);
    // The model's directions for the two runs: the load axis for uvw 1 0 1 and the cell's second
    // axis for 0 1 0. The second has to be scaled to unit length here.
    const sim::V n1 = s.x.load_axis(), n2 = sim::unit(s.x.axes[1]);
    std::int64_t checked = 0;
    for (std::size_t i = 0; i < s.spots.size(); ++i) {
        const sim::V& n = static_cast<std::int64_t>(i) < half ? n1 : n2;
        const double a = sim::angle_deg(s.spots[i].s0, n), b = sim::angle_deg(s.spots[i].s1, n);
        if (std::fabs(a - 30.0) < 0.05 || std::fabs(b - 30.0) < 0.05) continue;
        EXPECT_EQ(rows.kept[i] != 0, a < 30.0 && b < 30.0) << i;
        ++checked;
    }
    // Allows at most 49 records to be skipped as too near the 30 degree limit.
    EXPECT_GT(checked, static_cast<std::int64_t>(s.spots.size()) - 50);
    // A row of no run is a fault naming it.
    axes.runs.pop_back();
    RunAxisTable part;
    ASSERT_TRUE(part.build(axes, frame, why));
    const BeamRows short_of = beam_rows(beam_limits(frame, st, std::nullopt), in.indices, m.beams, &part);
    EXPECT_EQ(short_of.fault.kind, BeamFault::Kind::NoRunAxis);
    EXPECT_EQ(short_of.fault.line, half + 1);

    AbsorptionModel model;
    // Holds the first run's axis only. The table is passed to correct_xds_rows() as well, and the
    // angles checked below show that rows of the second run are measured about their own axis.
    model.axis = table.axis(0);
    model.source = {std::cos(35.0 * std::numbers::pi / 180.0), 0.2, 1.6, true, 0.0, 0.0};
    model.detector = model.source;
    std::string report;
    const XdsCorrected c = correct_xds_rows(in, m, model, &table, &report);
    const std::vector<std::string> lines = testing_support::lines_of(report);
    // The report has a line for each input record, including those left out of the corrected file,
    // so lines[i] can be compared with spots[i] directly.
    ASSERT_EQ(lines.size(), s.spots.size());
    EXPECT_EQ(std::count(report.begin(), report.end(), '\r'), static_cast<std::ptrdiff_t>(s.spots.size()));
    std::int64_t written = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string_view> w;
        xds_words(lines[i], w);
        // The words are the three indices, the incident and the diffracted beam's angle from the
        // axis, and a last value that is above 0 just for the records that were written.
        ASSERT_EQ(w.size(), 6u) << lines[i];
        EXPECT_EQ(std::stoi(std::string(w[0])), s.spots[i].h[0]);
        const sim::V& n = static_cast<std::int64_t>(i) < half ? n1 : n2;
        EXPECT_NEAR(std::stod(std::string(w[3])), sim::angle_deg(s.spots[i].s0, n), 0.05) << i;
        EXPECT_NEAR(std::stod(std::string(w[4])), sim::angle_deg(s.spots[i].s1, n), 0.05) << i;
        written += std::stod(std::string(w[5])) > 0.0 ? 1 : 0;
    }
    EXPECT_EQ(written, c.result.written);
    EXPECT_GT(c.result.written, 100);
    // Each record ends in one of five ways: written, dropped for the source, dropped for the
    // detector, blocked or given too large a factor. The sum shows that none is lost or counted
    // twice.
    EXPECT_EQ(
        c.result.written + c.result.dropped.source + c.result.dropped.detector + c.result.blocked + c.result.too_large,
        c.result.records);
}

// Direction cosines for a SHELX file from the rebuilt beams: the Bragg-exact beams
// nearest them pass the cosines' own check after rounding to five decimals, and stay
// the model's beams within what the positions allow.
TEST(XdsBeams, CosinesOfTheNearestBraggBeamsPassTheirCheck) {
    const Simulated& s = simulated();
    const BeamFrame frame(s.cell(), static_cast<float>(s.x.wave));
    const XdsAsciiFile f = read_ok(s.integrate);
    XdsMeasured m;
    XdsFault fault;
    ASSERT_TRUE(xds_measured_beams(s.integrate, f, frame, m, fault)) << fault.why;
    std::int64_t raw_fail = 0;
    for (std::size_t i = 0; i < s.spots.size(); ++i) {
        // The index is taken from the file's record and not from the spot, as a conversion would
        // have to do.
        const Miller h = f.records[i].IH;
        // The rebuilt beams themselves would not pass (their Bragg condition holds
        // only within the positions' precision).
        raw_fail += frame.check(h, m.beams[i]).fits ? 0 : 1;
        MeasuredBeams b;
        ASSERT_TRUE(bragg_beams(frame, s.x.wave, h, m.beams[i], b));
        const std::string rest = cosine_columns(frame, b, 1);
        // The tail of a SHELX record: a batch number of 4 characters and six cosines of 8, so 4 +
        // 6 * 8 = 52. After the first 28 characters, the indices and the two intensities, it makes
        // a line of 80.
        ASSERT_EQ(rest.size(), 52u) << rest;
        const auto u = read_cosines(rest);
        ASSERT_TRUE(u.has_value()) << rest;
        // The check is made on the cosines as read back from the text, so it includes the rounding
        // to five decimals. Checking b directly would miss that.
        const BeamMismatch mm = frame.check(h, frame.beams(*u));
        EXPECT_TRUE(mm.fits) << i << ": " << mismatch_text(h, mm);
        EXPECT_LT(sim::angle_deg(b.s0, in_frame(s.x, frame, s.spots[i].s0)), 0.05) << i;
        EXPECT_LT(sim::angle_deg(b.s1, in_frame(s.x, frame, s.spots[i].s1)), 0.05) << i;
    }
    // Shows that bragg_beams() is needed: at least one rebuilt beam pair fails the check as it
    // stands. At zero, the passes above would say nothing about that step.
    EXPECT_GT(raw_fail, 0);
}

// Collects what a job reports, so that a test can compare it. Use a fresh one for each run, as the
// tests look at the first note and at the exact number of messages.
class Sink : public JobSink {
public:
    struct Quiet : StatusLine {
        void WLINE(std::string_view) override {}
    } line;
    StatusLine& status() override { return line; }
    // Stores a string of its own. The view that the job passes need not stay valid after the call.
    void note(std::string_view l) override { notes.emplace_back(l); }
    void message(std::string_view l, bool) override { messages.emplace_back(l); }
    std::vector<std::string> notes, messages;
};

// The correct and axis jobs on XDS files: the header's cell taken, OUTPUT the file
// with IOBS and SIGMA corrected by the model's factors and the report beside it; the
// axis of the model; a header from elsewhere refused with nothing written.
TEST(XdsJobs, CorrectAndAxisOfAnXdsFile) {
    const Simulated& s = simulated();
    testing_support::TempDir dir("zen_xds_jobs_");
    dir.put("INTEGRATE.HKL", s.integrate);
    JobRequest rq;
    rq.kind = JobKind::Correct;
    rq.input = dir / "INTEGRATE.HKL";
    rq.output = dir / "out.HKL";
    rq.correct.report = dir / "report.txt";
    rq.state.PARAMS.PSIMAX = 35.0f;
    rq.state.PARAMS.UVW = {1.0f, 0.0f, 1.0f};
    // Goes together with the UVW set above. It is switched off again for the axis job, which has
    // to find the direction from the beams by itself.
    rq.given.axis = true;
    rq.description.source.anvil = Plate{"C", 1.6, std::nullopt};
    rq.description.detector.anvil = Plate{"C", 1.6, std::nullopt};
    rq.correct.mu_anvil = 0.2;
    Sink sink;
    const JobResult r = correct_xds_job(rq, sink);
    ASSERT_EQ(r.status, JobStatus::Completed) << r.why;
    ASSERT_FALSE(sink.notes.empty());
    // The request sets neither cell nor wavelength, so the job has to take both from the header
    // and say so in its first note.
    EXPECT_EQ(sink.notes.front(), "cell and wavelength from the header of " + rq.input);
    ASSERT_EQ(sink.messages.size(), 2u);
    // Comparing find() with 0 asks that the message begin with this text. The figures for each
    // cause follow it and are left open.
    EXPECT_EQ(sink.messages[0].find(std::to_string(r.counts.IREFOUT) + " records corrected of " +
                                    std::to_string(s.spots.size()) + "; left out by their measured beams: "),
              0u);
    EXPECT_EQ(sink.messages[1].find("correction T_ref/T: smallest 1"), 0u) << sink.messages[1];
    const std::string out = dir.get("out.HKL");
    const XdsAsciiFile in = read_ok(s.integrate), corrected = read_ok(out);
    EXPECT_EQ(static_cast<std::int64_t>(corrected.records.size()), r.counts.IREFOUT);
    EXPECT_EQ(out.substr(0, corrected.data_begin), s.integrate.substr(0, in.data_begin));
    const std::vector<std::string> report = testing_support::lines_of(dir.get("report.txt"));
    ASSERT_EQ(report.size(), s.spots.size());
    // Each written row's IOBS is the input's times T_ref / T of the report's T.
    AbsorptionModel model;
    const BeamFrame frame(s.cell(), 0.4f);
    model.source.mu_anvil = model.detector.mu_anvil = 0.2;
    model.source.t_anvil = model.detector.t_anvil = 1.6;
    // Worked out independently of the job, from the same coefficient and thickness as the request
    // gives. A wrong reference would shift all the factors by the same ratio and show in the
    // comparison below.
    const double t_ref = reference_transmission(model);
    std::size_t j = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        std::vector<std::string_view> w;
        xds_words(report[i], w);
        const double t = std::stod(std::string(w[5]));
        // A transmission of 0 marks a row that was not written, so it has no partner in the
        // corrected file and j stays where it is.
        if (t == 0.0) continue;
        ASSERT_LT(j, corrected.records.size());
        // For example, an IOBS of 250 with T_ref = 0.80 and T = 0.64 gives 312.5. The tolerance of
        // 6e-3 below leaves room for rounding, both of T in the report and of the numbers in the
        // two files.
        const double want = static_cast<double>(in.records[i].iobs) * t_ref / t;
        EXPECT_NEAR(static_cast<double>(corrected.records[j].iobs) / want, 1.0, 6e-3) << i;
        ++j;
    }
    // The loop reports a missing record, and this line reports a surplus one.
    EXPECT_EQ(j, corrected.records.size());

    rq.kind = JobKind::Axis;
    rq.axis.write_axes = dir / "axes.txt";
    rq.given.axis = false;
    Sink axis_sink;
    const JobResult a = axis_xds_job(rq, axis_sink);
    ASSERT_EQ(a.status, JobStatus::Completed) << a.why;
    ASSERT_TRUE(a.axis.has_value());
    EXPECT_NEAR((*a.axis)[0], 1.0, 0.01);
    EXPECT_NEAR((*a.axis)[1], 0.0, 0.01);
    EXPECT_NEAR((*a.axis)[2], 1.0, 0.01);
    // One loading gives one line that runs from record 1 to the last. The search starts at a line
    // break, so the entry has to begin its own line and cannot be the file's first.
    EXPECT_NE(dir.get("axes.txt").find("\nrecords 1-" + std::to_string(s.spots.size()) + " uvw "), std::string::npos)
        << dir.get("axes.txt");

    // restrict --beams into a front end's own open output: the same bytes as into a
    // file of the job's own.
    JobRequest rr;
    rr.input = dir / "INTEGRATE.HKL";
    rr.output = dir / "own.HKL";
    rr.beams = true;
    rr.state.PARAMS.PSIMAX = 30.0f;
    rr.state.PARAMS.UVW = {1.0f, 0.0f, 1.0f};
    rr.given.axis = true;
    Sink own_sink;
    const JobResult own = execute_restrict(rr, own_sink);
    ASSERT_EQ(own.status, JobStatus::Completed) << own.why;
    Units units;
    // The unit is opened under the number that the request names for its output, and the job finds
    // it there once open_units is set.
    ASSERT_EQ(units[rr.state.FILES.IOUTUNIT].open(dir / "open.HKL", OpenMode::Replace), 0);
    rr.open_units = &units;
    Sink open_sink;
    const JobResult opened = execute_restrict(rr, open_sink);
    ASSERT_EQ(opened.status, JobStatus::Completed) << opened.why;
    // The test opened the unit, so the test closes it. This has to come before the file is read
    // back, so that anything still buffered has reached it.
    ASSERT_EQ(units[rr.state.FILES.IOUTUNIT].close(), 0);
    EXPECT_EQ(dir.get("open.HKL"), dir.get("own.HKL"));
    EXPECT_EQ(opened.counts.IREFOUT, own.counts.IREFOUT);
    EXPECT_EQ(opened.dropped.detector, own.dropped.detector);
    // The openings really have to drop something, otherwise the two equal files could both be
    // plain copies of the input.
    EXPECT_GT(own.dropped.source + own.dropped.detector, 0);

    std::string other = s.integrate;
    const std::size_t at = other.find("!ORGX=");
    other.replace(at, other.find('\n', at) - at, "!ORGX=   1131.37  ORGY=   1290.62");
    dir.put("other.HKL", other);
    // New names for the input and each output. The files of the earlier runs still exist in this
    // directory, so the check that nothing was written needs names not used before.
    rq.input = dir / "other.HKL";
    rq.output = dir / "other_out.HKL";
    rq.axis.write_axes = dir / "other_axes.txt";
    rq.correct.report = dir / "other_report.txt";
    for (const bool correct : {true, false}) {
        Sink refused_sink;
        const JobResult f = correct ? correct_xds_job(rq, refused_sink) : axis_xds_job(rq, refused_sink);
        EXPECT_EQ(f.status, JobStatus::Refused);
        // The line number comes from the unaltered file. It still holds because the replaced
        // header line kept its line break.
        EXPECT_NE(f.why.find(rq.input + ":" + std::to_string(in.records[0].line) + ": reflection "), std::string::npos)
            << f.why;
    }
    for (const char* name : {"other_out.HKL", "other_axes.txt", "other_report.txt"})
        EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
}

// The anvils' dips on an XDS file's rows, as on the SHELX records converted from it
// (the same model beams within their precision): the rows a dip leaves out are
// counted per side, --keep-dipped keeps them byte for byte, --report is refused.
TEST(XdsBeamsCli, AnvilsDipRowsAsTheConvertedRecords) {
    const Simulated& s = simulated();
    zen::testing_support::TempDir dir("zen_xds_dips_");
    dir.put("XDS_ASCII.HKL", s.ascii);
    // Despite its name this holds the load axis and the opening. An XDS file brings its own cell,
    // so a cell is given only for the converted SHELX file below.
    const std::vector<std::string> cell{"--uvw", "1", "0", "1", "--psimax", "40"};
    const std::vector<std::string> anvils{
        "--diamond-source", "1", "0", "0", "10", "--diamond-detector", "1", "1", "0", "30", "--dip-width", "0.3"};
    const auto run = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), cell.begin(), cell.end());
        a.insert(a.end(), more.begin(), more.end());
        return zen::testing_support::run_program(ZEN_CLI, dir.path(), a);
    };
    // Starts at the gasket's phrase, so that numbers earlier in the message are not taken. From
    // there it skips to the first digit: "..., 12 dipped by the source-side anvil, 5 dipped by
    // ..." gives src = 12 and det = 5. sscanf returns 2 once both numbers are read, so the words
    // after the second one are not checked.
    const auto counts = [](const std::string& err, long long& src, long long& det) {
        const auto at = err.find("shadowed by the gasket");
        return at != std::string::npos &&
               std::sscanf(err.c_str() + at,
                           "shadowed by the gasket%*[^0-9]%lld dipped by the source-side anvil, %lld dipped by the "
                           "detector-side anvil",
                           &src, &det) == 2;
    };
    const auto plain = run({"restrict", "XDS_ASCII.HKL", "plain.HKL", "--beams"}, {});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("dipped"), std::string::npos) << plain.err;
    const auto dipped = run({"restrict", "XDS_ASCII.HKL", "dipped.HKL", "--beams"}, anvils);
    ASSERT_EQ(dipped.status, 0) << dipped.err;
    long long src = -1, det = -1;
    ASSERT_TRUE(counts(dipped.err, src, det)) << dipped.err;
    EXPECT_GT(src + det, 0);
    const std::size_t all = read_ok(dir.get("plain.HKL")).records.size();
    // The dips may only remove records that pass without the anvils, so the loss in lines has to
    // equal the two counts together.
    EXPECT_EQ(all - read_ok(dir.get("dipped.HKL")).records.size(), static_cast<std::size_t>(src + det));
    auto keep_args = anvils;
    keep_args.push_back("--keep-dipped");
    const auto kept = run({"restrict", "XDS_ASCII.HKL", "kept.HKL", "--beams"}, keep_args);
    ASSERT_EQ(kept.status, 0) << kept.err;
    // Equal bytes and not just equal counts: with --keep-dipped the anvils change the messages but
    // not the output.
    EXPECT_EQ(dir.get("kept.HKL"), dir.get("plain.HKL"));
    EXPECT_NE(kept.err.find("; kept though dipped: " + std::to_string(src) + " dipped by the source-side anvil"),
              std::string::npos)
        << kept.err;
    // The records converted with their cosines: the same dips within a few edge cases.
    ASSERT_EQ(zen::testing_support::run_program(
                  ZEN_CLI, dir.path(),
                  {"restrict", "XDS_ASCII.HKL", "cos.hkl", "--out-type", "hkl", "--cosines", "--psimax", "90"})
                  .status,
              0);
    // A SHELX file carries no cell or wavelength, so they are given here. They have to repeat the
    // values in the simulated header, or the beams would be checked against another crystal.
    const auto shelx = run({"restrict", "cos.hkl", "cos_dipped.hkl", "--beams", "--cell", "7.8", "8.7", "10.9", "90",
                            "103", "90", "--wave", "0.4"},
                           anvils);
    ASSERT_EQ(shelx.status, 0) << shelx.err;
    long long src2 = -1, det2 = -1;
    ASSERT_TRUE(counts(shelx.err, src2, det2)) << shelx.err;
    // The cosines are rounded to five decimals, so a record at the edge of a dip may change sides.
    // With 120 dips the allowance is 120 / 50 + 2 = 4.
    EXPECT_LE(std::llabs(src2 - src), src / 50 + 2) << dipped.err << shelx.err;
    EXPECT_LE(std::llabs(det2 - det), det / 50 + 2) << dipped.err << shelx.err;
    auto report_args = anvils;
    report_args.insert(report_args.end(), {"--report", "dips.tsv"});
    const auto report = run({"restrict", "XDS_ASCII.HKL", "r.HKL", "--beams"}, report_args);
    EXPECT_EQ(report.status, 2);
    EXPECT_NE(report.err.find("is an XDS file"), std::string::npos) << report.err;
    // The refusal has to come before the report file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dips.tsv"));

    // correct: the same rows left out, or with --keep-dipped corrected as without the
    // anvils; the report's rows end in the two deviations.
    const std::vector<std::string> plates{"--anvil-source", "1.6", "--anvil-detector", "1.6"};
    const auto corrected = run({"correct", "XDS_ASCII.HKL", "c.HKL"}, plates);
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    auto dipping = plates;
    dipping.insert(dipping.end(), anvils.begin(), anvils.end());
    dipping.insert(dipping.end(), {"--report", "c.tsv"});
    const auto corrected_dipped = run({"correct", "XDS_ASCII.HKL", "cd.HKL"}, dipping);
    ASSERT_EQ(corrected_dipped.status, 0) << corrected_dipped.err;
    long long csrc = -1, cdet = -1;
    // The correct command prints this summary on standard output, whereas restrict prints it on
    // standard error.
    ASSERT_TRUE(counts(corrected_dipped.out, csrc, cdet)) << corrected_dipped.out;
    // The axis, opening and anvils are the same as for restrict, so the two commands have to leave
    // out the same number of records on each side.
    EXPECT_EQ(csrc, src);
    EXPECT_EQ(cdet, det);
    EXPECT_EQ(read_ok(dir.get("c.HKL")).records.size() - read_ok(dir.get("cd.HKL")).records.size(),
              static_cast<std::size_t>(src + det));
    // Seven tabs separate eight columns: the six of the plain report and the two deviations.
    for (const std::string& row : testing_support::lines_of(dir.get("c.tsv")))
        EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 7) << row;
    // The arguments still include --report c.tsv, so the next run uses that name again. The rows
    // above are checked first for this reason.
    dipping.push_back("--keep-dipped");
    const auto corrected_kept = run({"correct", "XDS_ASCII.HKL", "ck.HKL"}, dipping);
    ASSERT_EQ(corrected_kept.status, 0) << corrected_kept.err;
    EXPECT_EQ(dir.get("ck.HKL"), dir.get("c.HKL"));
    EXPECT_NE(corrected_kept.out.find("; kept though dipped: "), std::string::npos) << corrected_kept.out;
}

// The batch command: restrict --beams on either file keeps the records whose model
// beams pass and writes the file in its own format; a header that is not the file's
// is refused with its line, and nothing is written; without --beams an INTEGRATE.HKL
// is restricted by its indices with its lines as they were.
TEST(XdsBeamsCli, RestrictKeepsTheRecordsTheModelsBeamsPass) {
    const Simulated& s = simulated();
    zen::testing_support::TempDir dir("zen_xds_cli_");
    dir.put("XDS_ASCII.HKL", s.ascii);
    dir.put("INTEGRATE.HKL", s.integrate);
    const sim::V n = s.x.load_axis();
    for (const char* name : {"XDS_ASCII.HKL", "INTEGRATE.HKL"}) {
        SCOPED_TRACE(name);
        // The name is made into a string because comparing two const char* would compare addresses
        // and not text.
        const std::string& text = std::string(name) == "XDS_ASCII.HKL" ? s.ascii : s.integrate;
        const zen::testing_support::CliResult r =
            zen::testing_support::run_program(ZEN_CLI, dir.path(),
                                              {"restrict", name, "out.HKL", "--beams", "--uvw", "1", "0", "1",
                                               "--psimax-source", "22", "--psimax-detector", "30"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("dropped by their measured beams: "), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("REFLECTIONS INPUT"), std::string::npos) << r.out;
        const std::string out = dir.get("out.HKL");
        const XdsAsciiFile in = read_ok(text), kept = read_ok(out);
        EXPECT_EQ(out.substr(0, kept.data_begin), text.substr(0, in.data_begin));
        std::size_t j = 0;
        for (std::size_t i = 0; i < s.spots.size(); ++i) {
            const double a = sim::angle_deg(s.spots[i].s0, n), b = sim::angle_deg(s.spots[i].s1, n);
            const bool pass = a < 22.0 && b < 30.0;
            const std::string_view line =
                std::string_view(text).substr(in.records[i].begin, in.records[i].end - in.records[i].begin);
            // The next output line is compared with the present input line, and j moves on only
            // when they are equal. For each i this tells whether the record survived, and the
            // order is checked at the same time.
            const bool here = j < kept.records.size() &&
                              std::string_view(out).substr(kept.records[j].begin,
                                                           kept.records[j].end - kept.records[j].begin) == line;
            if (here) ++j;
            if (std::fabs(a - 22.0) > 0.05 && std::fabs(b - 30.0) > 0.05) {
                EXPECT_EQ(here, pass) << i;
            }
        }
        // Any output line that is altered, added or out of order stops j for good, so reaching the
        // end shows that the output consists of input lines in their order.
        EXPECT_EQ(j, kept.records.size());
    }

    // Converted with the cosines, the SHELX file keeps the same records under --beams.
    const std::vector<std::string> openings{"--uvw", "1", "0", "1", "--psimax-source", "22", "--psimax-detector", "30"};
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), openings.begin(), openings.end());
        return a;
    };
    ASSERT_EQ(testing_support::run_program(
                  ZEN_CLI, dir.path(),
                  {"restrict", "INTEGRATE.HKL", "cos.hkl", "--out-type", "hkl", "--cosines", "--psimax", "90"})
                  .status,
              0);
    const testing_support::CliResult shelx =
        testing_support::run_program(ZEN_CLI, dir.path(),
                                     args({"restrict", "cos.hkl", "cos_kept.hkl", "--beams", "--cell", "7.8", "8.7",
                                           "10.9", "90", "103", "90", "--wave", "0.4"}));
    ASSERT_EQ(shelx.status, 0) << shelx.err;
    ASSERT_EQ(testing_support::run_program(ZEN_CLI, dir.path(), args({"restrict", "INTEGRATE.HKL", "k.HKL", "--beams"}))
                  .status,
              0);
    const XdsAsciiFile direct = read_ok(dir.get("k.HKL"));
    const std::vector<std::string> records = testing_support::lines_of(dir.get("cos_kept.hkl"));
    // Unlike the comparison of dips, no edge cases are allowed: both routes have to keep the same
    // number of records, and the loop below compares their indices one by one.
    ASSERT_EQ(records.size(), direct.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Miller h = direct.records[i].IH;
        char want[16];
        // The three indices are right-aligned in four characters each, so (1 0 -12) is "   1   0
        // -12". These are the 12 characters compared below, and with the closing null they fit the
        // buffer.
        std::snprintf(want, sizeof want, "%4d%4d%4d", h[0], h[1], h[2]);
        EXPECT_EQ(records[i].substr(0, 12), want) << i;
        EXPECT_EQ(records[i].size(), 80u) << records[i];
    }

    // correct and axis on the same file through the batch command.
    const testing_support::CliResult corrected = testing_support::run_program(
        ZEN_CLI, dir.path(),
        {"correct", "XDS_ASCII.HKL", "corrected.HKL", "--anvil-source", "1.6", "--anvil-detector", "1.6", "--uvw", "1",
         "0", "1", "--psimax", "35", "--report", "report.tsv"});
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    EXPECT_NE(corrected.out.find(" records corrected of " + std::to_string(s.spots.size())), std::string::npos)
        << corrected.out;
    EXPECT_NE(corrected.out.find("correction T_ref/T: smallest "), std::string::npos) << corrected.out;
    const XdsAsciiFile corrected_file = read_ok(dir.get("corrected.HKL"));
    EXPECT_GT(corrected_file.records.size(), 0u);
    EXPECT_EQ(testing_support::lines_of(dir.get("report.tsv")).size(), s.spots.size());
    const testing_support::CliResult axis =
        testing_support::run_program(ZEN_CLI, dir.path(), {"axis", "INTEGRATE.HKL"});
    ASSERT_EQ(axis.status, 0) << axis.err;
    // The nearest lattice direction has to be the model's, with a deviation that starts with 0.0,
    // so below 0.1.
    EXPECT_NE(axis.out.find("nearest    [1 0 1] 0.0"), std::string::npos) << axis.out;

    // A header from another measurement: refused with the first record's line.
    std::string other = s.integrate;
    const std::size_t at = other.find("!DETECTOR_DISTANCE=");
    other.replace(at, other.find('\n', at) - at, "!DETECTOR_DISTANCE=   100.000");
    dir.put("other.HKL", other);
    // The altered file still reads as XDS, since only a distance changed. The line of its first
    // record is needed for the expected message.
    const XdsAsciiFile f = read_ok(other);
    const zen::testing_support::CliResult bad =
        zen::testing_support::run_program(ZEN_CLI, dir.path(), {"restrict", "other.HKL", "bad.HKL", "--beams"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("other.HKL:" + std::to_string(f.records[0].line) + ": reflection "), std::string::npos)
        << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.HKL"));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"axis", "other.HKL", "--write-axes", "bad_axes.txt"},
          std::vector<std::string>{"correct", "other.HKL", "bad.HKL", "--anvil-source", "1.6", "--anvil-detector",
                                   "1.6"}}) {
        const testing_support::CliResult refused = testing_support::run_program(ZEN_CLI, dir.path(), command);
        EXPECT_EQ(refused.status, 2) << command[0];
        EXPECT_NE(refused.err.find("other.HKL:" + std::to_string(f.records[0].line) + ": reflection "),
                  std::string::npos)
            << refused.err;
    }
    // Asked again because the correct command above was also given bad.HKL as its output.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad.HKL"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "bad_axes.txt"));

    // The axes file is read, never written over; without --beams it has no use.
    dir.put("axes.txt", "records 1-1000 uvw 1 0 1\nrecords 1001-9999 uvw 0 1 0\n");
    const testing_support::CliResult over = testing_support::run_program(
        ZEN_CLI, dir.path(), {"restrict", "XDS_ASCII.HKL", "axes.txt", "--beams", "--axis-per-run", "axes.txt"});
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("OUTPUT axes.txt is the axes file"), std::string::npos) << over.err;
    // The refusal has to come before the output is opened. Opening it for writing could already
    // have emptied the axes file.
    EXPECT_EQ(dir.get("axes.txt"), "records 1-1000 uvw 1 0 1\nrecords 1001-9999 uvw 0 1 0\n");
    const testing_support::CliResult unused = testing_support::run_program(
        ZEN_CLI, dir.path(), {"restrict", "XDS_ASCII.HKL", "o.HKL", "--axis-per-run", "axes.txt"});
    EXPECT_EQ(unused.status, 2);
    EXPECT_NE(unused.err.find("--axis-per-run takes the measured beams: give --beams"), std::string::npos)
        << unused.err;

    // By the indices alone: the lines of the accessible records, byte for byte.
    const zen::testing_support::CliResult plain = zen::testing_support::run_program(
        ZEN_CLI, dir.path(), {"restrict", "INTEGRATE.HKL", "plain.HKL", "--uvw", "1", "0", "1"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string kept_text = dir.get("plain.HKL");
    const XdsAsciiFile kept = read_ok(kept_text);
    EXPECT_GT(kept.records.size(), 0u);
    // Together with the line above, this shows that the indices alone drop some records and keep
    // others.
    EXPECT_LT(kept.records.size(), s.spots.size());
    EXPECT_EQ(kept.kind, XdsKind::Integrate);
    // Each kept line has to occur somewhere in the input. This shows that the lines are unaltered
    // but does not check their order.
    for (const XdsRecord& r : kept.records)
        EXPECT_NE(s.integrate.find(kept_text.substr(r.begin, r.end - r.begin)), std::string::npos);
}

}  // namespace

// The anvils' azimuths from an XDS file's rows: its beams rebuilt from the header, its
// IOBS the records' F^2, searched as the SHELX records converted from it with their
// cosines are (the simulation's intensities hold no dips: both find no contrast).
TEST(XdsBeamsCli, AnvilsReadTheRowsAsTheConvertedRecords) {
    const Simulated& s = simulated();
    zen::testing_support::TempDir dir("zen_xds_anvils_");
    dir.put("XDS_ASCII.HKL", s.ascii);
    ASSERT_EQ(zen::testing_support::run_program(
                  ZEN_CLI, dir.path(),
                  {"restrict", "XDS_ASCII.HKL", "cos.hkl", "--out-type", "hkl", "--cosines", "--psimax", "90"})
                  .status,
              0);
    // Shared by both commands, so the searches differ only in where the beams, the cell and the
    // intensities come from.
    const std::vector<std::string> search{"--sg", "P21/c", "--uvw", "1", "0", "1", "--culet-source", "1", "0", "0"};
    auto xds_args = std::vector<std::string>{"anvils", "XDS_ASCII.HKL"};
    xds_args.insert(xds_args.end(), search.begin(), search.end());
    auto shelx_args = std::vector<std::string>{"anvils", "cos.hkl", "--cell", "7.8",    "8.7", "10.9",
                                               "90",     "103",     "90",     "--wave", "0.4"};
    shelx_args.insert(shelx_args.end(), search.begin(), search.end());
    const auto xds = zen::testing_support::run_program(ZEN_CLI, dir.path(), xds_args);
    const auto shelx = zen::testing_support::run_program(ZEN_CLI, dir.path(), shelx_args);
    const std::string found = "zenvoral-cli: no contrast on the source side: the best azimuth of a [1 0 0] culet";
    EXPECT_EQ(xds.status, 2);
    EXPECT_EQ(xds.out, "");
    // rfind() with position 0 matches only at the start, so the note about the header has to come
    // first and the result directly after it. The SHELX run below is given its cell and so starts
    // with the result.
    EXPECT_EQ(xds.err.rfind("zenvoral-cli: cell and wavelength from the header of XDS_ASCII.HKL\n" + found, 0), 0u)
        << xds.err;
    EXPECT_EQ(shelx.status, 2);
    EXPECT_EQ(shelx.err.rfind(found, 0), 0u) << shelx.err;
}
