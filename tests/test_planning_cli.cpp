// The planning commands as a user runs them: tables, JSON, pictures, and refusals
// that leave no file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.hpp"
#include "support.hpp"

#ifdef ZEN_PICTURE_MODULE
#include <dlfcn.h>

#include "planning/draw/picture_module.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using zen::testing_support::CliResult;
using zen::testing_support::command_output;
using zen::testing_support::Json;
using zen::testing_support::parse_json;

const std::vector<std::string> kWorked = {"--cell",  "7.7727", "8.7216", "10.8637", "90",
                                          "102.983", "90",     "--wave", "0.71073", "--psimax",
                                          "35",      "--sg",   "P21/c",  "--stol",  "0.6"};

class PlanningCli : public testing::Test {
protected:
    CliResult run(std::vector<std::string> args, bool worked = true) {
        if (worked) args.insert(args.end(), kWorked.begin(), kWorked.end());
        return zen::testing_support::run_program(ZEN_CLI, tmp_.path(), args);
    }
    // The files in the folder, apart from the captured output.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp_.path())) {
            const std::string n = e.path().filename().string();
            if (n != ".stdout" && n != ".stderr") out.push_back(n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    zen::testing_support::TempDir tmp_{"zen_plan_cli_"};
};

TEST_F(PlanningCli, CompleteWorkedCase) {
    const CliResult t = run({"complete", "--uvw", "0", "1", "0"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("  7.574   0.833      1297         383       29.53\n"), std::string::npos) << t.out;
    const CliResult j = run({"complete", "--uvw", "0", "1", "0", "--format", "json"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\"sphere\": 1297, \"accessible\": 383, \"completeness\": 29.5296"), std::string::npos)
        << j.out;
    const CliResult s = run({"complete", "--uvw", "0", "1", "0", "--format", "tsv", "--shells", "2"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out.substr(0, s.out.find('\n')), "row\td_max\td_min\tsphere\taccessible\tcompleteness");
    EXPECT_NE(s.out.find("\ntotal\t"), std::string::npos);
}

// The shared parameter options: the cell and wavelength from a SHELX file.
TEST_F(PlanningCli, CellFromAShelxFile) {
    tmp_.put("crystal.ins", "TITL worked case\r\nCELL 0.71073 7.7727 8.7216 10.8637 90 102.983 90\r\nEND\r\n");
    const CliResult r = run({"complete", "--cell-from", "crystal.ins", "--psimax", "35", "--sg", "P21/c", "--stol",
                             "0.6", "--uvw", "0", "1", "0", "--format", "json"},
                            false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"sphere\": 1297, \"accessible\": 383,"), std::string::npos) << r.out;
}

TEST_F(PlanningCli, CompleteWithAReflectionFile) {
    tmp_.put("data.hkl",
             "   1   0   0  100.00    1.00\r\n  -1   0   0  100.00    1.00\r\n   1   1   1   50.00    2.00\r\n"
             "   0   0   0    0.00    0.00\r\n   2   2   2   50.00    2.00\r\n");
    const CliResult r = run({"complete", "data.hkl", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"observed\": 2,"), std::string::npos) << r.out;
    tmp_.put("bad.hkl", "   1   0   0  100.00    1.00\r\n   1   x   0  100.00    1.00\r\n");
    const CliResult b = run({"complete", "bad.hkl"});
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("error reading bad.hkl at line 2"), std::string::npos) << b.err;
    const CliResult m = run({"complete", "missing.hkl"});
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("cannot open input file missing.hkl"), std::string::npos) << m.err;
}

