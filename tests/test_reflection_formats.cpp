// XDS_ASCII and MTZ files in `restrict`: the reflections kept are those the same
// reflections keep in a SHELX file, and everything else in the file stays (byte for
// byte for XDS_ASCII; through gemmi for MTZ: header, datasets, columns, batches).
// The MTZ files are made here with gemmi's writer.
#define GEMMI_WRITE_IMPLEMENTATION
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gemmi/mtz.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "support.hpp"

namespace zen {
namespace {

namespace fs = std::filesystem;
using testing_support::CliResult;
using testing_support::slurp;
using testing_support::with_line_ends;
using Hkl = std::array<int, 3>;

const std::vector<std::string> kRun{"--psimax", "38", "--quiet"};
// The cell and wavelength of the fixtures' headers, given as options to the SHELX runs.
const std::vector<std::string> kSucrose{"--cell",  "7.773", "8.722",  "10.864", "90",
                                        "102.983", "90",    "--wave", "0.71073"};

// One record of the XDS fixture: its line and its values.
struct XdsLine {
    std::string text;  // without its line end
    Hkl h{};
    double i = 0, sigma = 0;
};

struct XdsParts {
    std::string header;  // up to and including the !END_OF_HEADER line
    std::vector<XdsLine> records;
    std::string tail;  // the !END_OF_DATA line and what follows
};

XdsParts xds_fixture() {
    XdsParts p;
    std::istringstream in(slurp(std::string(ZEN_FIXTURES) + "/sucrose_excerpt_xds_ascii.hkl"));
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        if (!data) {
            p.header += line + "\n";
            data = line == "!END_OF_HEADER";
        } else if (line.rfind("!END_OF_DATA", 0) == 0) {
            p.tail += line + "\n";
        } else {
            XdsLine r;
            r.text = line;
            std::istringstream w(line);
            w >> r.h[0] >> r.h[1] >> r.h[2] >> r.i >> r.sigma;
            p.records.push_back(r);
        }
    }
    return p;
}

std::string join(const std::string& header, const std::vector<std::string>& lines, const std::string& tail,
                 const std::string& nl) {
    std::string out = with_line_ends(header, nl);
    for (const std::string& l : lines) out += l + nl;
    return out + with_line_ends(tail, nl);
}

// A SHELX F-squared file of these reflections (values 0: only the indices decide).
std::string shelx_of(const std::vector<Hkl>& hs) {
    std::string out;
    char buf[64];
    for (const Hkl& h : hs) {
        std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f\n", h[0], h[1], h[2], 10.0, 1.0);
        out += buf;
    }
    return out;
}

std::vector<Hkl> indices_of_shelx(const std::string& text) {
    std::vector<Hkl> hs;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Hkl h{};
        if (std::sscanf(line.c_str(), "%4d%4d%4d", &h[0], &h[1], &h[2]) == 3) hs.push_back(h);
    }
    return hs;
}

class ReflectionFormats : public testing::Test {
protected:
    CliResult run(std::vector<std::string> args, const std::vector<std::string>& more = {}) {
        args.insert(args.end(), kRun.begin(), kRun.end());
        args.insert(args.end(), axis.begin(), axis.end());
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.begin(), "restrict");
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    }
    // The reflections a SHELX file of `hs` keeps with `cell` (the options that give
    // the cell and wavelength), in order.
    std::vector<Hkl> shelx_kept(const std::vector<Hkl>& hs, const std::vector<std::string>& cell) {
        dir.put("same.hkl", shelx_of(hs));
        const CliResult r = run({"same.hkl", "same_out.hkl"}, cell);
        EXPECT_EQ(r.status, 0) << r.err;
        return indices_of_shelx(dir.get("same_out.hkl"));
    }
    // Every file in the folder but those named: nothing of a refused run may remain.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testing_support::TempDir dir{"zen_formats_"};
    std::vector<std::string> axis{"--uvw", "0", "1", "0"};
};

// ---- XDS_ASCII ----

