// Reflections inside a CIF (_shelx_hkl_file): restricted as the same reflections in
// a SHELX file are, written back into a copy of the CIF that differs only there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::CliResult;
using testing_support::slurp;

const std::vector<std::string> kRun{"--psimax", "38", "--uvw", "0", "1", "0", "--quiet"};

// A CIF made of a leading block without reflections, the real sucrose CIF, its
// reflections as a text field, the checksum and one more item after the field.
struct CifParts {
    std::string before;    // up to and including the field's opening ';' line
    std::string records;   // the reflections
    std::string marker;    // the end-marker line and the field's closing ';' line
    std::string checksum;  // the checksum line
    std::string after;     // what follows
    std::string whole() const { return before + records + marker + checksum + after; }
};

std::string first_lines(const std::string& text, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? text : text.substr(0, at);
}

CifParts make_cif(const std::string& records, const std::string& nl = "\n") {
    CifParts p;
    std::string cif = slurp(std::string(ZEN_FIXTURES) + "/sucrose.cif");
    p.before = "data_global" + nl + "_publ_contact_author_name   'A. Nobody'" + nl + nl + cif + nl + "_shelx_hkl_file" +
               nl + ";" + nl;
    p.records = records;
    p.marker = "   0   0   0    0.00    0.00   0" + nl + ";" + nl;
    p.checksum = "_shelx_hkl_checksum   12345" + nl;
    p.after = nl + "_shelx_fab_file" + nl + ";" + nl + ";" + nl;
    return p;
}

class CifReflections : public testing::Test {
protected:
    CliResult run(std::vector<std::string> args) {
        args.insert(args.end(), kRun.begin(), kRun.end());
        args.insert(args.begin(), "restrict");
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    }
    testing_support::TempDir dir{"zen_cif_"};
};

std::vector<std::string> record_sets() {
    std::vector<std::string> sets;
    const std::string excerpt = slurp(std::string(ZEN_FIXTURES) + "/sucrose_excerpt.hkl");
    sets.push_back(excerpt.substr(0, excerpt.find("   0   0   0")));
    const std::string real = std::string(ZEN_SHARED_DATA) + "/sucrose.hkl";
    if (fs::exists(real)) sets.push_back(first_lines(slurp(real), 400));
    return sets;
}

TEST_F(CifReflections, SameReflectionsAsTheShelxFileAndNothingElseChanged) {
    for (const std::string nl : {"\n", "\r\n"}) {
        for (const std::string& records : record_sets()) {
            SCOPED_TRACE(nl == "\n" ? "LF" : "CR LF");
            const CifParts parts = make_cif(records, nl);
            dir.put("in.cif", parts.whole());
            dir.put("in.hkl", records);
            // The CIF gives the cell and wavelength; the SHELX file takes them from
            // the same structure's CIF.
            const CliResult cif = run({"in.cif", "out.cif"});
            const CliResult hkl = run({"in.hkl", "out.hkl", "--cell-from", std::string(ZEN_FIXTURES) + "/sucrose.cif"});
            ASSERT_EQ(cif.status, 0) << cif.err;
            ASSERT_EQ(hkl.status, 0) << hkl.err;
            std::string kept = dir.get("out.hkl");
            ASSERT_FALSE(kept.empty());
            ASSERT_LT(kept.size(), records.size() * 2) << "nothing was dropped: the case shows nothing";
            if (nl == "\n") std::erase(kept, '\r');
            EXPECT_EQ(dir.get("out.cif"), parts.before + kept + parts.marker + parts.after);
            EXPECT_NE(cif.err.find("_shelx_hkl_checksum removed"), std::string::npos) << cif.err;
            // To a fixed-layout name: the SHELX run's file, byte for byte.
            const CliResult fixed = run({"in.cif", "fixed.hkl"});
            ASSERT_EQ(fixed.status, 0) << fixed.err;
            EXPECT_EQ(dir.get("fixed.hkl"), dir.get("out.hkl"));
        }
    }
}

