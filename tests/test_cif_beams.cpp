// A CIF's embedded SHELX file with direction cosines as the input of restrict
// --beams, axis and correct (the same results as the same records in a .hkl file,
// written back into a copy of the CIF that differs only in its text field), and the
// space group, cell and wavelength a CIF or an XDS_ASCII file gives `complete`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "beam_simulator.hpp"
#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::CliResult;
using testing_support::run_program;
using testing_support::SimRecord;
using testing_support::SimScan;
using testing_support::SimSetup;
using testing_support::simulate;
using testing_support::slurp;
using testing_support::with_line_ends;

const std::string kCifFixture = std::string(ZEN_FIXTURES) + "/sucrose.cif";

// Records with cosines for the cell and wavelength of the sucrose CIF, in two scans
// wide enough that an opening of 35 degrees keeps some and drops others.
std::string simulated_records() {
    SimSetup s;
    s.cell = {7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0};
    s.wave = 0.71073;
    s.axis_uvw = {0.0, 1.0, 0.0};
    s.spin = 11.0;
    s.scans = {SimScan{0.0, -40.0, 40.0, 1}, SimScan{70.0, -35.0, 35.0, 2}};
    s.dmin = 1.3;
    std::string text;
    for (const SimRecord& r : simulate(s)) text += r.line + "\n";
    return text;
}

// The sucrose CIF with `records` as its _shelx_hkl_file text field, ended by a
// 0 0 0 line, and a checksum and one more item after the field; lines end in `nl`.
struct CifParts {
    std::string before;    // up to and including the field's opening ';' line
    std::string records;   // the reflections, with `nl` line ends
    std::string marker;    // the end-marker line
    std::string close;     // the field's closing ';' line
    std::string checksum;  // the checksum line
    std::string after;     // what follows
    std::string whole() const { return before + records + marker + close + checksum + after; }
};

CifParts make_cif(const std::string& lf_records, const std::string& nl) {
    CifParts p;
    p.before = with_line_ends(slurp(kCifFixture), nl) + "_shelx_hkl_file" + nl + ";" + nl;
    p.records = with_line_ends(lf_records, nl);
    p.marker = "   0   0   0    0.00    0.00" + nl;
    p.close = ";" + nl;
    p.checksum = "_shelx_hkl_checksum   12345" + nl;
    p.after = nl + "_shelx_fab_file" + nl + ";" + nl + ";" + nl;
    return p;
}

// The CIF's line number of line `n` of its text field.
long long field_line(const CifParts& p, int n) {
    return static_cast<long long>(std::count(p.before.begin(), p.before.end(), '\n')) + n;
}

std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

class CifBeams : public testing::Test {
protected:
    CliResult run(std::vector<std::string> args) { return run_program(ZEN_CLI, dir.path(), args); }
    testing_support::TempDir dir{"zen_cif_beams_"};
};

const std::vector<std::string> kOpenings{"--psimax", "35", "--uvw", "0", "1", "0"};
const std::vector<std::string> kAnvils{"--anvil-source", "1.6", "--anvil-detector", "1.6", "--mu-anvil", "0.2"};