TEST_F(ReflectionFormats, XdsKeepsTheShelxFilesReflectionsAndEveryOtherByte) {
    const XdsParts p = xds_fixture();
    ASSERT_GT(p.records.size(), 40u);
    std::vector<Hkl> hs;
    for (const XdsLine& r : p.records) hs.push_back(r.h);
    // The header's cell and wavelength, or the options' (a different cell keeps
    // different reflections, so the options must win).
    const std::vector<std::string> other{"--cell", "7.2", "9.1", "11.5", "90", "95", "90", "--wave", "0.56"};
    struct Case {
        const char* name;
        std::vector<std::string> given;  // options to the XDS run
        std::vector<std::string> shelx;  // the same cell for the SHELX run
    };
    for (const Case& c : {Case{"cell from the header", {}, kSucrose}, Case{"cell from the options", other, other}}) {
        // Every line end of the record files: the file is read by it and kept with it.
        for (const std::string nl : {"\n", "\r\n", "\r", "\r\r\n"}) {
            SCOPED_TRACE(std::string(c.name) + ", line end " + testing::PrintToString(nl));
            std::vector<std::string> all;
            for (const XdsLine& r : p.records) all.push_back(r.text);
            // Whatever follows !END_OF_DATA stays too.
            const std::string tail = p.tail + "trailing words" + "\n";
            dir.put("XDS_ASCII.HKL", join(p.header, all, tail, nl));
            const CliResult r = run({"XDS_ASCII.HKL", "out.HKL"}, c.given);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<Hkl> kept = shelx_kept(hs, c.shelx);
            ASSERT_FALSE(kept.empty());
            ASSERT_LT(kept.size(), hs.size()) << "nothing was dropped: the case shows nothing";
            std::vector<std::string> expected;
            std::size_t k = 0;
            for (const XdsLine& rec : p.records)
                if (k < kept.size() && rec.h == kept[k]) {
                    expected.push_back(rec.text);
                    ++k;
                }
            ASSERT_EQ(k, kept.size()) << "the SHELX run kept a reflection out of order";
            EXPECT_EQ(dir.get("out.HKL"), join(p.header, expected, tail, nl));
            char counts[96];
            std::snprintf(counts, sizeof counts, "PROGRAM COMPLETED: %5zu REFLECTIONS INPUT%5zu OUTPUT\n", hs.size(),
                          kept.size());
            EXPECT_EQ(r.out, counts);
        }
    }
}

// --out-type: the SHELX run's own output, byte for byte (intensity and sigma as F^2).
TEST_F(ReflectionFormats, XdsOutTypeWritesTheFixedLayoutOfTheShelxRun) {
    const XdsParts p = xds_fixture();
    std::vector<std::string> all;
    std::string shelx;
    for (const XdsLine& r : p.records) {
        all.push_back(r.text);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f\n", r.h[0], r.h[1], r.h[2], r.i, r.sigma);
        shelx += buf;
    }
    dir.put("in.xds", join(p.header, all, p.tail, "\n"));
    dir.put("in.hkl", shelx);
    for (const char* type : {"hkl", "abs"}) {
        SCOPED_TRACE(type);
        const std::string ext = std::string(".") + type;
        ASSERT_EQ(run({"in.xds", "conv" + ext, "--out-type", type}).status, 0);
        ASSERT_EQ(run({"in.hkl", "plain" + ext}, kSucrose).status, 0);
        EXPECT_EQ(dir.get("conv" + ext), dir.get("plain" + ext));
        EXPECT_NE(dir.get("conv" + ext).find("\r\n"), std::string::npos);
    }
}