// A twin file's other domains are other orientations of the lattice: only domain 1's
// records count as observed, and standard error says so. A plain file whose batch
// numbers include -1 is no twin file: all its records count.
TEST_F(PlanningCli, CompleteCountsATwinFilesDomainOneOnly) {
    const struct {
        const char* what;
        std::string text;
        const char* observed;
        bool twin;
    } cases[] = {
        {"twin file",
         "   1   0   0  100.00    1.00  -2\r\n   0   1   1  100.00    1.00   1\r\n"
         "   2   0   0  100.00    1.00  -2\r\n   2   1   1  100.00    1.00   1\r\n   3   1   1   50.00    2.00   2\r\n",
         "\"observed\": 2,", true},
        {"plain file with batch -1",
         "   1   0   0  100.00    1.00  -1\r\n   0   1   1  100.00    1.00   1\r\n"
         "   2   0   0  100.00    1.00  -1\r\n   2   1   1  100.00    1.00   1\r\n   3   1   1   50.00    2.00   1\r\n",
         "\"observed\": 5,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tmp_.put("data.hkl", c.text);
        const CliResult r = run({"complete", "data.hkl", "--format", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.observed), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("only its domain-1 records") != std::string::npos, c.twin) << r.err;
    }
}

TEST_F(PlanningCli, MapTableAndPictures) {
    const CliResult r = run({"map", "--step", "5", "--tsv", "map.tsv", "--out", "map.png", "--out", "map.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"map.png", "map.svg", "map.tsv"}));
    const CliResult s = run({"map", "--step", "5", "--out", "area.svg", "--projection", "equal-area"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(tmp_.get("area.svg").find("(equal-area)"), std::string::npos);
    const std::string png = tmp_.get("map.png");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const std::string svg = tmp_.get("map.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("P 1 21/c 1"), std::string::npos);  // the title names the group
    const std::string tsv = tmp_.get("map.tsv");
    EXPECT_EQ(tsv.substr(0, tsv.find('\n') + 1), "theta\tphi\tcompleteness\taccessible\r\n");
    for (const char* key : {"\r\n# max\t", "\r\n# min\t", "\r\n# mean\t", "\r\n# q1\t", "\r\n# median\t", "\r\n# q3\t"})
        EXPECT_NE(tsv.find(key), std::string::npos) << key;
    // The first point is the pole, c*.
    EXPECT_EQ(tsv.substr(tsv.find('\n') + 1, 4), "0\t0\t");
    // Every grid point of the whole sphere with --region sphere: 2 + 35 * 72 rows.
    const CliResult w = run({"map", "--step", "5", "--tsv", "all.tsv", "--region", "sphere"});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string all = tmp_.get("all.tsv");
    std::size_t rows = 0;
    for (std::size_t p = 0; (p = all.find("\r\n", p)) != std::string::npos; p += 2) ++rows;
    EXPECT_EQ(rows, 1u + 2u + 35u * 72u + 6u);
}

// The map's table and pictures are outputs like restrict's OUTPUT: a pipe or device
// is written as a stream and keeps its kind, a link is followed, never replaced, and
// the command's own standard output is written where it stands.
TEST_F(PlanningCli, MapOutputsAreStreamedToPipesAndDevices) {
    const fs::path fifo = tmp_.path() / "f.tsv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there before the command starts, and gives up once it has ended,
    // whether or not anything came through the pipe.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            const bool last = ended.load();
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (last) break;
            ::usleep(10000);
        }
    });
    const CliResult piped = run({"map", "--step", "15", "--tsv", "f.tsv"});
    ended = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(got.substr(0, got.find('\n') + 1), "theta\tphi\tcompleteness\taccessible\r\n");

    // Devices of the test's own where it may make them (as root, who could also
    // replace the system's), so that a fault cannot replace the machine's /dev/null.
    const auto device = [&](const char* name, const char* system, unsigned minor) {
        const fs::path own = tmp_.path() / name;
        return ::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? own.string() : std::string(system);
    };
    const std::string null_device = device("null", "/dev/null", 3);
    const CliResult null = run({"map", "--step", "15", "--tsv", null_device});
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(fs::is_character_file(null_device));

    // A full device: a failed write, status 1; the link and the device stay as they were.
    const std::string full_device = device("full", "/dev/full", 7);
    fs::create_symlink(full_device, tmp_.path() / "x.png");
    const CliResult full = run({"map", "--step", "15", "--out", "x.png"});
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_TRUE(fs::is_symlink(tmp_.path() / "x.png"));
    EXPECT_TRUE(fs::is_character_file(full_device));

    // Standard output named through a link: the table there, the summary on standard error.
    fs::create_symlink("/proc/self/fd/1", tmp_.path() / "so.tsv");
    const CliResult own = run({"map", "--step", "15", "--tsv", "so.tsv"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out.substr(0, own.out.find('\n') + 1), "theta\tphi\tcompleteness\taccessible\r\n");
    EXPECT_NE(own.err.find("directions, sphere"), std::string::npos) << own.err;
    EXPECT_TRUE(fs::is_symlink(tmp_.path() / "so.tsv"));
}

// Either every output of one command is replaced or none.
TEST_F(PlanningCli, SeveralOutputsAreReplacedTogether) {
    tmp_.put("t.tsv", "earlier table");
    tmp_.put("a.png", "earlier picture");
    const CliResult r = run({"map", "--step", "15", "--tsv", "t.tsv", "--out", "a.png", "--out", "nodir/b.svg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot create output file nodir/b.svg"), std::string::npos) << r.err;
    EXPECT_EQ(tmp_.get("t.tsv"), "earlier table");
    EXPECT_EQ(tmp_.get("a.png"), "earlier picture");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "t.tsv"}));
    const CliResult ok = run({"map", "--step", "15", "--tsv", "t.tsv", "--out", "a.png"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(tmp_.get("a.png").substr(1, 3), "PNG");
    EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "t.tsv"}));
}

