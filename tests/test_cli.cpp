// The batch command as a user runs it: arguments, files, output and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "beam_simulator.hpp"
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
    // An option overrides the file's value, and the override is checked like any value.
    r = run({"generate", "s.hkl", "--settings", "zenvoral.dat", "--psimax", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--psimax"), std::string::npos) << r.err;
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
    const Result typed = run({"generate", "typed.hkl", "--cell", "7.7727", "8.7216", "10.8637", "90", "102.983", "90",
                              "--wave", "0.71073", "--quiet"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    Result r = run({"generate", "cif.hkl", "--cell-from", (fixtures / "sucrose.cif").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, typed.out);
    EXPECT_EQ(get("cif.hkl"), get("typed.hkl"));
    EXPECT_NE(r.err.find("cell and wavelength taken from"), std::string::npos) << r.err;

    const Result ins_typed = run({"generate", "t.hkl", "--cell", "14.2642", "12.1427", "19.6653", "90", "99.335", "90",
                                  "--wave", "1.5", "--quiet"});
    r = run({"generate", "ins.hkl", "--cell-from", (fixtures / "05srv085.ins").string(), "--wave", "1.5", "--quiet"});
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
    // Not a file to read a cell from: said, at once and in bounded memory.
    fs::create_directory(dir_ / "cells.cif");
    fs::create_symlink("/dev/zero", dir_ / "zero.ins");
    const std::pair<const char*, const char*> not_files[] = {
        {"cells.cif", "zenvoral-cli: no cell taken from cells.cif: is a directory\n"},
        {"zero.ins", "zenvoral-cli: no cell taken from zero.ins: is not a regular file\n"},
    };
    for (const auto& [name, message] : not_files) {
        r = run({"generate", "o.hkl", "--cell-from", name});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(fs::exists(dir_ / "o.hkl"));
    }
}

// A cell or wavelength that nothing gave (no option, settings file, cell file, nor
// the input file's own header) is the program's default, and every command says so
// on standard error, once and also with --quiet; when anything gave it, nothing is said.
TEST_F(Cli, DefaultCellOrWavelengthIsSaid) {
    const std::string both =
        "zenvoral-cli: the cell and the wavelength are the defaults 5 5 5 90 90 90 and 0.7093 A (give --cell and "
        "--wave, or --cell-from)\n";
    const std::string wave = "zenvoral-cli: the wavelength is the default 0.7093 A (give --wave or --cell-from)\n";
    const std::string cell = "zenvoral-cli: the cell is the default 5 5 5 90 90 90 (give --cell or --cell-from)\n";
    const std::string no_wave_file =
        "zenvoral-cli: the wavelength is the default 0.7093 A (nowave.cif gives none; give --wave)\n";
    const fs::path fixtures(ZEN_FIXTURES);
    // Records with direction cosines of the sucrose cell at its wavelength.
    zen::testing_support::SimSetup sim;
    sim.cell = {7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0};
    sim.dmin = 1.5;
    std::string records;
    for (const auto& rec : zen::testing_support::simulate(sim)) records += rec.line + "\n";
    put("beams.hkl", records);
    put("zenvoral.dat",
        "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n   0.70930  40.00000\r\n"
        "    0   0.00000   0.00000   1.00000\r\n    1    1\r\n");
    put("nowave.cif",
        "data_x\n_cell_length_a 7.7727\n_cell_length_b 8.7216\n_cell_length_c 10.8637\n_cell_angle_alpha 90\n"
        "_cell_angle_beta 102.983\n_cell_angle_gamma 90\n");
    const std::vector<std::string> c{"--cell", "7.7727", "8.7216", "10.8637", "90", "102.983", "90"};
    const std::vector<std::string> w{"--wave", "0.71073"};
    const std::vector<std::string> anvils{"--anvil-source", "1.6", "--anvil-detector", "1.6"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::vector<std::string>>& more) {
        for (const auto& m : more) a.insert(a.end(), m.begin(), m.end());
        return a;
    };
    const std::string xds = (fixtures / "sucrose_excerpt_xds_ascii.hkl").string();
    const std::string structure = (fixtures / "refln_loop_structure.cif").string();
    const std::string database = (fixtures / "refln_loop_symops.cif").string();
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the one line about the defaults, or nothing
        int status = 0;
    };
    const std::vector<Case> cases{
        {{"generate", "o.hkl"}, both},
        {{"generate", "o.hkl", "--quiet"}, both},
        {with({"generate", "o.hkl"}, {c}), wave},
        {with({"generate", "o.hkl"}, {w}), cell},
        {with({"generate", "o.hkl"}, {c, w}), ""},
        {{"generate", "o.hkl", "--settings", "zenvoral.dat"}, ""},
        {{"generate", "o.hkl", "--cell-from", (fixtures / "sucrose.cif").string()}, ""},
        {{"generate", "o.hkl", "--cell-from", "nowave.cif"}, no_wave_file},
        {with({"restrict", "beams.hkl", "o.hkl", "--quiet"}, {c}), wave},
        {with({"restrict", "--beams", "beams.hkl", "o.hkl"}, {c, w}), ""},
        {{"restrict", xds, "o.HKL", "--quiet"}, ""},
        {{"restrict", (fixtures / "checksum_next_line.cif").string(), "o.cif", "--quiet"}, ""},
        {{"restrict", database, "o.cif", "--quiet"}, wave},
        {{"restrict", database, "o.cif", "--quiet", "--cell-from", structure}, ""},
        {with({"complete", "beams.hkl"}, {c}), wave},
        {{"complete", database}, wave},
        {{"complete", database, "--cell-from", structure}, ""},
        {with({"complete"}, {w}), cell},
        // The measured beams do not fit the default wavelength: the line says why.
        {with({"axis", "beams.hkl"}, {c}), wave, 2},
        {with({"axis", "beams.hkl"}, {c, w}), ""},
        {with({"correct", "beams.hkl", "o.hkl", "--quiet"}, {c, anvils}), wave, 2},
        {with({"correct", "beams.hkl", "o.hkl", "--quiet"}, {c, w, anvils}), ""},
    };
    for (const Case& k : cases) {
        std::string name;
        for (const std::string& a : k.args) name += a + " ";
        SCOPED_TRACE(name);
        const Result r = run(k.args);
        EXPECT_EQ(r.status, k.status) << r.err;
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = r.err.find(" the default", at)) != std::string::npos; ++at) ++lines;
        if (k.said.empty()) {
            EXPECT_EQ(lines, 0u) << r.err;
        } else {
            EXPECT_EQ(lines, 1u) << r.err;
            EXPECT_NE(r.err.find(k.said), std::string::npos) << r.err;
        }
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

TEST_F(Cli, VersionIsTheProjectVersion) {
    const Result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("zenvoral-cli ") + ZEN_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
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
    // The input as the command has it open (its first descriptor after the standard
    // three), reached through that descriptor: the identity is compared once both
    // are open, not on the names beforehand.
    for (const char* out : {"/proc/self/fd/3", "/dev/fd/3"}) {
        const Result r = run({"restrict", "in.hkl", out});
        EXPECT_EQ(r.status, 2) << out;
        EXPECT_NE(r.err.find("is the same file as INPUT"), std::string::npos) << r.err;
        EXPECT_EQ(get("in.hkl"), input) << out;
    }
}

// Values that give no meaningful run are refused before any file is touched, with
// the option named. A value followed by more text is refused, not cut to its first.
TEST_F(Cli, ParametersThatMeanNoRunExitWithTwoNamingTheOption) {
    put("in.hkl", "   1   0   0   16.00    2.00\r\n");
    const struct {
        std::vector<std::string> args;
        const char* option;
    } cases[] = {
        {{"--psimax", "nan"}, "--psimax"},
        {{"--psimax", "-0"}, "--psimax"},
        {{"--psimax", "-"}, "--psimax"},
        {{"--psimax", "."}, "--psimax"},
        {{"--psimax", "5 6"}, "--psimax"},
        {{"--psimax", "180.5"}, "--psimax"},
        {{"--wave", "nan"}, "--wave"},
        {{"--wave", "0,71073"}, "--wave"},
        {{"--wave", "-0.7"}, "--wave"},
        {{"--cell", "nan", "5", "5", "90", "90", "90"}, "a"},
        {{"--cell", "1e20", "5", "5", "90", "90", "90"}, "--cell"},
        {{"--cell", "5", "-5", "5", "90", "90", "90"}, "--cell"},
        {{"--cell", "5", "5", "5", "0", "90", "90"}, "--cell"},
        {{"--cell", "5", "5", "5", "90", "90", "180"}, "--cell"},
        {{"--cell", "5", "5", "5", "60", "60", "120"}, "--cell"},
        {{"--cell", "5", "5", "5", "90", "30", "130"}, "--cell"},
        {{"--uvw", "0", "0", "0"}, "--uvw"},
        {{"--hkl", "0", "0", "0"}, "--hkl"},
        {{"--uvw", "1e38", "1e38", "1e38"}, "--uvw"},
    };
    for (const auto& c : cases) {
        for (const bool generate : {true, false}) {
            std::vector<std::string> args = generate ? std::vector<std::string>{"generate", "o.hkl"}
                                                     : std::vector<std::string>{"restrict", "in.hkl", "o.hkl"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r = run(args);
            EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.out;
            EXPECT_NE(r.err.find(c.option), std::string::npos) << testing::PrintToString(args) << r.err;
            EXPECT_FALSE(fs::exists(dir_ / "o.hkl")) << testing::PrintToString(args);
        }
    }
    // A value from the settings file is checked alike, and said to come from there.
    put("nan.dat", "5 5 5 90 90 90\r\n0.7093 0\r\n0 0 0 1\r\n1 1\r\n");
    const Result r = run({"generate", "o.hkl", "--settings", "nan.dat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--psimax"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nan.dat"), std::string::npos) << r.err;
}

// Accessible records too large for their columns are counted and left out: the run
// completed, but the file is not the whole accessible set.
TEST_F(Cli, RecordsTooLargeToWriteExitWithFour) {
    put("in.hkl", "   1   0   0   16.00    2.00\r\n   0   1   02000000.  100.00\r\n   1   1   0   10.00    1.00\r\n");
    Result r = run({"restrict", "in.hkl", "out.hkl", "--psimax", "90"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:     3 REFLECTIONS INPUT    2 OUTPUT    1 TOO LARGE TO WRITE\n");
    EXPECT_NE(r.err.find("1 accessible reflections were too large"), std::string::npos) << r.err;
    EXPECT_EQ(get("out.hkl"), "   1   0   0 16.0000 2.00000\r\n   1   1   0 10.0000 1.00000\r\n");
    put("in.hkl", "   1   0   0   16.00    2.00\r\n");
    EXPECT_EQ(run({"restrict", "in.hkl", "out.hkl", "--psimax", "90"}).status, 0);
}

// --scale-to-fit keeps a file's strongest reflections: every F^2 and sigma divided by
// the least power of ten that makes them fit, said on standard error, to a file and
// into a stream alike, plain and twin files alike; an uncertainty that does not fit
// is counted when it is replaced.
TEST_F(Cli, ScaleToFitKeepsTheStrongestAndReplacedSigmasAreCounted) {
    const std::string plain =
        "   1   0   0 2162500   23930\r\n   0   1   0   16.00    2.00\r\n   1   1   0   10.00 1000000\r\n";
    const std::string twin =
        "   1   0   0 2162500   23930  -2\r\n   1   0   0 2162500   23930   1\r\n"
        "   0   1   0   16.00    2.00  -2\r\n   0   1   0   16.00    2.00   1\r\n";
    struct Case {
        const char* what;
        std::string in;
        std::string scaled;  // the file --scale-to-fit writes
    };
    const std::vector<Case> cases{
        {"plain", plain,
         "   1   0   0 216250. 2393.00\r\n   0   1   0 1.60000 0.20000\r\n   1   1   0 1.00000 100000.\r\n"},
        {"twin", twin,
         "   1   0   0 216250. 2393.00  -2\r\n   1   0   0 216250. 2393.00   1\r\n"
         "   0   1   0 1.60000 0.20000  -2\r\n   0   1   0 1.60000 0.20000   1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("in.hkl", c.in);
        const Result left_out = run({"restrict", "in.hkl", "out.hkl", "--psimax", "90", "--quiet"});
        EXPECT_EQ(left_out.status, 4) << left_out.err;
        EXPECT_NE(left_out.err.find("--scale-to-fit divides every F^2 and sigma"), std::string::npos) << left_out.err;
        const Result scaled = run({"restrict", "in.hkl", "out.hkl", "--psimax", "90", "--quiet", "--scale-to-fit"});
        EXPECT_EQ(scaled.status, 0) << scaled.err;
        EXPECT_NE(scaled.err.find("every F^2 and its sigma divided by 1e1 "), std::string::npos) << scaled.err;
        EXPECT_EQ(get("out.hkl"), c.scaled);
        const Result streamed = run(
            {"restrict", "in.hkl", "/dev/stdout", "--out-type", "hkl", "--psimax", "90", "--quiet", "--scale-to-fit"});
        EXPECT_EQ(streamed.status, 0) << streamed.err;
        EXPECT_EQ(streamed.out, c.scaled);
    }
    // sigma(F^2) = 10^6 does not fit seven columns: written as 999999, and counted.
    put("in.hkl", plain);
    const Result r = run({"restrict", "in.hkl", "out.hkl", "--psimax", "90", "--quiet"});
    EXPECT_NE(r.err.find("1 written reflection had an uncertainty too large for its columns"), std::string::npos)
        << r.err;
    EXPECT_NE(get("out.hkl").find("   1   1   0 10.0000 999999.\r\n"), std::string::npos) << get("out.hkl");
    // A file whose values fit is written as without the option, into a stream too.
    put("in.hkl", "   0   1   0   16.00    2.00\r\n   1   1   0   10.00    1.00\r\n");
    const Result as_is = run({"restrict", "in.hkl", "/dev/stdout", "--out-type", "hkl", "--psimax", "90", "--quiet"});
    const Result fit =
        run({"restrict", "in.hkl", "/dev/stdout", "--out-type", "hkl", "--psimax", "90", "--quiet", "--scale-to-fit"});
    EXPECT_EQ(fit.status, 0) << fit.err;
    EXPECT_EQ(fit.out, as_is.out);
    EXPECT_EQ(fit.out, "   0   1   0 16.0000 2.00000\r\n   1   1   0 10.0000 1.00000\r\n");
    // The options that cannot take it.
    put("in.hkl", plain);
    EXPECT_EQ(run({"restrict", "in.hkl", "out.hkl", "--beams", "--scale-to-fit"}).status, 2);
}

// Standard output named as OUTPUT is written where it stands, without truncating
// it, and the status line goes to standard error, apart from the records.
TEST_F(Cli, StandardOutputAsOutputKeepsTheStatusLineApart) {
    put("in.hkl", "   1   0   0   16.00    2.00\r\n   0   1   0   10.00    1.00\r\n");
    const Result r = run({"restrict", "in.hkl", "/dev/stdout", "--psimax", "90", "--out-type", "hkl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   1   0   0 16.0000 2.00000\r\n   0   1   0 10.0000 1.00000\r\n");
    EXPECT_NE(r.err.find("PROGRAM COMPLETED:     2 REFLECTIONS INPUT    2 OUTPUT\n"), std::string::npos) << r.err;
}

// A pipe is opened write-only: the command waits for its reader, as Unix tools do,
// instead of writing into a buffer nobody reads.
TEST_F(Cli, PipeAsOutputWaitsForItsReader) {
    put("in.hkl", "   1   0   0   16.00    2.00\r\n");
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || ::chdir(dir_.c_str()) != 0) _exit(126);
        ::execl(ZEN_CLI, ZEN_CLI, "restrict", "in.hkl", "pipe", "--psimax", "90", "--out-type", "hkl",
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::usleep(300000);
    int wstatus = 0;
    const pid_t early = ::waitpid(pid, &wstatus, WNOHANG);
    EXPECT_EQ(early, 0) << "the command ended with no reader: its records reached nobody";
    if (early != 0) return;  // no writer is left for a reader to wait for
    std::ifstream reader(fifo, std::ios::binary);
    std::stringstream got;
    got << reader.rdbuf();
    ::waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_EQ(got.str(), "   1   0   0 16.0000 2.00000\r\n");
}

// Warnings for what the rules read differently from what a name or a file suggests.
TEST_F(Cli, WarnsAboutNameCaseAndLinesAfterTheEndMarker) {
    put("X.HKL", "   1   0   0   16.00    2.00\r\n");
    Result r = run({"restrict", "X.HKL", "out.abs", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("X.HKL is read in the F-list layout"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--in-type hkl"), std::string::npos) << r.err;
    r = run({"restrict", "X.HKL", "Y.Hkl", "--in-type", "hkl", "--quiet"});
    EXPECT_EQ(r.err.find("X.HKL"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Y.Hkl is written in the F-list layout"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--out-type hkl"), std::string::npos) << r.err;
    // Nothing but the defaults' line (these runs give no cell).
    const std::string defaults =
        "zenvoral-cli: the cell and the wavelength are the defaults 5 5 5 90 90 90 and 0.7093 A (give --cell and "
        "--wave, or --cell-from)\n";
    r = run({"restrict", "X.HKL", "out.abs", "--in-type", "abs", "--quiet"});
    EXPECT_EQ(r.err, defaults);

    put("in.hkl", "   1   0   0   16.00    2.00\r\n\r\n   0   0   1   10.00    1.00\r\n   0   0   2   10.00    1.00");
    r = run({"restrict", "in.hkl", "out.hkl", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "PROGRAM COMPLETED:     2 REFLECTIONS INPUT    1 OUTPUT\n");
    EXPECT_NE(r.err.find("2 lines after the end marker on line 2"), std::string::npos) << r.err;
    put("in.hkl", "   1   0   0   16.00    2.00\r\n   0   0   0\r\n");
    EXPECT_EQ(run({"restrict", "in.hkl", "out.hkl", "--quiet"}).err, defaults);
}

// A cell inside the size limit can still ask for more than a disk holds: the set
// is estimated first and refused with the estimate.
TEST_F(Cli, GeneratedSetThatWouldNotFitItsDiskIsRefused) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
    const double free_bytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
    // About 9e9 accessible reflections of 30 bytes, 2.8e11 bytes.
    if (free_bytes > 2.5e11) GTEST_SKIP() << "this file system has room for the whole set";
    const Result r = run({"generate", "big.hkl", "--cell", "550", "550", "550", "90", "90", "90", "--psimax", "89",
                          "--wave", "0.7", "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("MB free"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "big.hkl"));
}

TEST_F(Cli, SingularCellStopsWithThree) {
    const Result r = run({"generate", "o.hkl", "--cell", "0.05", "0.05", "0.05", "90", "90", "90"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "zenvoral-cli: the wavelength is the default 0.7093 A (give --wave or --cell-from)\n"
              "   Determinant of Metric tensor =     0.0000\n   Program halted\n");
    EXPECT_FALSE(fs::exists(dir_ / "o.hkl"));
    EXPECT_EQ(run({"generate", "o.hkl", "--cell", "0.07", "0.07", "0.07", "90", "90", "90"}).status, 0);
}

TEST_F(Cli, ReadAndWriteErrorsExitWithOne) {
    std::string input;
    for (int i = 0; i < 5; ++i) input += "   1   0   0   16.00    2.00\r\n";
    put("bad.hkl", input + "   1   0   0   1x.00    2.00\r\n");
    put("out.hkl", "from an earlier run\r\n");
    Result r = run({"restrict", "bad.hkl", "out.hkl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "  ERROR READING FILE AFTER LINE     5\n");
    EXPECT_EQ(get("out.hkl"), "from an earlier run\r\n") << "a failed run leaves an earlier file as it was";
    r = run({"restrict", "bad.hkl", "new.hkl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "new.hkl")) << "a failed run makes no file that looks finished";
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".zenvoral-"), std::string::npos) << entry.path();

    put("good.hkl", input);
    r = run({"restrict", "good.hkl", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "  ERROR WRITING OUTPUT FILE AFTER LINE     1\n");
}

// No output replaces a file the command reads: the cell file neither.
TEST_F(Cli, OutputThatIsTheCellFileIsRefused) {
    const std::string ins = "TITL x\r\nCELL 0.71073 7.7727 8.7216 10.8637 90 102.983 90\r\nEND\r\n";
    const std::string cif =
        "data_x\n_cell_length_a 7.7727\n_cell_length_b 8.7216\n_cell_length_c 10.8637\n"
        "_cell_angle_alpha 90\n_cell_angle_beta 102.983\n_cell_angle_gamma 90\n";
    put("s.hkl", "   1   0   0   16.00    2.00\r\n");
    struct Case {
        std::vector<std::string> args;
        const char* file;
        const char* message;
    } cases[] = {
        {{"generate", "my.ins", "--cell-from", "my.ins"}, "my.ins", "OUTPUT my.ins is the cell file"},
        {{"restrict", "s.hkl", "s.cif", "--cell-from", "s.cif"}, "s.cif", "OUTPUT s.cif is the cell file"},
        {{"restrict", "s.hkl", "link.cif", "--cell-from", "s.cif"}, "s.cif", "OUTPUT link.cif is the cell file"},
        {{"map", "--cell-from", "s.cif", "--tsv", "s.cif", "--step", "30"}, "s.cif", "s.cif is the cell file"},
    };
    fs::create_symlink("s.cif", dir_ / "link.cif");
    for (const Case& c : cases) {
        put("my.ins", ins);
        put("s.cif", cif);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(get(c.file), std::string(c.file) == "my.ins" ? ins : cif) << c.message;
    }
}

// The final rename can still fail (another user's file in a sticky folder): that is a
// failed write, said as one, and the earlier file stays.
TEST_F(Cli, OutputThatCannotBePutInPlaceIsAFailedWrite) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to make a sticky folder with another user's file, and setpriv";
    fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
    put("out.hkl", "earlier\r\n");
    fs::permissions(dir_ / "out.hkl", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    const Result r = zen::testing_support::run_program(
        "/usr/bin/setpriv", dir_, {"--reuid=65534", "--regid=65534", "--clear-groups", ZEN_CLI, "generate", "out.hkl"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "  ERROR WRITING OUTPUT FILE AFTER LINE  3118\n");
    EXPECT_NE(r.err.find("cannot put out.hkl in place"), std::string::npos) << r.err;
    EXPECT_EQ(get("out.hkl"), "earlier\r\n");
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".zenvoral-"), std::string::npos) << e.path();
}

// SIGINT, SIGTERM and SIGHUP remove the temporary file and end with 128 + the signal.
TEST_F(Cli, SignalRemovesTheTemporaryFile) {
    put("out.hkl", "earlier\r\n");
    const auto temporaries = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            n += e.path().filename().string().rfind(".out.hkl.zenvoral-", 0) == 0 ? 1 : 0;
        return n;
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout) || ::chdir(dir_.c_str()) != 0) _exit(126);
            ::execl(ZEN_CLI, ZEN_CLI, "generate", "out.hkl", "--cell", "100", "100", "100", "90", "90", "90",
                    "--psimax", "60", "--quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Wait for the temporary to appear (the run takes several seconds).
        for (int i = 0; i < 500 && temporaries() == 0; ++i) ::usleep(10000);
        EXPECT_EQ(temporaries(), 1);
        ::kill(pid, sig);
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(wstatus), 128 + sig);
        EXPECT_EQ(temporaries(), 0) << "signal " << sig;
        EXPECT_EQ(get("out.hkl"), "earlier\r\n");
    }
}

// A run that fails part way wrote nothing: standard error does not claim the counts
// of a whole set.
TEST_F(Cli, FailedGenerateClaimsNoCounts) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        // Takes some megabytes, then goes away: the command meets a broken pipe.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        std::size_t total = 0;
        while (fd >= 0 && total < 4000000) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    const Result r =
        run({"generate", "pipe", "--cell", "30", "30", "30", "90", "90", "90", "--psimax", "90", "--quiet"});
    reader.join();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("  ERROR WRITING OUTPUT FILE AFTER LINE ", 0), 0u) << r.out;
    EXPECT_EQ(r.err.find("reflections input,"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the run did not complete; pipe was not written"), std::string::npos) << r.err;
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