TEST_F(CifReflections, OutTypeConvertsToTheFList) {
    const std::string records = record_sets().front();
    dir.put("in.cif", make_cif(records).whole());
    dir.put("in.hkl", records);
    ASSERT_EQ(run({"in.cif", "out.cif", "--out-type", "abs"}).status, 0);
    ASSERT_EQ(run({"in.hkl", "out.abs", "--cell-from", std::string(ZEN_FIXTURES) + "/sucrose.cif"}).status, 0);
    EXPECT_EQ(dir.get("out.cif"), dir.get("out.abs"));
}

TEST_F(CifReflections, BlockChosenByItsReflectionsOrByName) {
    const std::string records = record_sets().front();
    const CifParts one = make_cif(records);
    // A second block with reflections: the choice must be named.
    const std::string second = "data_second\n_shelx_hkl_file\n;\n" + records + "   0   0   0    0.00    0.00   0\n;\n";
    dir.put("two.cif", one.whole() + second);
    const CliResult refused = run({"two.cif", "out.cif"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--block"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out.cif"));
    const CliResult chosen = run({"two.cif", "out.cif", "--block", "sucrose"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // Only the chosen block's reflections changed; the second block is as it was.
    const std::string out = dir.get("out.cif");
    ASSERT_GE(out.size(), second.size());
    EXPECT_EQ(out.substr(out.size() - second.size()), second);
    EXPECT_EQ(out.substr(0, one.before.size()), one.before);
    // CIF block names are not case-sensitive: the same block by another spelling.
    const CliResult spelt = run({"two.cif", "other.cif", "--block", "SucRose"});
    ASSERT_EQ(spelt.status, 0) << spelt.err;
    EXPECT_EQ(dir.get("other.cif"), out);
    // --block for a file that is no CIF would be ignored: refused instead.
    dir.put("in.hkl", records);
    const CliResult not_cif = run({"in.hkl", "out.hkl", "--block", "sucrose"});
    EXPECT_EQ(not_cif.status, 2);
    EXPECT_NE(not_cif.err.find("--block sucrose: in.hkl is not a CIF"), std::string::npos) << not_cif.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out.hkl"));
}

// A _refln_ loop: the rows of the reflections the SHELX file keeps stay, the lines of
// the others go, every other byte stays; to a fixed-layout name the values are those
// of the SHELX run. F columns give F^2 = F F.
TEST_F(CifReflections, ReflectionLoopKeepsTheRowsTheShelxFileKeeps) {
    const std::string records = record_sets().back();
    const std::string cell =
        "data_x\n_cell_length_a 7.7727\n_cell_length_b 8.7071\n_cell_length_c 10.8627\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 102.99\n_cell_angle_gamma 90\n"
        "_diffrn_radiation_wavelength 0.71073\n";
    for (const bool squared : {true, false}) {
        SCOPED_TRACE(squared ? "F^2 columns" : "F columns");
        std::string head =
            cell + "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n" +
            (squared ? "_refln_F_squared_meas\n_refln_F_squared_sigma\n" : "_refln_F_meas\n_refln_F_sigma\n") +
            "_refln_observed_status\n";
        std::vector<std::string> rows;
        std::string shelx;
        for (std::size_t at = 0; at < records.size();) {
            std::size_t e = records.find('\n', at);
            std::string line = records.substr(at, e - at);
            at = e + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            int h = 0, k = 0, l = 0;
            double f2 = 0, s = 0;
            if (std::sscanf(line.c_str(), "%4d%4d%4d%8lf%8lf", &h, &k, &l, &f2, &s) != 5) continue;
            // F columns: the square root, so that F F gives the F^2 of the SHELX record.
            char row[160];
            if (squared || f2 < 0)
                std::snprintf(row, sizeof row, "%d %d %d %s %s 'o k'\n", h, k, l, line.substr(12, 8).c_str(),
                              line.substr(20, 8).c_str());
            else
                std::snprintf(row, sizeof row, "%d %d %d %.9g 0 'o k'\n", h, k, l, std::sqrt(f2));
            rows.push_back(row);
            char rec[64];
            std::snprintf(rec, sizeof rec, "%4d%4d%4d%s\n", h, k, l, line.substr(12, 16).c_str());
            shelx += rec;
        }
        const std::string tail = "\n_refine_ls_R_factor_all 0.05\n";
        std::string cif = head;
        for (const auto& r : rows) cif += r;
        cif += tail;
        dir.put("loop.cif", cif);
        dir.put("same.hkl", shelx);
        ASSERT_EQ(run({"loop.cif", "loop_out.cif"}).status, 0);
        ASSERT_EQ(run({"same.hkl", "same_out.hkl", "--cell", "7.7727", "8.7071", "10.8627", "90", "102.99", "90",
                       "--wave", "0.71073"})
                      .status,
                  0);
        // The kept rows, by the SHELX run's indices in order.
        std::string expected = head;
        const std::string kept = dir.get("same_out.hkl");
        std::size_t r = 0;
        for (std::size_t at = 0; at < kept.size();) {
            const std::size_t e = kept.find('\n', at);
            int h = 0, k = 0, l = 0;
            ASSERT_EQ(std::sscanf(kept.c_str() + at, "%4d%4d%4d", &h, &k, &l), 3);
            char idx[48];
            std::snprintf(idx, sizeof idx, "%d %d %d ", h, k, l);
            while (r < rows.size() && rows[r].rfind(idx, 0) != 0) ++r;
            ASSERT_LT(r, rows.size()) << idx;
            expected += rows[r++];
            at = e + 1;
        }
        ASSERT_LT(expected.size(), cif.size()) << "nothing was dropped: the case shows nothing";
        EXPECT_EQ(dir.get("loop_out.cif"), expected + tail);
        if (squared) {
            ASSERT_EQ(run({"loop.cif", "loop_out.hkl"}).status, 0);
            EXPECT_EQ(dir.get("loop_out.hkl"), kept);
        }
    }
    // Rows that do not stand one to a line cannot be copied row by row.
    dir.put("spread.cif", cell +
                              "loop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n"
                              "1 0 0\n12.5\n0 1 0 13.5\n");
    const CliResult spread = run({"spread.cif", "spread_out.cif"});
    EXPECT_EQ(spread.status, 2);
    EXPECT_NE(spread.err.find("one to a line"), std::string::npos) << spread.err;
    EXPECT_FALSE(fs::exists(dir.path() / "spread_out.cif"));
}

// The copy of a CIF as SHELXL and the databases write them: the checksum goes with
// its value wherever that stands, a record on the field's opening ';' line is read and
// decided as the others are, and every line of the copy ends as the input's lines do
// (LF, CR LF, or CR alone). The copy reads back, holding just the kept records.
TEST_F(CifReflections, CopyHoldsTheKeptRecordsWithTheInputsLineEnds) {
    const std::string fixtures(ZEN_FIXTURES);
    const std::string next_line = slurp(fixtures + "/checksum_next_line.cif");
    const std::string open_line = slurp(fixtures + "/record_on_open_line.cif");
    const std::string field = "_shelx_hkl_file\n;\n";
    const std::string marker = "   0   0   0    0.00    0.00\n";
    const std::string checksum = "_shelx_hkl_checksum\n   46286\n";
    const std::size_t begin = next_line.find(field) + field.size();
    const std::size_t end = next_line.find(marker);
    ASSERT_NE(next_line.find(checksum), std::string::npos);
    ASSERT_LT(begin, end);
    const std::string records = next_line.substr(begin, end - begin);
    const std::string head = next_line.substr(0, begin);
    const std::string tail = next_line.substr(end);
    const auto without_checksum = [&](std::string text) { return text.erase(text.find(checksum), checksum.size()); };
    const auto with_checksum_as = [&](std::string text, const std::string& item) {
        return text.replace(text.find(checksum), checksum.size(), item);
    };
    struct Case {
        const char* name;
        std::string input;  // with LF line ends
        std::string head;   // the copy before the kept records
        std::string tail;   // and after them
    };
    const std::vector<Case> cases{
        {"checksum value on its tag's line", with_checksum_as(next_line, "_shelx_hkl_checksum   46286\n"), head,
         without_checksum(tail)},
        {"checksum value on the next line", next_line, head, without_checksum(tail)},
        {"checksum value past a blank line and a comment",
         with_checksum_as(next_line, "_shelx_hkl_checksum\n\n# of the file below\n   46286   # its sum\n"), head,
         without_checksum(tail)},
        {"checksum value as a text field", with_checksum_as(next_line, "_shelx_hkl_checksum\n;\n46286\n;\n"), head,
         without_checksum(tail)},
        {"checksum before the reflections", without_checksum(next_line).insert(head.find(field), checksum), head,
         without_checksum(tail)},
        {"record on the opening line", open_line, head, open_line.substr(open_line.find(marker))},
    };
    ASSERT_EQ(open_line.substr(0, open_line.find(marker)), head.substr(0, head.size() - 1) + records)
        << "the fixtures hold the same reflections";
    const std::vector<std::string> sucrose{"--cell",  "7.7727", "8.7216", "10.8637", "90",
                                           "102.983", "90",     "--wave", "0.71073"};
    dir.put("same.hkl", records + marker);
    std::vector<std::string> plain{"same.hkl", "same_out.hkl"};
    plain.insert(plain.end(), sucrose.begin(), sucrose.end());
    const CliResult hkl = run(plain);
    ASSERT_EQ(hkl.status, 0) << hkl.err;
    const std::string kept = dir.get("same_out.hkl");  // CR LF, as the pass writes
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(kept.find("-10  -2   0"), std::string::npos) << "the first record must be dropped to show the fault";
    for (const Case& c : cases) {
        for (const std::string nl : {"\n", "\r\n", "\r"}) {
            SCOPED_TRACE(std::string(c.name) + ", line end " + testing::PrintToString(nl));
            dir.put("in.cif", testing_support::with_line_ends(c.input, nl));
            const CliResult r = run({"in.cif", "out.cif"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, hkl.out) << "every record counted and decided";
            const std::string copy = dir.get("out.cif");
            std::string kept_nl = kept;
            for (std::size_t at = 0; (at = kept_nl.find("\r\n", at)) != std::string::npos; at += nl.size())
                kept_nl.replace(at, 2, nl);
            EXPECT_EQ(copy, testing_support::with_line_ends(c.head, nl) + kept_nl +
                                testing_support::with_line_ends(c.tail, nl));
            EXPECT_EQ(r.err.find("_shelx_hkl_checksum removed") != std::string::npos,
                      c.input.find("_shelx_hkl_checksum") != std::string::npos)
                << r.err;
            // The copy reads as a CIF again, and holds the kept records, all accessible.
            // A message names the CIF's own line of a record, the opening ';' line too
            // (these records carry no direction cosines).
            const std::string first = " -10  -2   0";
            const std::string line = std::to_string(
                1 + std::count(c.input.begin(), c.input.begin() + static_cast<long>(c.input.find(first)), '\n'));
            const CliResult beams = run({"--beams", "in.cif", "beams.cif"});
            EXPECT_EQ(beams.status, 2);
            EXPECT_NE(beams.err.find("in.cif:" + line + ": reflection -10 -2 0 has no direction cosines"),
                      std::string::npos)
                << beams.err;
            fs::remove(dir.path() / "again.hkl");
            const CliResult again = run({"out.cif", "again.hkl"});
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(dir.get("again.hkl"), kept);
        }
    }
}

// A data set as the databases serve it: a _refln_ loop, the symmetry only as its
// operations (P -1), the wavelength only in the structure's CIF. complete plans in
// the group the operations make, as it does with the same group given by --sg; the
// restricted copy is decided at the structure's wavelength when that CIF is named.
TEST_F(CifReflections, DatabaseCifGivesTheGroupOfItsOperations) {
    const std::string fixtures(ZEN_FIXTURES);
    const std::string database = fixtures + "/refln_loop_symops.cif";
    const std::string structure = fixtures + "/refln_loop_structure.cif";
    const std::string text = slurp(database);
    std::string shelx;
    for (std::size_t at = text.find("_refln_observed_status\n") + 23; at < text.size();) {
        const std::size_t e = text.find('\n', at);
        int h = 0, k = 0, l = 0;
        double f2 = 0, s = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%d %d %d %lf %lf", &h, &k, &l, &f2, &s), 5);
        char rec[64];
        std::snprintf(rec, sizeof rec, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, f2, s);
        shelx += rec;
        at = e + 1;
    }
    dir.put("same.hkl", shelx);
    const std::vector<std::string> cell{"--cell", "5.4120", "7.0315", "8.9021", "84.63", "79.12", "71.85"};
    const auto complete = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "complete");
        for (const char* a : {"--psimax", "38", "--uvw", "0", "0", "1", "--format", "json"}) args.push_back(a);
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    };
    for (const std::vector<std::string>& wave :
         {std::vector<std::string>{}, std::vector<std::string>{"--cell-from", structure}}) {
        SCOPED_TRACE(wave.empty() ? "the default wavelength" : "the structure's wavelength");
        std::vector<std::string> db{database};
        db.insert(db.end(), wave.begin(), wave.end());
        std::vector<std::string> plain{"same.hkl", "--sg", "P-1"};
        plain.insert(plain.end(), cell.begin(), cell.end());
        if (!wave.empty()) plain.insert(plain.end(), {"--wave", "0.31"});
        const CliResult got = complete(db);
        const CliResult want = complete(plain);
        ASSERT_EQ(got.status, 0) << got.err;
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_NE(got.err.find("space group P -1 from data_9000001 of " + database), std::string::npos) << got.err;
        EXPECT_EQ(got.out, want.out);
        EXPECT_NE(got.out.find("\"space_group\": \"P -1\""), std::string::npos) << got.out;
        // The same group's planning differs from P 1's here: the check can fail.
        plain[2] = "P1";
        EXPECT_NE(got.out, complete(plain).out);
    }
    // restrict decides the loop's rows at the structure's wavelength.
    std::vector<std::string> plain{"same.hkl", "same_out.hkl", "--wave", "0.31"};
    plain.insert(plain.end(), cell.begin(), cell.end());
    ASSERT_EQ(run(plain).status, 0);
    const CliResult r = run({database, "out.hkl", "--cell-from", structure});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.get("out.hkl"), dir.get("same_out.hkl"));
}