// A read-only file of another user in a folder anyone may write is refused, as
// restrict refuses it: run as an unprivileged user when the tests run as root.
TEST_F(PlanningCli, ReadOnlyTableOfAnotherUserIsRefused) {
    fs::permissions(tmp_.path(), fs::perms::all);
    tmp_.put("ro.tsv", "kept");
    fs::permissions(tmp_.path() / "ro.tsv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> args = {"map", "--step", "30", "--tsv", "ro.tsv"};
    std::string prog = ZEN_CLI;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to drop privileges";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", ZEN_CLI});
        prog = "/usr/bin/setpriv";
    }
    const CliResult r = zen::testing_support::run_program(prog, tmp_.path(), args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("cannot create output file ro.tsv"), std::string::npos) << r.err;
    EXPECT_EQ(tmp_.get("ro.tsv"), "kept");
    struct stat sb {};
    ASSERT_EQ(::stat((tmp_.path() / "ro.tsv").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_uid, ::geteuid());
}

// Pictures are drawn offscreen whatever platform the environment names.
TEST_F(PlanningCli, PicturesDoNotDependOnTheUsersPlatform) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
    for (Saved& s : saved)
        if (const char* v = std::getenv(s.name)) s.value = v;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const CliResult r = run({"map", "--step", "15", "--tsv", "q.tsv", "--out", "q.png"});
    for (const Saved& s : saved) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tmp_.get("q.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(files(), (std::vector<std::string>{"q.png", "q.tsv"}));
}