std::vector<std::string> args_of(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// restrict --beams and correct: the CIF's spliced text field is the .hkl run's
// output (with the field's own line ends), every other byte of the CIF is as it was
// but the checksum line; to a fixed-layout name the .hkl run's file byte for byte.
TEST_F(CifBeams, RestrictBeamsAndCorrectWriteWhatTheShelxFileGives) {
    const std::string simulated = simulated_records();
    // The same records with values whose correction does not fit their columns: the
    // correction divides every value by a power of ten, in a second pass.
    std::string large = simulated;
    for (std::size_t at = 0; at < large.size(); at = large.find('\n', at) + 1) large.replace(at + 12, 8, " 9999999");
    struct Command {
        const char* what;
        std::vector<std::string> head;  // the command and its options before INPUT OUTPUT
        std::vector<std::string> tail;
        bool carries_marker;  // the output holds the end-marker line
        bool large_values;
    };
    const std::vector<Command> commands{
        {"restrict --beams", {"restrict"}, args_of({"--beams", "--quiet"}, kOpenings), false, false},
        {"restrict --beams through dipping anvils",
         {"restrict"},
         args_of({"--beams", "--quiet", "--diamond-source", "1", "0", "0", "20", "--diamond-detector", "1", "1", "0",
                  "-35"},
                 kOpenings),
         false,
         false},
        {"correct", {"correct"}, args_of(args_of({"--quiet"}, kOpenings), kAnvils), true, false},
        {"correct with a gasket",
         {"correct"},
         args_of(args_of({"--quiet", "--gasket", "250", "120"}, kOpenings), kAnvils),
         true,
         false},
        {"correct, values scaled", {"correct"}, args_of(args_of({"--quiet"}, kOpenings), kAnvils), true, true},
        {"correct through dipping anvils",
         {"correct"},
         args_of(args_of({"--quiet", "--diamond-source", "1", "1", "0", "5", "--diamond-detector", "1", "0", "0", "50"},
                         kOpenings),
                 kAnvils),
         true,
         false},
    };
    for (const Command& c : commands) {
        const std::string& records = c.large_values ? large : simulated;
        for (const std::string nl : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(c.what) + (nl == "\n" ? ", LF" : ", CR LF"));
            const CifParts parts = make_cif(records, nl);
            dir.put("in.cif", parts.whole());
            dir.put("in.hkl", with_line_ends(records, "\r\n") + "   0   0   0    0.00    0.00\r\n");
            const auto cmd = [&](const std::string& in, const std::string& out, std::vector<std::string> extra = {}) {
                std::vector<std::string> a = c.head;
                a.push_back(in);
                a.push_back(out);
                a.insert(a.end(), c.tail.begin(), c.tail.end());
                a.insert(a.end(), extra.begin(), extra.end());
                return run(a);
            };
            const bool correct = c.head.front() == "correct";
            const CliResult hkl =
                cmd("in.hkl", "out.hkl",
                    correct ? std::vector<std::string>{"--cell-from", kCifFixture, "--report", "hkl.tsv"}
                            : std::vector<std::string>{"--cell-from", kCifFixture});
            const CliResult cif =
                cmd("in.cif", "out.cif",
                    correct ? std::vector<std::string>{"--report", "cif.tsv"} : std::vector<std::string>{});
            ASSERT_EQ(hkl.status, 0) << hkl.err;
            ASSERT_EQ(cif.status, 0) << cif.err;
            const std::string shelx = dir.get("out.hkl");
            const std::size_t kept_lines = static_cast<std::size_t>(std::count(shelx.begin(), shelx.end(), '\n'));
            const std::size_t all_lines = static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n'));
            ASSERT_GT(kept_lines, 20u);
            ASSERT_LT(kept_lines, all_lines) << "nothing was dropped: the case shows nothing";
            const std::string field = nl == "\n" ? without_cr(shelx) : shelx;
            if (c.carries_marker)
                EXPECT_EQ(dir.get("out.cif"), parts.before + field + parts.close + parts.after);
            else
                EXPECT_EQ(dir.get("out.cif"), parts.before + field + parts.marker + parts.close + parts.after);
            EXPECT_NE(cif.err.find("_shelx_hkl_checksum removed from out.cif"), std::string::npos) << cif.err;
            EXPECT_EQ(cif.out, hkl.out);
            if (correct) {
                EXPECT_EQ(dir.get("cif.tsv"), dir.get("hkl.tsv"));
            }
            EXPECT_EQ(cif.err.find("divided by 1e") != std::string::npos, c.large_values) << cif.err;
            const bool anvils = std::find(c.tail.begin(), c.tail.end(), "--diamond-source") != c.tail.end();
            // restrict says the dips on standard error, correct in its line on standard output.
            const std::string said = cif.err + cif.out;
            EXPECT_EQ(said.find("dipped by the source-side anvil") != std::string::npos, anvils) << said;
            EXPECT_EQ((hkl.err + hkl.out).find("dipped by the source-side anvil") != std::string::npos, anvils);
            if (anvils) {
                EXPECT_EQ(said.find(", 0 dipped by the source-side anvil"), std::string::npos) << said;
                EXPECT_EQ(said.find(", 0 dipped by the detector-side anvil"), std::string::npos) << said;
            }
            // To a fixed-layout name: the .hkl run's file.
            const CliResult fixed = cmd("in.cif", "fixed.hkl");
            ASSERT_EQ(fixed.status, 0) << fixed.err;
            EXPECT_EQ(dir.get("fixed.hkl"), shelx);
        }
    }
}