TEST_F(ReflectionFormats, DamagedXdsFilesAreRefusedNamingTheLineAndNothingIsWritten) {
    const XdsParts p = xds_fixture();
    std::vector<std::string> all;
    for (const XdsLine& r : p.records) all.push_back(r.text);
    const std::string whole = join(p.header, all, p.tail, "\n");
    const std::size_t first_record = static_cast<std::size_t>(std::count(p.header.begin(), p.header.end(), '\n')) + 1;
    const std::string no_end_of_header = [&] {
        std::string t = whole;
        t.erase(t.find("!END_OF_HEADER\n"), 15);
        return t;
    }();
    std::vector<std::string> short_record = all;
    short_record[3] = short_record[3].substr(0, 40);
    std::vector<std::string> bad_number = all;
    bad_number[5].replace(bad_number[5].find('E'), 1, "Q");
    struct Case {
        const char* name;
        std::string text;
        std::string where;  // the INPUT:LINE the message names
        std::string why;    // words of the reason
    };
    const std::vector<Case> cases{
        {"no !END_OF_HEADER", no_end_of_header, "in.HKL:" + std::to_string(first_record - 1), "!END_OF_HEADER"},
        {"a record of too few numbers", join(p.header, short_record, p.tail, "\n"),
         "in.HKL:" + std::to_string(first_record + 3), "numbers where the header gives 12"},
        {"a number that does not read", join(p.header, bad_number, p.tail, "\n"),
         "in.HKL:" + std::to_string(first_record + 5), "IOBS"},
        {"truncated before !END_OF_DATA", join(p.header, all, "", "\n"),
         "in.HKL:" + std::to_string(first_record + all.size() - 1), "truncated"},
        {"cut inside a record", whole.substr(0, whole.find(all[7]) + 20), "in.HKL:" + std::to_string(first_record + 7),
         "numbers where"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.put("in.HKL", c.text);
        dir.put("out.HKL", "an earlier output\n");
        const CliResult r = run({"in.HKL", "out.HKL"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.where + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(dir.get("out.HKL"), "an earlier output\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"in.HKL", "out.HKL"}));
    }
}

// ---- MTZ ----

const gemmi::SpaceGroup* p21() { return gemmi::find_spacegroup_by_name("P 1 21 1"); }

gemmi::Mtz mtz_base(const std::string& title) {
    gemmi::Mtz mtz(true);
    mtz.title = title;
    mtz.spacegroup = p21();
    mtz.set_cell_for_all(gemmi::UnitCell(7.773, 8.722, 10.864, 90, 102.983, 90));
    gemmi::Mtz::Dataset& ds = mtz.add_dataset("sucrose");
    ds.project_name = "zenvoral";
    ds.crystal_name = "sucrose";
    ds.wavelength = 0.71073;
    mtz.history = {"made by the test", "second line"};
    return mtz;
}

// Unmerged: the fixture's reflections as measured, their rows holding the index
// reduced to the asymmetric unit and M/ISYM, in two batches.
gemmi::Mtz unmerged_mtz(const XdsParts& p) {
    gemmi::Mtz mtz = mtz_base("unmerged excerpt");
    for (const auto& [label, type] : {std::pair{"M/ISYM", 'Y'}, {"BATCH", 'B'}, {"I", 'J'}, {"SIGI", 'Q'}})
        mtz.add_column(label, type, 1, -1, false);
    gemmi::UnmergedHklMover mover(mtz.spacegroup);
    std::vector<float> data;
    for (std::size_t n = 0; n < p.records.size(); ++n) {
        // Each reflection measured twice: as it stands, and as its equivalent under
        // the 2-fold axis (-h, k, -l), which reaches the cell's opening at another angle.
        const Hkl& m = p.records[n].h;
        for (Hkl h : {m, Hkl{-m[0], m[1], -m[2]}}) {
            const int isym = mover.move_to_asu(h);
            for (float v : {float(h[0]), float(h[1]), float(h[2]), float(isym), float(1 + n % 2), float(p.records[n].i),
                            float(p.records[n].sigma)})
                data.push_back(v);
        }
    }
    mtz.set_data(data.data(), data.size());
    for (int b = 1; b <= 2; ++b) {
        gemmi::Mtz::Batch batch;
        batch.number = b;
        batch.title = "batch " + std::to_string(b);
        batch.axes = {"PHI"};
        batch.floats[10] = 0.5f * static_cast<float>(b);
        mtz.batches.push_back(batch);
    }
    return mtz;
}

// Merged: one row per unique reflection (the first measurement's values).
gemmi::Mtz merged_mtz(const XdsParts& p) {
    gemmi::Mtz mtz = mtz_base("merged excerpt");
    for (const auto& [label, type] : {std::pair{"IMEAN", 'J'}, {"SIGIMEAN", 'Q'}, {"FreeR_flag", 'I'}})
        mtz.add_column(label, type, 1, -1, false);
    gemmi::UnmergedHklMover mover(mtz.spacegroup);
    std::set<Hkl> seen;
    std::vector<float> data;
    for (std::size_t n = 0; n < p.records.size(); ++n) {
        std::array<int, 3> h = p.records[n].h;
        mover.move_to_asu(h);
        if (!seen.insert(h).second) continue;
        for (float v :
             {float(h[0]), float(h[1]), float(h[2]), float(p.records[n].i), float(p.records[n].sigma), float(n % 20)})
            data.push_back(v);
    }
    mtz.set_data(data.data(), data.size());
    return mtz;
}

// Everything but the rows: the header records, datasets, columns, batch headers.
void expect_same_but_rows(const gemmi::Mtz& a, const gemmi::Mtz& b) {
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.spacegroup, b.spacegroup);
    EXPECT_TRUE(a.cell.approx(b.cell, 1e-6));
    EXPECT_EQ(a.history, b.history);
    EXPECT_EQ(a.sort_order, b.sort_order);
    ASSERT_EQ(a.datasets.size(), b.datasets.size());
    for (std::size_t i = 0; i < a.datasets.size(); ++i) {
        EXPECT_EQ(a.datasets[i].id, b.datasets[i].id);
        EXPECT_EQ(a.datasets[i].project_name, b.datasets[i].project_name);
        EXPECT_EQ(a.datasets[i].crystal_name, b.datasets[i].crystal_name);
        EXPECT_EQ(a.datasets[i].dataset_name, b.datasets[i].dataset_name);
        EXPECT_EQ(a.datasets[i].wavelength, b.datasets[i].wavelength);
        EXPECT_TRUE(a.datasets[i].cell.approx(b.datasets[i].cell, 1e-6));
    }
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (std::size_t i = 0; i < a.columns.size(); ++i) {
        EXPECT_EQ(a.columns[i].label, b.columns[i].label);
        EXPECT_EQ(a.columns[i].type, b.columns[i].type);
        EXPECT_EQ(a.columns[i].dataset_id, b.columns[i].dataset_id);
    }
    ASSERT_EQ(a.batches.size(), b.batches.size());
    for (std::size_t i = 0; i < a.batches.size(); ++i) {
        EXPECT_EQ(a.batches[i].number, b.batches[i].number);
        EXPECT_EQ(a.batches[i].title, b.batches[i].title);
        EXPECT_EQ(a.batches[i].ints, b.batches[i].ints);
        EXPECT_EQ(a.batches[i].floats, b.batches[i].floats);
        EXPECT_EQ(a.batches[i].axes, b.batches[i].axes);
    }
}

std::vector<std::vector<float>> rows_of(const gemmi::Mtz& m) {
    std::vector<std::vector<float>> rows;
    const std::size_t w = m.columns.size();
    for (std::size_t r = 0; r + w <= m.data.size(); r += w)
        rows.emplace_back(m.data.begin() + r, m.data.begin() + r + w);
    return rows;
}

// Which rows of `hs` a SHELX run that kept `kept` (in order) kept.
std::vector<bool> kept_rows(const std::vector<Hkl>& hs, const std::vector<Hkl>& kept) {
    std::vector<bool> rows(hs.size(), false);
    std::size_t k = 0;
    for (std::size_t i = 0; i < hs.size(); ++i)
        if (k < kept.size() && hs[i] == kept[k]) {
            rows[i] = true;
            ++k;
        }
    EXPECT_EQ(k, kept.size()) << "the SHELX run kept a reflection out of order";
    return rows;
}

TEST_F(ReflectionFormats, MtzKeepsTheRowsOfTheShelxFilesReflectionsAndAllElse) {
    const XdsParts p = xds_fixture();
    // Not along the 2-fold axis b: there symmetry equivalents make the same angles
    // with the axis, and the measured index could not be told from the reduced one.
    axis = {"--uvw", "1", "1", "0"};
    for (const bool unmerged : {false, true}) {
        SCOPED_TRACE(unmerged ? "unmerged" : "merged");
        const gemmi::Mtz made = unmerged ? unmerged_mtz(p) : merged_mtz(p);
        made.write_to_file((dir.path() / "in.mtz").string());
        gemmi::Mtz in = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
        // The index each row decides by: the measured one (gemmi's own decoding of
        // M/ISYM) in an unmerged file, the row's in a merged one.
        gemmi::Mtz measured = gemmi::read_mtz_file((dir.path() / "in.mtz").string());
        if (unmerged) {
            ASSERT_TRUE(measured.switch_to_original_hkl());
        }
        std::vector<Hkl> hs, stored;
        for (std::size_t r = 0; r < static_cast<std::size_t>(in.nreflections); ++r) {
            hs.push_back(measured.get_hkl(r * in.columns.size()));
            stored.push_back(in.get_hkl(r * in.columns.size()));
        }
        const CliResult r = run({"in.mtz", "out.mtz"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Hkl> kept = shelx_kept(hs, kSucrose);
        ASSERT_FALSE(kept.empty());
        ASSERT_LT(kept.size(), hs.size()) << "nothing was dropped: the case shows nothing";
        const std::vector<bool> rows_kept = kept_rows(hs, kept);
        // Deciding by the reduced index would keep other rows: the fixture tells.
        if (unmerged) {
            EXPECT_NE(kept_rows(stored, shelx_kept(stored, kSucrose)), rows_kept);
        }
        const std::vector<std::vector<float>> all = rows_of(in);
        std::vector<std::vector<float>> expected;
        for (std::size_t i = 0; i < hs.size(); ++i)
            if (rows_kept[i]) expected.push_back(all[i]);
        const gemmi::Mtz out = gemmi::read_mtz_file((dir.path() / "out.mtz").string());
        expect_same_but_rows(in, out);
        EXPECT_EQ(rows_of(out), expected);
        char counts[96];
        std::snprintf(counts, sizeof counts, "PROGRAM COMPLETED: %5zu REFLECTIONS INPUT%5zu OUTPUT\n", hs.size(),
                      kept.size());
        EXPECT_EQ(r.out, counts);
        // A fixed layout: the SHELX run of the rows' values, byte for byte.
        std::string shelx;
        for (std::size_t i = 0; i < hs.size(); ++i) {
            char buf[64];
            const std::size_t value = unmerged ? 5 : 3;
            std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f\n", hs[i][0], hs[i][1], hs[i][2],
                          static_cast<double>(all[i][value]), static_cast<double>(all[i][value + 1]));
            shelx += buf;
        }
        dir.put("values.hkl", shelx);
        ASSERT_EQ(run({"in.mtz", "conv.hkl", "--out-type", "hkl"}).status, 0);
        ASSERT_EQ(run({"values.hkl", "plain.hkl"}, kSucrose).status, 0);
        EXPECT_EQ(dir.get("conv.hkl"), dir.get("plain.hkl"));
    }
}

// A history line that starts with blanks, or is blank, is kept without the blanks,
// as every history line is read; reading it stays within the line (ASan in the
// instrumented build).
TEST_F(ReflectionFormats, MtzHistoryLinesStartingWithBlanksAreKept) {
    gemmi::Mtz made = merged_mtz(xds_fixture());
    made.history = {"    indented by four", "\tafter a tab", "", "flush left"};
    made.write_to_file((dir.path() / "in.mtz").string());
    const CliResult r = run({"in.mtz", "out.mtz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The copy's history records, as bytes: gemmi's own reader overruns on a blank one.
    const std::string out = dir.get("out.mtz");
    const std::size_t hist = out.find("MTZHIST");
    ASSERT_NE(hist, std::string::npos);
    std::string expected;
    for (const std::string line : {"indented by four", "after a tab", "", "flush left"})
        expected += line + std::string(80 - line.size(), ' ');
    EXPECT_EQ(out.substr(hist + 80, 4 * 80), expected);
}

// The history is the n records after an MTZHIST n record that follows the main
// header, wherever it stands among the batch headers. An MTZHIST record inside the
// main header is no history (gemmi passes it over as an unknown record), whatever
// number it holds (UBSan in the instrumented build).
TEST_F(ReflectionFormats, MtzHistoryIsFoundWhereItStandsAndOnlyThere) {
    gemmi::Mtz made = unmerged_mtz(xds_fixture());
    made.history = {"  indented by two", "flush left"};
    made.write_to_file((dir.path() / "good.mtz").string());
    const std::string good = dir.get("good.mtz");
    ASSERT_EQ(run({"good.mtz", "good_out.mtz"}).status, 0);
    // The history moved from before the batch headers to after them.
    std::string moved = good;
    const std::size_t hist = moved.find("MTZHIST"), end = moved.find("MTZENDOFHEADERS");
    ASSERT_NE(hist, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_LT(moved.find("MTZBATS"), end);
    const std::string history = moved.substr(hist, 3 * 80);
    moved.insert(end, history);
    moved.erase(hist, history.size());
    // And the main header's TITLE record replaced by what only looks like a history count.
    const std::size_t title = moved.find("TITLE ");
    ASSERT_NE(title, std::string::npos);
    const std::string fake = "MTZHIST 99999999999";
    moved.replace(title, 80, fake + std::string(80 - fake.size(), ' '));
    dir.put("in.mtz", moved);
    const CliResult r = run({"in.mtz", "out.mtz"});
    ASSERT_EQ(r.status, 0) << r.err;
    const gemmi::Mtz out = gemmi::read_mtz_file((dir.path() / "out.mtz").string());
    const gemmi::Mtz good_out = gemmi::read_mtz_file((dir.path() / "good_out.mtz").string());
    EXPECT_EQ(out.history, (std::vector<std::string>{"indented by two", "flush left"}));
    EXPECT_EQ(rows_of(out), rows_of(good_out));
    ASSERT_EQ(out.batches.size(), 2u);
    EXPECT_EQ(out.batches[1].floats, good_out.batches[1].floats);
}

TEST_F(ReflectionFormats, DamagedMtzFilesAreRefusedAndNothingIsWritten) {
    const XdsParts p = xds_fixture();
    merged_mtz(p).write_to_file((dir.path() / "good.mtz").string());
    const std::string good = dir.get("good.mtz");
    fs::remove(dir.path() / "good.mtz");
    // The header starts at the word offset stored in bytes 4-7 (little-endian here).
    std::int32_t offset = 0;
    std::memcpy(&offset, good.data() + 4, 4);
    const std::size_t header = 4 * static_cast<std::size_t>(offset - 1);
    std::string bad_offset = good;
    const std::int32_t far = 1 << 28;
    std::memcpy(bad_offset.data() + 4, &far, 4);
    std::string many_rows = good;
    const std::size_t ncol = many_rows.find("NCOL", header);
    ASSERT_NE(ncol, std::string::npos);
    const std::string ncol_record = "NCOL        6    900000000        0";
    many_rows.replace(ncol, 80, ncol_record + std::string(80 - ncol_record.size(), ' '));
    // Room for every batch header is made before one is read: a count the file
    // cannot hold is refused first.
    std::string many_batches = good;
    const std::string batches_record = "NCOL        6           15  9000000";
    many_batches.replace(ncol, 80, batches_record + std::string(80 - batches_record.size(), ' '));
    // Counts past an int, as a damaged record may state them, in either case.
    std::string rows_past_int = good;
    const std::string huge_record = "ncol        6  99999999999        0";
    rows_past_int.replace(ncol, 80, huge_record + std::string(80 - huge_record.size(), ' '));
    const std::size_t syminf = good.find("SYMINF", header);
    ASSERT_NE(syminf, std::string::npos);
    const auto with_record = [&](std::size_t at, const std::string& record) {
        return good.substr(0, at) + record + std::string(80 - record.size(), ' ') + good.substr(at + 80);
    };
    const std::string many_symops = with_record(syminf, "SYMINF 900000000  2 P     4");
    const std::string many_symops_past_int = with_record(syminf, "SYMINF 900000000000000000000");
    const std::string group_past_int = with_record(syminf, "SYMINF   2  2 P 7443762075");
    const std::string bad_cell =
        with_record(good.find("CELL ", header), "CELL     7.7730    8.7220   10.8640 90000.0000  102.9830   90.0000");
    const std::string tiny_angle =
        with_record(good.find("CELL ", header), "CELL     7.7730    8.7220   10.8640   0.00001  102.9830   90.0000");
    // gemmi reads a column's smallest and largest values as numbers, which may end
    // inside a word: after "2-99999999999" comes the dataset's number, -99999999999.
    const std::string column_dataset_past_int =
        with_record(good.find("COLUMN H ", header), "COLUMN H                              H 0 2-99999999999");
    const std::string long_symm = with_record(good.find("SYMM -X,Y+1/2,-Z", header), "SYMM -X,Y+123456/2,-Z");
    // SYMM records of another group than the one SYMINF names (P 1 21 1).
    std::string other_symm = good;
    const std::size_t screw = other_symm.find("SYMM -X,Y+1/2,-Z", header);
    ASSERT_NE(screw, std::string::npos);
    other_symm.replace(screw, 16, "SYMM -X,-Y,Z    ");
    std::string no_columns = good;
    for (std::size_t at = no_columns.find("COLUMN", header); at != std::string::npos;
         at = no_columns.find("COLUMN", at + 80))
        no_columns.replace(at, 6, "XOLUMN");
    // The first column's type (after "COLUMN ", its label in 30 and a blank) not H.
    std::string not_indices = good;
    not_indices[not_indices.find("COLUMN H ", header) + 38] = 'J';
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
    };
    const std::vector<Case> cases{
        {"the header beyond the file", bad_offset, "not a readable MTZ file"},
        {"more rows than the file holds", many_rows, "more than the file holds"},
        {"more batches than the file holds", many_batches, "9000000 batches, more than the file holds"},
        {"more rows than an int holds", rows_past_int, "the header record ncol holds a number too long to read"},
        {"more symmetry operations than the file holds", many_symops,
         "900000000 symmetry operations, more than the file holds"},
        {"symmetry operations past an int", many_symops_past_int,
         "the header record SYMINF holds a number too long to read"},
        {"a space group number past an int", group_past_int,
         "the header record SYMINF holds a number too long to read"},
        {"a cell no copy can state", bad_cell, "a cell of its header (90000.000000) cannot be a crystal's"},
        {"a cell angle a copy would state as 0", tiny_angle, "a cell angle of its header (0.000010) cannot be"},
        {"a column's dataset past an int", column_dataset_past_int,
         "the header record COLUMN holds a number too long to read"},
        {"a SYMM record with a long number", long_symm, "the header record SYMM holds a number too long to read"},
        {"SYMM records of another group", other_symm,
         "SYMM records are not the operations of its space group P 1 21 1"},
        {"columns missing", no_columns, "not a readable MTZ file"},
        {"no index columns", not_indices, "not the indices H K L"},
        {"cut inside the data", good.substr(0, 200), "not a readable MTZ file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.put("in.mtz", c.bytes);
        dir.put("out.mtz", "an earlier output\n");
        const CliResult r = run({"in.mtz", "out.mtz"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("in.mtz: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(dir.get("out.mtz"), "an earlier output\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"in.mtz", "out.mtz"}));
    }
}

// The commands that read measured beams refuse a merged MTZ file (it holds no
// measurements) and an XDS file whose spots do not fit its header, and write nothing.
TEST_F(ReflectionFormats, CommandsOfMeasuredBeamsRefuseXdsAndMtzFiles) {
    fs::copy_file(std::string(ZEN_FIXTURES) + "/sucrose_excerpt_xds_ascii.hkl", dir.path() / "in.xds");
    merged_mtz(xds_fixture()).write_to_file((dir.path() / "in.mtz").string());
    struct Case {
        const char* input;
        const char* kind;
    };
    for (const Case& c : {Case{"in.xds", "an XDS_ASCII file"}, Case{"in.mtz", "an MTZ file"}}) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"restrict", "--beams", c.input, "out.hkl"},
              std::vector<std::string>{"axis", c.input},
              std::vector<std::string>{"correct", c.input, "out.hkl", "--anvil-source", "1.6", "--anvil-detector",
                                       "1.6"}}) {
            SCOPED_TRACE(command[0] + " " + c.input);
            std::vector<std::string> args = command;
            args.insert(args.end(), kSucrose.begin(), kSucrose.end());
            const CliResult r = testing_support::run_program(ZEN_CLI, dir.path(), args);
            EXPECT_EQ(r.status, 2);
            // An XDS file's beams come from its header, whose geometry this excerpt's
            // spot positions do not fit: refused at its first record. An MTZ file's
            // come from its batch headers: a merged one has none.
            const std::string said = std::string(c.input) == "in.xds"
                                         ? "in.xds:47: reflection -10 -2 0: its spot (XD YD ZD) and the header's "
                                           "geometry give the indices"
                                         : "in.mtz: it is not an unmerged file";
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            EXPECT_EQ(files(), (std::vector<std::string>{"in.mtz", "in.xds"}));
        }
    }
}

// ---- complete ----

class CompleteWithFormats : public ReflectionFormats {
protected:
    CliResult complete(const std::string& input, std::vector<std::string> more) {
        std::vector<std::string> args{"complete", input, "--psimax", "38", "--uvw", "1", "1", "0"};
        args.insert(args.end(), kSucrose.begin(), kSucrose.end());
        args.insert(args.end(), more.begin(), more.end());
        return testing_support::run_program(ZEN_CLI, dir.path(), args);
    }
};

// Every format holds the fixture's reflections (the unmerged MTZ each twice, as two
// measurements): its planning output is that of the SHELX file of the same indices.
TEST_F(CompleteWithFormats, EveryFormatCountsAsTheFixedLayout) {
    const XdsParts p = xds_fixture();
    std::vector<std::string> all;
    std::vector<Hkl> hs;
    for (const XdsLine& r : p.records) {
        all.push_back(r.text);
        hs.push_back(r.h);
    }
    dir.put("XDS_ASCII.HKL", join(p.header, all, p.tail, "\n"));
    merged_mtz(p).write_to_file((dir.path() / "merged.mtz").string());
    unmerged_mtz(p).write_to_file((dir.path() / "unmerged.mtz").string());
    dir.put("same.hkl", shelx_of(hs));
    const std::string cif =
        "data_x\n_cell_length_a 7.773\n_shelx_hkl_file\n;\n" + shelx_of(hs) + "   0   0   0    0.00    0.00\n;\n";
    dir.put("in.cif", cif);
    // The same with CR line ends, and with its first record on the field's opening line.
    dir.put("cr.cif", with_line_ends(cif, "\r"));
    std::string open_line = cif;
    open_line.erase(open_line.find(";\n") + 1, 1);
    dir.put("open_line.cif", open_line);
    const CliResult plain = complete("same.hkl", {"--sg", "P21", "--format", "json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GT(testing_support::parse_json(plain.out)["observed"].number, 40);
    for (const char* input : {"XDS_ASCII.HKL", "merged.mtz", "unmerged.mtz", "in.cif", "cr.cif", "open_line.cif"}) {
        SCOPED_TRACE(input);
        const CliResult r = complete(input, {"--sg", "P21", "--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
    }
    // Without --sg an MTZ's own space group (here P 1 21 1) counts, and is said.
    for (const char* input : {"merged.mtz", "unmerged.mtz"}) {
        SCOPED_TRACE(std::string(input) + " without --sg");
        const CliResult r = complete(input, {"--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        EXPECT_NE(r.err.find("space group P 1 21 1 from"), std::string::npos) << r.err;
    }
    // A damaged file is refused with its reason.
    dir.put("bad.HKL", p.header);
    const CliResult bad = complete("bad.HKL", {"--sg", "P21"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.HKL:"), std::string::npos) << bad.err;
}

// --missing: with every orbit a single reflection (P1, Friedel mates apart) each line
// can be checked against restrict itself: "unobserved" lines are reflections it
// keeps that the file lacks, "inaccessible" ones every reflection of the sphere it
// drops, those the file holds among them.
TEST_F(CompleteWithFormats, MissingListsTheUnobservedAndTheInaccessible) {
    const XdsParts p = xds_fixture();
    std::vector<std::string> all;
    std::set<Hkl> measured;
    for (const XdsLine& r : p.records) {
        all.push_back(r.text);
        measured.insert(r.h);
    }
    dir.put("XDS_ASCII.HKL", join(p.header, all, p.tail, "\n"));
    const CliResult r =
        complete("XDS_ASCII.HKL", {"--sg", "P1", "--friedel", "separate", "--format", "json", "--missing", "m.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const testing_support::Json j = testing_support::parse_json(r.out);
    const std::string table = dir.get("m.tsv");
    const std::string header = "h\tk\tl\td\tclass\r\n";
    ASSERT_EQ(table.substr(0, header.size()), header);
    std::istringstream in(table.substr(header.size()));
    std::string line;
    std::vector<Hkl> unobserved, inaccessible;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        Hkl h{};
        double d = 0;
        char cls[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%d\t%d\t%lf\t%15s", &h[0], &h[1], &h[2], &d, cls), 5) << line;
        if (std::string(cls) == "unobserved") {
            EXPECT_EQ(measured.count(h), 0u) << line;
        }
        EXPECT_GE(d, j["d_min"].number * (1 - 1e-6));
        (std::string(cls) == "unobserved" ? unobserved : inaccessible).push_back(h);
        ASSERT_TRUE(std::string(cls) == "unobserved" || std::string(cls) == "inaccessible") << line;
    }
    EXPECT_EQ(static_cast<double>(unobserved.size()), j["accessible"].number - j["observed_accessible"].number);
    EXPECT_EQ(static_cast<double>(inaccessible.size()), j["sphere"].number - j["accessible"].number);
    EXPECT_GT(j["observed_outside"].number, 0.0) << "the fixture should hold inaccessible reflections";
    EXPECT_TRUE(
        std::any_of(inaccessible.begin(), inaccessible.end(), [&](const Hkl& h) { return measured.count(h) > 0; }));
    ASSERT_FALSE(unobserved.empty());
    ASSERT_FALSE(inaccessible.empty());
    axis = {"--uvw", "1", "1", "0"};
    EXPECT_EQ(shelx_kept(unobserved, kSucrose), unobserved);
    EXPECT_TRUE(shelx_kept(inaccessible, kSucrose).empty());
}

}  // namespace
}  // namespace zen