// A refused value is named, ends the command with status 2, and leaves no file.
TEST_F(PlanningCli, BadValuesLeaveNothingBehind) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<std::string> cell = {"--cell", "7.7727", "8.7216",  "10.8637",  "90", "102.983",
                                           "90",     "--wave", "0.71073", "--psimax", "35"};
    const std::vector<Case> cases = {
        {{"--sg", "P2_1/q"}, "unknown space group \"P2_1/q\""},
        {{"--dmin", "0"}, "invalid value for --dmin: \"0\""},
        {{"--dmin", "0.3"}, "below what the wavelength allows"},
        {{"--stol", "-1"}, "invalid value for --stol"},
        // Rounded to 0 in single precision these meant the cell's own limit; 100 gave an empty sphere.
        {{"--dmin", "1e-50"}, "invalid value for --dmin: \"1e-50\""},
        {{"--stol", "1e50"}, "invalid value for --stol: \"1e50\""},
        {{"--dmin", "100"},
         "invalid value for --dmin: \"100\" (no reflection has d >= 100: the largest spacing "
         "this cell and space group allow is 10.585989)"},
        {{"--stol", "0.001"}, "invalid value for --stol: \"0.001\" (no reflection has d >= 500"},
        {{"--sg", "P 1 21 1 (a,b,c)"},
         "unknown space group \"P 1 21 1 (a,b,c)\" (no symbol of gemmi's table; as "
         "a Hall symbol: a plain 1 in a Hall symbol stands alone"},
        {{"--sg", "0"}, "unknown space group \"0\" (space group numbers run from 1 to 230)"},
        {{"--step", "0.1"}, "grid step must lie between 0.25 and 45 degrees"},
        {{"--step", "x"}, "invalid value for --step: \"x\""},
        // A group whose symmetry the monoclinic cell does not have gave numbers that
        // contradict each other; now it is refused before any work.
        {{"--sg", "Fd-3m"},
         "space group F d -3 m:1 does not fit the cell: the nearest cell with its symmetry "
         "has a = 9.2105 (this cell: 7.7727)"},
        {{"--sg", "P2/m", "--cell", "7.7727", "8.7216", "10.8637", "90.2", "102.983", "90"},
         "the nearest cell with its symmetry has alpha = 90 degrees (this cell: 90.2)"},
        // A sphere beyond the machine's memory is refused from its estimate, with the
        // d_min that fits, instead of growing until the kernel ends it.
        {{"--cell", "1000", "1000", "1000", "90", "90", "90"}, "the sphere would be too large: d_min"},
    };
    // The worked cell, unless the case gives its own.
    const auto with_cell = [&](std::vector<std::string> args, const std::vector<std::string>& own) {
        const bool has_cell = std::find(own.begin(), own.end(), "--cell") != own.end();
        args.insert(args.end(), cell.begin() + (has_cell ? 7 : 0), cell.end());
        return args;
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = with_cell({"map", "--tsv", "m.tsv", "--out", "m.png"}, c.args);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run(args, false);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(files().empty()) << c.message;
    }
    // The check of the group's metric can be waived on purpose (a pseudo-symmetric
    // setting); within 0.1 % on edges and 0.1 degrees on angles a cell fits.
    for (const std::vector<std::string>& fits :
         {std::vector<std::string>{"--sg", "Fd-3m", "--no-metric-check"},
          std::vector<std::string>{"--sg", "P4/mmm", "--cell", "8", "8.007", "10", "90", "90.09", "90"}}) {
        std::vector<std::string> args = with_cell({"complete"}, fits);
        args.insert(args.end(), fits.begin(), fits.end());
        const CliResult r = run(args, false);
        EXPECT_EQ(r.status, 0) << fits[1] << ": " << r.err;
    }
    const CliResult narrow =
        run({"map", "--tsv", "m.tsv", "--cell", "7", "8", "10", "90", "100", "90", "--psimax", "0.001"}, false);
    EXPECT_EQ(narrow.status, 2);
    EXPECT_NE(narrow.err.find("the cell's own limit lambda / (2 sin Psi max) leaves no reflection"), std::string::npos)
        << narrow.err;
    EXPECT_TRUE(files().empty());
    const CliResult angle = run({"map", "--tsv", "m.tsv", "--cell", "7", "8", "10", "90", "180", "90"}, false);
    EXPECT_EQ(angle.status, 2);
    EXPECT_NE(angle.err.find("cell angle beta must lie between 0 and 180 degrees"), std::string::npos) << angle.err;
    const CliResult twice = run({"map", "--out", "m.png", "--out", "./m.png"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("named twice"), std::string::npos) << twice.err;
    const CliResult jpg = run({"map", "--out", "m.jpg"});
    EXPECT_EQ(jpg.status, 2);
    EXPECT_NE(jpg.err.find("must end in .png or .svg"), std::string::npos) << jpg.err;
    const CliResult faces = run({"faces", "--max-index", "13"});
    EXPECT_EQ(faces.status, 2);
    EXPECT_NE(faces.err.find("--max-index"), std::string::npos) << faces.err;
    const CliResult axis = run({"combine", "--axis", "uvw:1,0"});
    EXPECT_EQ(axis.status, 2);
    EXPECT_NE(axis.err.find("invalid axis \"uvw:1,0\""), std::string::npos) << axis.err;
    // A cell that forms no lattice, and an axis of no usable length, are refused in
    // every command as restrict refuses them.
    for (const char* command : {"complete", "map", "faces", "combine"}) {
        const CliResult lattice = run({command, "--cell", "10", "10", "10", "60", "6", "90"}, false);
        EXPECT_EQ(lattice.status, 2) << command;
        EXPECT_NE(lattice.err.find("the three cell angles form no lattice"), std::string::npos) << lattice.err;
    }
    for (const char* length : {"1e30", "1e-30"}) {
        const CliResult far = run({"complete", "--uvw", length, length, length});
        EXPECT_EQ(far.status, 2) << length;
        EXPECT_NE(far.err.find("invalid value for --uvw"), std::string::npos) << far.err;
        EXPECT_NE(far.err.find("the axis has no usable length"), std::string::npos) << far.err;
    }
    const CliResult far_axis = run({"combine", "--axis", "hkl:1e30,1e30,1e30"});
    EXPECT_EQ(far_axis.status, 2);
    EXPECT_NE(far_axis.err.find("the axis has no usable length"), std::string::npos) << far_axis.err;
    // A singular cell: the restriction run's two lines and status 3.
    const CliResult sing = run({"complete", "--cell", "0.05", "0.05", "0.05", "90", "90", "90"}, false);
    EXPECT_EQ(sing.status, 3);
    EXPECT_NE(sing.err.find("Determinant of Metric tensor"), std::string::npos) << sing.err;
    EXPECT_TRUE(files().empty());
}