// The block's cell and wavelength are said, and an option overrides them as for a
// SHELX file (here a wavelength the cosines do not fit).
TEST_F(CifBeams, CellAndWavelengthComeFromTheBlockUnlessGiven) {
    dir.put("in.cif", make_cif(simulated_records(), "\n").whole());
    const CliResult taken = run(args_of({"restrict", "in.cif", "out.cif", "--beams"}, kOpenings));
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_NE(taken.err.find("cell and wavelength from data_sucrose of in.cif"), std::string::npos) << taken.err;
    const CliResult other = run(args_of({"restrict", "in.cif", "out2.cif", "--beams", "--wave", "0.56"}, kOpenings));
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("do not fit the cell and wavelength"), std::string::npos) << other.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out2.cif"));
}

TEST_F(CifBeams, AxisIsTheSameAsForTheShelxFile) {
    const std::string records = simulated_records();
    dir.put("in.cif", make_cif(records, "\r\n").whole());
    dir.put("in.hkl", records);
    const struct {
        const char* format;
        const char* axis;  // how the output shows the simulated axis [0 1 0]
    } cases[] = {{"text", "[0 1 0]"}, {"json", "\"uvw_nearest\": [0, 1, 0]"}};
    for (const auto& [format, axis] : cases) {
        SCOPED_TRACE(format);
        const CliResult cif = run({"axis", "in.cif", "--format", format});
        const CliResult hkl = run({"axis", "in.hkl", "--format", format, "--cell-from", kCifFixture});
        ASSERT_EQ(cif.status, 0) << cif.err;
        ASSERT_EQ(hkl.status, 0) << hkl.err;
        EXPECT_EQ(cif.out, hkl.out);
        EXPECT_NE(cif.out.find(axis), std::string::npos) << cif.out;
    }
}

