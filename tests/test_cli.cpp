// The batch command as a user runs it: arguments, files, output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;

using Result = zen::testing_support::CliResult;

using zen::testing_support::slurp;

class Cli : public testing::Test {
protected:
    // Runs zenvoral-cli with `args` in the test's folder; stdout and stderr go to files.
    Result run(const std::vector<std::string>& args) { return zen::testing_support::run_program(ZEN_CLI, dir_, args); }
    void put(const char* name, const std::string& bytes) { tmp_.put(name, bytes); }
    std::string get(const char* name) { return tmp_.get(name); }
    zen::testing_support::TempDir tmp_{"zen_cli_"};
    const fs::path& dir_ = tmp_.path();
};

TEST_F(Cli, GenerateWithDefaults) {
    const Result r = run({"generate", "out.hkl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT\n");
    const std::string file = get("out.hkl");
    EXPECT_EQ(file.substr(0, 30), "  -9  -1   0 0.00000 0.00000\r\n");
    std::size_t lines = 0;
    for (std::size_t p = 0; (p = file.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    EXPECT_EQ(lines, 596u);
    EXPECT_EQ(file.size(), 596u * 30);

    // Any name without ".hkl" is an F list.
    const Result f = run({"generate", "out.abs"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(get("out.abs").substr(0, 42), " -9 -1  0 0.0000000 1.000   0.00000    0\r\n");
}

TEST_F(Cli, RestrictFollowsTheNamesAndTheTypeOptions) {
    put("in.hkl", "   1   0   0   16.00    2.00  7\r\n   0   0   1   10.00    1.00\r\n   0   0   0\r\n");
    Result r = run({"restrict", "in.hkl", "out.hkl", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:     3 REFLECTIONS INPUT    1 OUTPUT\n");
    EXPECT_EQ(get("out.hkl"), "   1   0   0 16.0000 2.00000  7\r\n");

    r = run({"restrict", "in.hkl", "out.abs"});
    EXPECT_EQ(get("out.abs"), "  1  0  0 4.0000000 0.250   0.00000    0  7\r\n");

    // --in-type overrides the name: read as an F list, "   1   0   0" is h=1 k=0 l=0.
    put("list.txt", "  1  0  0      4.00  0.50\r\n");
    r = run({"restrict", "list.txt", "o.hkl", "--in-type", "abs", "--out-type", "hkl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("o.hkl"), "   1   0   0 16.0000 4.00000\r\n");
}

TEST_F(Cli, ParametersAreReadAsTheDialogReadsThem) {
    // The same set through the options, spelled differently but the same single-precision numbers.
    const Result a = run({"generate", "a.hkl", "--cell", "5", "5", "5", "90", "90", "90", "--wave", "7093E-4",
                          "--psimax", "40.", "--uvw", "0", "0", "1"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT\n");
    // A reciprocal axis and negative components.
    const Result b = run({"generate", "b.hkl", "--hkl", "0", "0", "-1"});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(get("b.hkl"), get("a.hkl")) << "in a cubic cell (001) and [001] and their reverses coincide";
}

TEST_F(Cli, SettingsFileAndOverrides) {
    put("zenvoral.dat",
        "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n   0.70930  40.00000\r\n"
        "    0   0.00000   0.00000   1.00000\r\n    1    1\r\n");
    Result r = run({"generate", "s.hkl", "--settings", "zenvoral.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT\n");
    r = run({"generate", "s.hkl", "--settings", "zenvoral.dat", "--psimax", "0"});
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:     0 REFLECTIONS INPUT    0 OUTPUT\n");
    EXPECT_EQ(get("zenvoral.dat").substr(0, 13), "   5.00000   ") << "the settings file is never written";

    put("short.dat", "5 5 5 90 90 90\r\n0.7093 40\r\n");
    r = run({"generate", "s.hkl", "--settings", "short.dat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("settings"), std::string::npos) << r.err;
    put("bad.dat", "5 5 x 90 90 90\r\n");
    EXPECT_EQ(run({"generate", "s.hkl", "--settings", "bad.dat"}).status, 2);

    r = run({"generate", "zenvoral.dat", "--settings", "zenvoral.dat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(get("zenvoral.dat").substr(0, 13), "   5.00000   ");
}

// A settings "file" that never ends a line is refused as unreadable instead of
// growing memory until the program aborts.
TEST_F(Cli, EndlessSettingsFileIsRefused) {
    const Result r = run({"generate", "s.hkl", "--settings", "/dev/zero"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("settings file /dev/zero: cannot read the cell"), std::string::npos) << r.err;
}

// The cell (and wavelength) of a structure's own files, as --cell and --wave would
// give them; explicit options still win, and a file without a cell is bad usage.
TEST_F(Cli, CellFromAShelxFileOrACif) {
    const fs::path fixtures(ZEN_FIXTURES);
    const Result typed = run({"generate", "typed.hkl", "--cell", "7.7727", "8.7216", "10.8637", "90", "102.983",
                              "90", "--wave", "0.71073", "--quiet"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    Result r = run({"generate", "cif.hkl", "--cell-from", (fixtures / "sucrose.cif").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, typed.out);
    EXPECT_EQ(get("cif.hkl"), get("typed.hkl"));
    EXPECT_NE(r.err.find("cell and wavelength taken from"), std::string::npos) << r.err;

    const Result ins_typed = run({"generate", "t.hkl", "--cell", "14.2642", "12.1427", "19.6653", "90", "99.335",
                                  "90", "--wave", "1.5", "--quiet"});
    r = run({"generate", "ins.hkl", "--cell-from", (fixtures / "05srv085.ins").string(), "--wave", "1.5",
             "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("ins.hkl"), get("t.hkl")) << "--wave overrides the file's wavelength";

    put("nocell.res", "TITL x\r\nEND\r\n");
    put("broken.cif", "data_x\n_cell_length_a 'open\n");
    for (const char* bad : {"nocell.res", "broken.cif", "missing.ins", "in.hkl"}) {
        SCOPED_TRACE(bad);
        r = run({"generate", "o.hkl", "--cell-from", bad});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(std::string("zenvoral-cli: no cell taken from ") + bad + ": ", 0), 0u) << r.err;
    }
}

TEST_F(Cli, BadUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"restrict", "only-one.hkl"},
        {"generate", "o.hkl", "--wave", "abc"},
        {"generate", "o.hkl", "--wave", ","},
        {"generate", "o.hkl", "--wave", ""},
        {"generate", "o.hkl", "--wave", "0.709300000000000000001"},
        {"generate", "o.hkl", "--cell", "5", "5", "5", "90", "90"},
        {"generate", "o.hkl", "--uvw", "1", "0", "0", "--hkl", "1", "0", "0"},
        {"generate", "o.hkl", "--out-type", "xyz"},
        {"restrict", "missing.hkl", "o.hkl"},
        {"generate", "no/such/folder/o.hkl"},
        {"generate", "o.hkl", "--wave", "0"},
        {"generate", "o.hkl", "--wave", "-0.7"},
        {"generate", "o.hkl", "--cell", "1000", "5", "5", "90", "90", "90", "--psimax", "89", "--wave", "0.1"},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        EXPECT_FALSE(r.err.empty()) << testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(dir_ / "o.hkl")) << "nothing is created when the parameters are refused";
}

TEST_F(Cli, HelpDocumentsTheCommand) {
    const Result r = run({"--help-all"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"restrict", "generate", "--cell", "--wave", "--psimax", "--uvw", "--hkl", "--in-type",
                             "--out-type", "--settings", "--quiet", "Example", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(Cli, NeverWritesOverItsInput) {
    const std::string input = "   1   0   0   16.00    2.00\r\n";
    put("in.hkl", input);
    fs::create_hard_link(dir_ / "in.hkl", dir_ / "link.hkl");
    fs::create_symlink(dir_ / "in.hkl", dir_ / "sym.hkl");
    for (const char* out : {"in.hkl", "./in.hkl", "link.hkl", "sym.hkl"}) {
        const Result r = run({"restrict", "in.hkl", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_EQ(get("in.hkl"), input) << out;
    }
}

TEST_F(Cli, SingularCellStopsWithThree) {
    const Result r = run({"generate", "o.hkl", "--cell", "0.05", "0.05", "0.05", "90", "90", "90"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "   Determinant of Metric tensor =     0.0000\n   Program halted\n");
    EXPECT_FALSE(fs::exists(dir_ / "o.hkl"));
    EXPECT_EQ(run({"generate", "o.hkl", "--cell", "0.07", "0.07", "0.07", "90", "90", "90"}).status, 0);
}

TEST_F(Cli, ReadAndWriteErrorsExitWithOne) {
    std::string input;
    for (int i = 0; i < 5; ++i) input += "   1   0   0   16.00    2.00\r\n";
    put("bad.hkl", input + "   1   0   0   1x.00    2.00\r\n");
    Result r = run({"restrict", "bad.hkl", "out.hkl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "  ERROR READING FILE AFTER LINE     5\n");
    EXPECT_EQ(get("out.hkl").size(), 5u * 30) << "the records before the bad line are kept";

    put("good.hkl", input);
    r = run({"restrict", "good.hkl", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "  ERROR WRITING OUTPUT FILE AFTER LINE     1\n");
}

TEST_F(Cli, LargeCountsAlsoGoToStandardError) {
    std::string input;
    for (int i = 0; i < 100001; ++i) input += "   1   0   0   16.00    2.00\r\n";
    put("big.hkl", input);
    const Result r = run({"restrict", "big.hkl", "out.hkl", "--psimax", "90"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:  100001 REFLECTIONS INPUT 100001 OUTPUT\n");
    EXPECT_NE(r.err.find("100001 reflections input, 100001 output"), std::string::npos) << r.err;
}

}  // namespace