TEST_F(PlanningCli, FacesAndCombineJson) {
    const CliResult f = run({"faces", "--max-index", "2", "--top", "3", "--format", "json", "--tilt", "2"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.out.find("\"faces\": [{\"hkl\": ["), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("\"directions\": [{\"uvw\": ["), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("\"tilt_worst\": "), std::string::npos) << f.out;
    // A cone too narrow to weigh printed "tilt_mean": -nan with status 0.
    const CliResult n = run({"faces", "--format", "json", "--tilt", "1e-7"});
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(n.out, "");
    EXPECT_NE(n.err.find("zenvoral-cli: invalid value for --tilt: \"1e-7\" (must lie between 0.01 and 45 degrees)"),
              std::string::npos)
        << n.err;
    const CliResult c = run({"combine", "--axis", "uvw:0,1,0", "--axis", "hkl:1,0,0", "--format", "json"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("\"axes\": [{\"uvw\": [0, 1, 0]}, {\"hkl\": [1, 0, 0]}], \"sphere\": 1297, \"accessible\": "),
              std::string::npos)
        << c.out;
    const CliResult s = run({"combine", "--axis", "uvw:0,1,0", "--suggest", "--step", "10", "--format", "json"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("\"sphere\": 1297, \"accessible\": 383, "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(", \"suggest\": {\""), std::string::npos) << s.out;
}

// The suggestion as a person can mount it: the nearest small-index [uvw] and (hkl) of
// the suggested direction, whole indices, with their angles and the union each gives
// with the given axes (checked against combine given that axis itself).
TEST_F(PlanningCli, SuggestNamesTheNearestSmallIndexAxes) {
    const CliResult r = run({"combine", "--axis", "uvw:0,1,0", "--suggest", "--step", "10", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = parse_json(r.out);
    const Json& s = doc["suggest"];
    // The keys that were there keep their places; the new ones follow in this order.
    ASSERT_GE(s.members.size(), 4u);
    EXPECT_TRUE(s.members[0].first == "uvw" || s.members[0].first == "hkl") << r.out;
    EXPECT_EQ(s.position("sphere"), 1);
    EXPECT_EQ(s.position("accessible"), 2);
    EXPECT_EQ(s.position("completeness"), 3);
    const char* added[] = {"uvw_nearest",
                           "hkl_nearest",
                           "uvw_deviation_deg",
                           "hkl_deviation_deg",
                           "accessible_uvw_nearest",
                           "completeness_uvw_nearest",
                           "accessible_hkl_nearest",
                           "completeness_hkl_nearest"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.position(added[i]), 4 + i) << added[i] << "\n" << r.out;
    const double sphere = s["sphere"].number;
    for (const char* kind : {"uvw", "hkl"}) {
        SCOPED_TRACE(kind);
        const Json& idx = s[std::string(kind) + "_nearest"];
        ASSERT_EQ(idx.items.size(), 3u);
        std::string axis = std::string(kind) + ":";
        int largest = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(idx[i].integer()) << idx[i].text;
            largest = std::max(largest, std::abs(static_cast<int>(idx[i].number)));
            axis += (i ? "," : "") + idx[i].text;
        }
        EXPECT_GE(largest, 1);
        EXPECT_LE(largest, 6);
        const double dev = s[std::string(kind) + "_deviation_deg"].number;
        EXPECT_GE(dev, 0.0);
        EXPECT_LE(dev, 90.0);
        // The union with that axis, as combine counts it when given it.
        const CliResult u = run({"combine", "--axis", "uvw:0,1,0", "--axis", axis, "--format", "json"});
        ASSERT_EQ(u.status, 0) << u.err;
        const Json& acc = s[std::string("accessible_") + kind + "_nearest"];
        EXPECT_TRUE(acc.integer());
        EXPECT_EQ(acc.number, parse_json(u.out)["accessible"].number) << axis;
        EXPECT_DOUBLE_EQ(s[std::string("completeness_") + kind + "_nearest"].number, 100.0 * acc.number / sphere);
    }
    // The text names both, with the angles to two decimals.
    const CliResult t = run({"combine", "--axis", "uvw:0,1,0", "--suggest", "--step", "10"});
    ASSERT_EQ(t.status, 0) << t.err;
    const auto bracket = [](const Json& idx, char open, char close) {
        return open + idx[0].text + " " + idx[1].text + " " + idx[2].text + close;
    };
    char dev[32];
    std::snprintf(dev, sizeof dev, " (%.2f deg off): union ", s["uvw_deviation_deg"].number);
    EXPECT_NE(t.out.find("\nNearest small-index axes: " + bracket(s["uvw_nearest"], '[', ']') + dev +
                         s["accessible_uvw_nearest"].text + " of "),
              std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("; " + bracket(s["hkl_nearest"], '(', ')') + " ("), std::string::npos) << t.out;
    // The TSV is as it was: the given axes, then the suggestion.
    const CliResult v = run({"combine", "--axis", "uvw:0,1,0", "--suggest", "--step", "10", "--format", "tsv"});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 3) << v.out;
}

// sucrose.hkl at Psi max 38 holds 1386 observed unique reflections of a sphere whose
// accessible part along [0 0 1] is 465: observed / accessible is 298 %. The observed
// ones split into those accessible (at most all 465) and those outside.
TEST_F(PlanningCli, ObservedReflectionsOutsideTheAccessibleSetAreReported) {
    const fs::path data = fs::path(ZEN_SHARED_DATA) / "sucrose.hkl";
    if (!fs::exists(data)) GTEST_SKIP() << "no " << data << " (../shared/data next to the repository)";
    const std::vector<std::string> args = {"complete", data.string(), "--cell", "7.7727", "8.7216",  "10.8637",
                                           "90",       "102.983",     "90",     "--wave", "0.71073", "--psimax",
                                           "38",       "--sg",        "P21",    "--stol", "0.6"};
    std::vector<std::string> json = args;
    json.insert(json.end(), {"--format", "json"});
    const CliResult r = run(json, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json doc = parse_json(r.out);
    EXPECT_EQ(doc["observed"].number, 1386);
    EXPECT_EQ(doc["accessible"].number, 465);
    EXPECT_NEAR(doc["observed_of_accessible"].number, 298.06, 0.005);
    std::vector<const Json*> rows{&doc};
    for (const Json& shell : doc["shells"].items) rows.push_back(&shell);
    for (const Json* row : rows) {
        const Json& x = *row;
        // The old keys keep their places; the new ones follow observed_of_accessible.
        const int old = x.position("observed_of_accessible");
        ASSERT_GE(old, 0);
        EXPECT_EQ(x.position("observed_accessible"), old + 1);
        EXPECT_EQ(x.position("observed_accessible_of_accessible"), old + 2);
        EXPECT_EQ(x.position("observed_outside"), old + 3);
        EXPECT_EQ(x.position("observed_outside_of_observed"), old + 4);
        const double in = x["observed_accessible"].number, out = x["observed_outside"].number;
        EXPECT_EQ(in + out, x["observed"].number);
        EXPECT_LE(in, x["accessible"].number);
        EXPECT_LE(x["observed_accessible_of_accessible"].number, 100.0);
        if (x["accessible"].number > 0) {
            EXPECT_DOUBLE_EQ(x["observed_accessible_of_accessible"].number, 100.0 * in / x["accessible"].number);
        }
        if (x["observed"].number > 0) {
            EXPECT_DOUBLE_EQ(x["observed_outside_of_observed"].number, 100.0 * out / x["observed"].number);
        }
    }
    const double outside = doc["observed_outside"].number;
    EXPECT_GT(outside, 0.0);
    // The text says it under the table, with the count.
    const CliResult t = run(args, false);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("\nWarning: " + doc["observed_outside"].text +
                         " of the 1386 observed unique reflections lie "
                         "outside the accessible set for this axis"),
              std::string::npos)
        << t.out;
    // TSV: the old columns where they were, the new ones at the end of every row.
    std::vector<std::string> tsv = args;
    tsv.insert(tsv.end(), {"--format", "tsv"});
    const CliResult v = run(tsv, false);
    ASSERT_EQ(v.status, 0) << v.err;
    std::size_t at = 0;
    while (at < v.out.size()) {
        const std::size_t end = v.out.find('\n', at);
        const std::string line = v.out.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> cells;
        for (std::size_t p = 0;;) {
            const std::size_t q = line.find('\t', p);
            cells.push_back(line.substr(p, q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        ASSERT_EQ(cells.size(), 13u) << line;
        if (cells[0] == "total") {
            EXPECT_EQ(cells[6], "1386");
            EXPECT_EQ(cells[11], doc["observed_outside"].text);
        }
    }
}

#ifdef ZEN_PICTURE_MODULE
// The command links nothing of Qt: its start-up maps no Qt library unless it draws.
TEST(PlanningCliLinks, NoQtLibraryIsNeededByTheCommand) {
    std::string out;
    ASSERT_EQ(command_output("readelf -d '" ZEN_CLI "'", out), 0) << out;
    ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << "readelf listed no needed libraries:\n" << out;
    std::size_t line = 0;
    for (std::size_t end; (end = out.find('\n', line)) != std::string::npos; line = end + 1) {
        const std::string l = out.substr(line, end - line);
        if (l.find("(NEEDED)") != std::string::npos) {
            EXPECT_EQ(l.find("Qt"), std::string::npos) << l;
        }
    }
}

// The picture module is found only beside the executable or in ../lib/zenvoral/ of an
// installed tree. Without it a picture is refused before any work, a table is still
// written, and a module in the working folder is not taken.
TEST_F(PlanningCli, PictureModuleIsFoundOnlyBesideTheCommand) {
    const fs::path built = tmp_.path() / "built";
    fs::create_directories(built);
    ASSERT_EQ(zen::testing_support::run_program(ZEN_CLI, built,
                                                [] {
                                                    std::vector<std::string> a = {"map",   "--step", "5",    "--out",
                                                                                  "m.png", "--out",  "m.svg"};
                                                    a.insert(a.end(), kWorked.begin(), kWorked.end());
                                                    return a;
                                                }())
                  .status,
              0);

    struct Layout {
        const char* name;
        const char* module_folder;  // relative to the tree; nullptr: no module
        bool draws;
    };
    const Layout layouts[] = {
        {"installed", "lib/zenvoral", true},
        {"beside", "bin", true},
        {"none", nullptr, false},
        {"working folder only", "work", false},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const fs::path tree = tmp_.path() / "tree";
        fs::remove_all(tree);
        fs::create_directories(tree / "bin");
        fs::create_directories(tree / "work");
        fs::copy_file(ZEN_CLI, tree / "bin" / "zenvoral-cli");
        if (l.module_folder != nullptr) {
            fs::create_directories(tree / l.module_folder);
            fs::copy_file(ZEN_PICTURE_MODULE, tree / l.module_folder / "zenvoral-pictures.so");
        }
        const std::string cli = (tree / "bin" / "zenvoral-cli").string();
        std::vector<std::string> args = {"map", "--step", "5", "--out", "m.png", "--out", "m.svg"};
        args.insert(args.end(), kWorked.begin(), kWorked.end());
        const CliResult r = zen::testing_support::run_program(cli, tree / "work", args);
        const auto made = [&](const char* n) { return fs::exists(tree / "work" / n); };
        if (l.draws) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The same pictures as the command in the build tree draws.
            EXPECT_EQ(zen::testing_support::slurp(tree / "work" / "m.png"),
                      zen::testing_support::slurp(built / "m.png"));
            EXPECT_EQ(zen::testing_support::slurp(tree / "work" / "m.svg"),
                      zen::testing_support::slurp(built / "m.svg"));
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("pictures need the module zenvoral-pictures.so"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("use --tsv"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(made("m.png"));
        EXPECT_FALSE(made("m.svg"));
        args[3] = "--tsv";
        args[4] = "m.tsv";
        args.erase(args.begin() + 5, args.begin() + 7);
        const CliResult t = zen::testing_support::run_program(cli, tree / "work", args);
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(zen::testing_support::slurp(tree / "work" / "m.tsv").substr(0, 9), "theta\tphi");
    }
}

// The module takes the map as plain data and needs nothing of the command: no symbol
// of the project is left for the command to supply.
TEST(PictureModule, NeedsNoSymbolOfTheCommand) {
    std::string out;
    ASSERT_EQ(command_output("nm -D -C --undefined-only '" ZEN_PICTURE_MODULE "'", out), 0) << out;
    ASSERT_NE(out.find("Qt"), std::string::npos) << "nm listed no undefined Qt symbol:\n" << out;
    EXPECT_EQ(out.find("zen::"), std::string::npos) << out;
}

// A hand-made map through the entry point: every picture reaches the sink, in order,
// with the texts that crossed drawn into it; a foreign version or missing arrays are
// refused with a reason and nothing drawn.
TEST(PictureModule, DrawsAMapGivenAsPlainData) {
    void* module = ::dlopen(ZEN_PICTURE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto render = reinterpret_cast<ZenRenderMapPictures>(::dlsym(module, kPictureEntry));
    ASSERT_NE(render, nullptr);

    // A 45-degree grid of the upper hemisphere: the pole, then rings at 45 and 90.
    std::vector<double> theta{0.0}, phi{0.0}, weight{0.5};
    std::vector<std::uint32_t> accessible{3};
    for (double t : {45.0, 90.0})
        for (int j = 0; j < 8; ++j) {
            theta.push_back(t);
            phi.push_back(45.0 * j);
            weight.push_back(0.7);
            accessible.push_back(static_cast<std::uint32_t>(j + (t > 50.0 ? 2 : 0)));
        }
    const ZenMapLabel labels[] = {{"[0 1 0]", 90.0, 90.0, 0}, {"(1 0 1)", 45.0, 0.0, 1}};
    ZenMapPicture map{};
    map.title = "Plain title \xc3\xa5";
    map.step = 45.0;
    map.sphere = 10;
    map.point_count = theta.size();
    map.theta = theta.data();
    map.phi = phi.data();
    map.weight = weight.data();
    map.accessible = accessible.data();
    map.label_count = 2;
    map.labels = labels;
    map.best_theta = 90.0;
    map.best_phi = 315.0;
    map.best = 90.0;
    map.worst = 0.0;
    map.worst_theta = 45.0;
    map.has_axis = 1;
    map.axis_theta = 45.0;
    map.axis_phi = 90.0;
    map.axis_text = "[1 1 2]";
    ZenMapPicture no_arrays = map;
    no_arrays.phi = nullptr;

    struct Taken {
        std::vector<int> index;
        std::vector<std::string> bytes;
    };
    const ZenPictureSink sink = [](void* context, int index, const char* data, std::size_t size) {
        auto& t = *static_cast<Taken*>(context);
        t.index.push_back(index);
        t.bytes.emplace_back(data, size);
        return 0;
    };
    const char* formats[] = {"svg", "png"};
    struct Case {
        const char* name;
        int version;
        const ZenMapPicture* map;
        const char* reason;  // nullptr: drawn
    };
    const Case cases[] = {
        {"drawn", kPictureModuleVersion, &map, nullptr},
        {"other version", kPictureModuleVersion - 1, &map, "does not belong to this zenvoral-cli"},
        {"missing array", kPictureModuleVersion, &no_arrays, "arrays are missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Taken taken;
        char why[256] = "";
        const int status = render(c.version, c.map, formats, 2, sink, &taken, why, sizeof why);
        if (c.reason != nullptr) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
            EXPECT_TRUE(taken.index.empty());
            continue;
        }
        EXPECT_EQ(status, 0) << why;
        ASSERT_EQ(taken.index, (std::vector<int>{0, 1}));
        const std::string& svg = taken.bytes[0];
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        for (const char* text : {"Plain title \xc3\xa5", "[0 1 0]", "(1 0 1)", "[1 1 2]"})
            EXPECT_NE(svg.find(text), std::string::npos) << text;
        EXPECT_EQ(taken.bytes[1].substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
}
#endif

}  // namespace