// What cannot be worked on is refused (exit 2) with the reason, naming the CIF and
// its own line for a record, and nothing is written.
TEST_F(CifBeams, RefusalsNameTheCifAndItsLine) {
    const std::string records = simulated_records();
    const CifParts parts = make_cif(records, "\n");
    // The third record without its cosines.
    std::string stripped = records;
    {
        std::size_t at = 0;
        for (int i = 0; i < 2; ++i) at = stripped.find('\n', at) + 1;
        const std::size_t end = stripped.find('\n', at);
        stripped.erase(at + 32, end - (at + 32));
    }
    const CifParts no_cosines = make_cif(stripped, "\n");
    // A twin file whose second line has no batch number.
    const CifParts twin = make_cif("   1   0   0  100.00    2.00  -2\n   0   0   1  100.00    2.00\n", "\n");
    const std::string loop = slurp(kCifFixture) +
                             "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                             "_refln_F_squared_sigma\n1 0 0 12.5 1.0\n0 1 0 13.5 1.0\n0 0 1 14.5 1.0\n";
    const std::string line3 = "in.cif:" + std::to_string(field_line(no_cosines, 3)) + ": ";
    const std::string twin2 = "in.cif:" + std::to_string(field_line(twin, 2)) + ": ";
    struct Case {
        const char* what;
        std::string cif;
        std::vector<std::string> args;  // INPUT is in.cif; an output is out.cif
        std::string reason;
    };
    const std::vector<Case> cases{
        {"loop, restrict --beams", loop, args_of({"restrict", "in.cif", "out.cif", "--beams"}, kOpenings),
         "_refln_index_h loop, which carries none"},
        {"loop, axis", loop, {"axis", "in.cif"}, "_refln_index_h loop, which carries none"},
        {"loop, correct", loop, args_of(args_of({"correct", "in.cif", "out.cif"}, kOpenings), kAnvils),
         "_refln_index_h loop, which carries none"},
        {"no cosines, restrict --beams", no_cosines.whole(),
         args_of({"restrict", "in.cif", "out.cif", "--beams"}, kOpenings), line3 + "reflection"},
        {"no cosines, to a fixed layout", no_cosines.whole(),
         args_of({"restrict", "in.cif", "out.hkl", "--beams"}, kOpenings), line3 + "reflection"},
        {"no cosines, axis", no_cosines.whole(), {"axis", "in.cif"}, line3 + "reflection"},
        {"no cosines, correct", no_cosines.whole(),
         args_of(args_of({"correct", "in.cif", "out.cif"}, kOpenings), kAnvils), line3 + "reflection"},
        // Read as a twin file only when told: a record without a batch rules one out.
        {"twin record without batch", twin.whole(),
         args_of({"restrict", "in.cif", "out.cif", "--hklf", "5"}, kOpenings), twin2 + "no batch"},
        {"text field left open, restrict --beams", parts.before + parts.records,
         args_of({"restrict", "in.cif", "out.cif", "--beams"}, kOpenings), "not a readable CIF"},
        {"text field left open, axis", parts.before + parts.records, {"axis", "in.cif"}, "not a readable CIF"},
        {"text field left open, correct", parts.before + parts.records,
         args_of(args_of({"correct", "in.cif", "out.cif"}, kOpenings), kAnvils), "not a readable CIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.put("in.cif", c.cif);
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.cif"));
        EXPECT_FALSE(fs::exists(dir.path() / "out.hkl"));
        EXPECT_EQ(r.out, "");
    }
}

// complete with a CIF or an XDS_ASCII file takes the space group (and the cell and
// wavelength) from it: the same numbers as the run that gives them, other numbers
// than the run in P1.
TEST_F(CifBeams, CompleteTakesTheSpaceGroupFromTheFile) {
    const std::string records = simulated_records();
    dir.put("in.cif", make_cif(records, "\n").whole());
    dir.put("in.hkl", records);
    const std::string xds = std::string(ZEN_FIXTURES) + "/sucrose_excerpt_xds_ascii.hkl";
    const std::vector<std::string> axis{"--uvw", "0", "1", "0", "--psimax", "35", "--shells", "3"};
    struct Case {
        const char* what;
        std::vector<std::string> from_file;
        std::vector<std::string> given;
        std::string said;
    };
    const std::vector<Case> cases{
        {"CIF",
         {"complete", "in.cif"},
         {"complete", "in.hkl", "--sg", "P 1 21 1", "--cell-from", kCifFixture},
         "space group P 1 21 1 from data_sucrose of in.cif"},
        {"XDS_ASCII",
         {"complete", xds},
         {"complete", xds, "--sg", "4", "--cell", "7.773", "8.722", "10.864", "90", "102.983", "90", "--wave",
          "0.71073"},
         "space group 4 from the header of " + xds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult from_file = run(args_of(c.from_file, axis));
        const CliResult given = run(args_of(c.given, axis));
        const CliResult p1 = run(args_of(args_of(c.from_file, axis), {"--sg", "P1"}));
        ASSERT_EQ(from_file.status, 0) << from_file.err;
        ASSERT_EQ(given.status, 0) << given.err;
        ASSERT_EQ(p1.status, 0) << p1.err;
        EXPECT_EQ(from_file.out, given.out);
        EXPECT_NE(from_file.out, p1.out);
        EXPECT_NE(from_file.err.find(c.said), std::string::npos) << from_file.err;
        EXPECT_EQ(given.err.find("space group"), std::string::npos) << given.err;
    }
}

}  // namespace
}  // namespace zen