// A small CIF whose reflections are a _refln_ loop with `rows`.
std::string loop_cif(const std::string& rows) {
    return "data_x\n_cell_length_a 7.7\n_cell_length_b 7.7\n_cell_length_c 7.7\n_cell_angle_alpha 90\n"
           "_cell_angle_beta 90\n_cell_angle_gamma 90\n_diffrn_radiation_wavelength 0.71073\nloop_\n"
           "_refln_index_h\n_refln_index_k\n_refln_index_l\n_refln_F_squared_meas\n_refln_F_squared_sigma\n" +
           rows;
}

TEST_F(CifReflections, DamagedOrEmptyCifIsRefusedWithNothingWritten) {
    const std::string records = record_sets().front();
    const CifParts parts = make_cif(records);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> extra;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"text field left open", parts.before + records, {}, "not a readable CIF"},
        {"no reflections", slurp(std::string(ZEN_FIXTURES) + "/sucrose.cif"), {}, "no data block holds reflections"},
        {"block without reflections", parts.whole(), {"--block", "global"}, "holds no reflections"},
        {"no such block", parts.whole(), {"--block", "nothing"}, "no data block data_nothing"},
        // A row whose index a SHELX record's I4 cannot hold would be read as another
        // reflection (and its row not found again in the copy).
        {"a loop row indexed beyond four columns",
         loop_cif("1 0 0 10.5 1.2\n0 2 15552 7.0 0.9\n"),
         {},
         "row 2 of the _refln_index_h loop in data_x (0 2 15552) does not fit the columns of a SHELX record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.put("bad.cif", c.text);
        std::vector<std::string> args{"bad.cif", "out.cif"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.cif"));
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find("out.cif"), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace zen
