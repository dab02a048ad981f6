// The desktop program's Run on the reflection files of other programs: a CIF with
// reflections, XDS_ASCII and MTZ are restricted and written in their own format (the
// same file as the batch command writes for the same run: byte for byte for the text
// formats, through gemmi for MTZ), a twin file keeps its groups whole, a damaged file
// leaves the output as it was, and a dropped CIF with reflections becomes the input
// with its cell and wavelength in the fields.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <gemmi/mtz.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.hpp"

namespace zen {
namespace {

using testing_support::DialogTest;
using testing_support::fixture;
using testing_support::slurp;

// The run of every case: the sucrose cell, a narrow opening (so that some
// reflections are dropped and some kept), the axis as the defaults give it.
const char* const kCell[] = {"7.773", "8.722", "10.864", "90", "102.983", "90"};
const QStringList kCliRun{"--cell", "7.773",  "8.722",   "10.864",   "90", "102.983",
                          "90",     "--wave", "0.71073", "--psimax", "30", "--quiet"};
// The same run on an input that carries its cell and wavelength: the command takes
// the file's own, and so does the desktop (they fill its fields when it is chosen).
const QStringList kFileCellRun{"--psimax", "30", "--quiet"};

// The excerpt's records up to its end marker.
std::string excerpt_records() {
    const std::string all = fixture("sucrose_excerpt.hkl");
    return all.substr(0, all.find("   0   0   0"));
}

// The sucrose CIF with `records` as its _shelx_hkl_file text field; with `cell`, its
// six _cell_ values are those (another crystal's records in the same layout).
std::string cif_with(const std::string& records, const char* const* cell = nullptr) {
    std::string text = fixture("sucrose.cif");
    const char* const tags[] = {"_cell_length_a",    "_cell_length_b",   "_cell_length_c",
                                "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
    for (int i = 0; cell != nullptr && i < 6; ++i) {
        const std::size_t at = text.find(std::string(tags[i]) + " ");
        EXPECT_NE(at, std::string::npos) << tags[i];
        if (at == std::string::npos) continue;
        const std::size_t end = text.find('\n', at);
        text.replace(at, end - at, std::string(tags[i]) + " " + cell[i]);
    }
    return text + "\n_shelx_hkl_file\n;\n" + records + "   0   0   0    0.00    0.00   0\n;\n";
}

// A merged MTZ of the excerpt's reflections (gemmi's writer).
void write_mtz(const std::filesystem::path& path) {
    gemmi::Mtz mtz(true);
    mtz.title = "excerpt";
    mtz.spacegroup = gemmi::find_spacegroup_by_name("P 1 21 1");
    mtz.set_cell_for_all(gemmi::UnitCell(7.773, 8.722, 10.864, 90, 102.983, 90));
    mtz.add_dataset("sucrose").wavelength = 0.71073;
    for (const auto& [label, type] : {std::pair{"IMEAN", 'J'}, {"SIGIMEAN", 'Q'}})
        mtz.add_column(label, type, 1, -1, false);
    std::vector<float> data;
    std::istringstream in(excerpt_records());
    std::string line;
    while (std::getline(in, line)) {
        for (std::size_t at : {0, 4, 8}) data.push_back(std::stof(line.substr(at, 4)));
        data.push_back(std::stof(line.substr(12, 8)));
        data.push_back(std::stof(line.substr(20, 8)));
    }
    mtz.set_data(data.data(), data.size());
    mtz.write_to_file(path.string());
}

// The records of a reflection file split into twin groups, each record as its
// indices and batch number (the values are written again by the pass, in the
// output's layout): a group runs up to and including the next record with a
// positive batch number.
std::vector<std::string> twin_groups(const std::string& text) {
    std::vector<std::string> groups;
    std::string group;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 4 || (f[0] == "0" && f[1] == "0" && f[2] == "0")) break;
        group += f[0] + " " + f[1] + " " + f[2] + " " + f.back() + "\n";
        if (std::stoi(f.back()) > 0) {
            groups.push_back(group);
            group.clear();
        }
    }
    EXPECT_TRUE(group.empty()) << "a group left open: " << group;
    return groups;
}

// The counts of a completion message: reflections input and output.
std::pair<long, long> completed_counts(const std::string& status) {
    long in = -1, out = -1;
    std::sscanf(status.c_str(), "PROGRAM COMPLETED: %ld REFLECTIONS INPUT %ld OUTPUT", &in, &out);
    return {in, out};
}

class DeskFormats : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        start();
        for (int i = 0; i < 6; ++i) type(kIdCell1 + i, QString::fromLatin1(kCell[i]));
        type(kIdWave, QStringLiteral("0.71073"));
        type(kIdPsiMax, QStringLiteral("30"));
    }

    // The desktop run from `input` to `output`.
    void run_on(const std::string& input, const std::string& output) {
        choose_input(dir / input);
        choose_output(dir / output);
        ASSERT_TRUE(enabled(kIdRun));
        click(kIdRun);
    }

    // The batch command's run on the same input and parameters.
    std::string cli(const std::string& input, const std::string& output, const QStringList& run = kCliRun) {
        QStringList args{"restrict", QString::fromStdString(input), QString::fromStdString(output)};
        return testing_support::cli_output(dir.path(), args + run, output);
    }

    // A file dragged from a file manager and dropped on the dialog.
    bool drop(const std::string& path) {
        QWidget* dialog = dialog_widget(dlg());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        const QPoint at = dialog->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &dropped);
        return dropped.isAccepted();
    }
};

// Each text format: the desktop writes the file the batch command writes, in the
// input's own format (a CIF to a .hkl or .abs name: that fixed layout), and drops
// some reflections.
TEST_F(DeskFormats, TextFormatsAsTheBatchCommandWritesThem) {
    dir.put("in.cif", cif_with(excerpt_records()));
    dir.put("crlf.cif", cif_with(excerpt_records()));
    {
        // The same CIF with CR LF lines: the field keeps its own line ends.
        std::string crlf;
        for (const char ch : cif_with(excerpt_records())) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        dir.put("crlf.cif", crlf);
    }
    dir.put("in.xds", fixture("sucrose_excerpt_xds_ascii.hkl"));
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"in.cif", "out.cif"}, {"crlf.cif", "out.cif"}, {"in.cif", "out.hkl"},
        {"in.cif", "out.abs"}, {"in.xds", "out.xds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        run_on(c.input, c.output);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
        EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
        const std::string written = dir.get(c.output);
        EXPECT_EQ(written, cli(c.input, std::string("cli_") + c.output, kFileCellRun));
        const auto [in, out] = completed_counts(status());
        EXPECT_GT(out, 0) << status();
        EXPECT_LT(out, in) << "the opening dropped nothing: " << status();
    }
}

// MTZ: the rows the batch command keeps, and the same header, columns and datasets.
TEST_F(DeskFormats, MtzAsTheBatchCommandWritesIt) {
    write_mtz(dir / "in.mtz");
    run_on("in.mtz", "out.mtz");
    EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
    EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
    cli("in.mtz", "cli.mtz", kFileCellRun);
    const gemmi::Mtz in = gemmi::read_mtz_file((dir / "in.mtz"));
    const gemmi::Mtz desk = gemmi::read_mtz_file((dir / "out.mtz"));
    const gemmi::Mtz batch = gemmi::read_mtz_file((dir / "cli.mtz"));
    EXPECT_EQ(desk.data, batch.data);
    EXPECT_GT(desk.nreflections, 0);
    EXPECT_LT(desk.nreflections, in.nreflections);
    EXPECT_EQ(desk.title, in.title);
    ASSERT_EQ(desk.columns.size(), in.columns.size());
    for (std::size_t i = 0; i < in.columns.size(); ++i) EXPECT_EQ(desk.columns[i].label, in.columns[i].label);
    ASSERT_EQ(desk.datasets.size(), in.datasets.size());
    EXPECT_EQ(desk.datasets.back().wavelength, in.datasets.back().wavelength);
    EXPECT_EQ(desk.cell.a, in.cell.a);
}

// A twin file, on its own and inside a CIF: the batch command's output, every group
// kept or dropped whole, and the status line counts the groups. The run is the
// tetragonal cell of the twin file's crystal with an opening that drops some groups.
TEST_F(DeskFormats, TwinFilesKeepTheirGroupsWhole) {
    const char* const cell[] = {"9.3551", "9.3551", "9.367", "90", "90", "90"};
    for (int i = 0; i < 6; ++i) type(kIdCell1 + i, QString::fromLatin1(cell[i]));
    type(kIdPsiMax, QStringLiteral("10"));
    const QStringList run{"--cell", "9.3551", "9.3551",  "9.367",    "90", "90",
                          "90",     "--wave", "0.71073", "--psimax", "10", "--quiet"};
    const std::string twin = fixture("twin_excerpt.hkl");
    dir.put("twin.hkl", twin);
    dir.put("twin.cif", cif_with(twin.substr(0, twin.find("   0   0   0")), cell));
    const std::vector<std::string> groups = twin_groups(twin);
    ASSERT_EQ(groups.size(), 50u);
    for (const char* input : {"twin.hkl", "twin.cif"}) {
        SCOPED_TRACE(input);
        run_on(input, "out.abs");
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
        const std::string written = dir.get("out.abs");
        EXPECT_EQ(written, cli(input, "cli.abs", run));
        // The kept groups are the input's, whole and in order.
        std::size_t from = 0, kept = 0;
        for (const std::string& g : twin_groups(written)) {
            while (from < groups.size() && groups[from] != g) ++from;
            EXPECT_LT(from, groups.size()) << "a group that is not one of the input's: " << g;
            ++kept;
        }
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, groups.size());
        // The groups, and which reading was used and why.
        const std::string counts = " TWIN GROUPS: " + std::to_string(kept) + " KEPT " +
                                   std::to_string(groups.size() - kept) +
                                   " DROPPED (HKLF 5: GROUPS OF DISTINCT DOMAINS)";
        ASSERT_GE(status().size(), counts.size()) << status();
        EXPECT_EQ(status().substr(status().size() - counts.size()), counts) << status();
    }
}

// A plain file whose batch numbers include -1 (domain 1 twice in one "group") is no
// twin file: the batch command's records, and the status line says why it was read so.
TEST_F(DeskFormats, PlainFileWithNegativeBatchesReadRecordByRecord) {
    const char* const cell[] = {"9.3551", "9.3551", "9.367", "90", "90", "90"};
    for (int i = 0; i < 6; ++i) type(kIdCell1 + i, QString::fromLatin1(cell[i]));
    type(kIdPsiMax, QStringLiteral("30"));
    const QStringList run{"--cell", "9.3551", "9.3551",  "9.367",    "90", "90",
                          "90",     "--wave", "0.71073", "--psimax", "30", "--quiet"};
    std::string plain;
    for (int i = 0; i < 400; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%4d%4d%4d%8.2f%8.2f%4d\r\n", i % 5, 1 + i % 3, i % 7 - 3, 10.0 + i, 1.0,
                      i % 6 == 0 ? -1 : 1);
        plain += buf;
    }
    dir.put("plain.hkl", plain);
    run_on("plain.hkl", "out.hkl");
    EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
    EXPECT_EQ(dir.get("out.hkl"), cli("plain.hkl", "cli.hkl", run));
    EXPECT_NE(status().find("READ AS HKLF 4: RECORD 2 RULES OUT A TWIN FILE"), std::string::npos) << status();
    EXPECT_EQ(status().find("TWIN GROUPS"), std::string::npos) << status();
}

// The excerpt's records with F^2 of a million or more, written in eight columns as
// real files hold them ("   1   0   0 2162500   23930"), in the first, third and
// fifth record: the first is accessible, so a run without scaling leaves it out;
// the seventh (also accessible) stays as it is.
std::string records_too_large() {
    std::istringstream in(excerpt_records());
    std::string records;
    int i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (i == 0 || i == 2 || i == 4) {
            double f = std::stod(line.substr(12, 8));
            double sigma = std::stod(line.substr(20, 8));
            while (f < 1e6) {
                f *= 10;
                sigma *= 10;
            }
            char values[32];
            std::snprintf(values, sizeof values, "%8.0f%8.0f", f, sigma / 100);
            line = line.substr(0, 12) + values + line.substr(28);
        }
        records += line + "\r\n";
    }
    return records;
}

// Scale to fit: ticked, the desktop writes what restrict --scale-to-fit writes and
// its status line says by which power (the one the command says on standard error);
// not ticked, what the command writes without the option, and the status line says
// how to keep the records too large. Where nothing is too large, or the input keeps
// its own columns (XDS_ASCII), the box changes neither the file nor the message: the
// status line is the command's end message as it stands.
TEST_F(DeskFormats, ScaleToFitAsTheBatchCommandScales) {
    const std::string big = records_too_large();
    dir.put("big.hkl", big + "   0   0   0    0.00    0.00\r\n");
    dir.put("big.cif", cif_with(big));
    dir.put("plain.hkl", fixture("sucrose_excerpt.hkl"));
    dir.put("in.xds", fixture("sucrose_excerpt_xds_ascii.hkl"));
    auto* box = dialog_widget(dlg())->findChild<QCheckBox*>(QStringLiteral("scaleToFit"));
    ASSERT_NE(box, nullptr);
    const struct {
        const char* input;
        const char* output;
        bool ticked;
        int cli_status;     // the batch command's exit status (4: records left out)
        int power;          // the command divided by 1eN (0: not)
        const char* words;  // what the desktop adds to the command's end message
    } cases[] = {
        {"big.hkl", "out.hkl", true, 0, 1, " F^2 AND SIGMA DIVIDED BY 1E1"},
        {"big.hkl", "out.hkl", false, 4, 0, " (TICK SCALE TO FIT)"},
        {"big.hkl", "out.abs", true, 0, 0, ""},  // F fits the F list's columns: nothing to scale
        {"big.cif", "out.cif", true, 0, 1, " F^2 AND SIGMA DIVIDED BY 1E1"},
        {"big.cif", "out.cif", false, 4, 0, " (TICK SCALE TO FIT)"},
        {"big.cif", "out.hkl", true, 0, 1, " F^2 AND SIGMA DIVIDED BY 1E1"},
        {"plain.hkl", "out.hkl", true, 0, 0, ""},
        {"in.xds", "out.xds", true, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + (c.ticked ? ", ticked" : ""));
        box->setChecked(c.ticked);
        std::filesystem::remove(dir / c.output);
        run_on(c.input, c.output);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();

        // The command as a user would give it: the option only where it applies.
        // (its output's name ends as the desktop's does: the name decides the layout).
        const std::string cli_name = std::string("cli_") + c.output;
        QStringList args{"restrict", QString::fromLatin1(c.input), QString::fromStdString(cli_name)};
        // A fixed layout takes the cell given; a CIF or XDS_ASCII file gives its own.
        args += std::string(c.input).ends_with(".hkl") ? kCliRun : kFileCellRun;
        const bool option = c.ticked && std::string(c.input) != "in.xds";
        if (option) args << QStringLiteral("--scale-to-fit");
        std::filesystem::remove(dir / cli_name);
        QProcess cmd;
        cmd.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cmd.start(QStringLiteral(ZEN_CLI), args);
        ASSERT_TRUE(cmd.waitForFinished(60000));
        const std::string said = cmd.readAllStandardOutput().toStdString();
        const std::string err = cmd.readAllStandardError().toStdString();
        EXPECT_EQ(cmd.exitCode(), c.cli_status) << err;
        EXPECT_EQ(dir.get(c.output), dir.get(cli_name));

        EXPECT_EQ(err.find("divided by 1e" + std::to_string(c.power) + " ") != std::string::npos, c.power > 0) << err;
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(status(), said.substr(0, said.find_first_of("\r\n")) + c.words);
    }
    box->setChecked(false);
}

// Into a pipe, which cannot be taken back: the scaled records alone reach the
// reader, as the batch command writes them into a file. The test holds the read end
// open from before the output is chosen (a pipe without a reader is refused); what
// the run writes is far less than the pipe's buffer, so it is read afterwards.
TEST_F(DeskFormats, ScaleToFitIntoAPipe) {
    dir.put("big.hkl", records_too_large() + "   0   0   0    0.00    0.00\r\n");
    const std::filesystem::path pipe = dir / "pipe.hkl";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto* box = dialog_widget(dlg())->findChild<QCheckBox*>(QStringLiteral("scaleToFit"));
    ASSERT_NE(box, nullptr);
    box->setChecked(true);
    run_on("big.hkl", "pipe.hkl");
    box->setChecked(false);
    std::string received;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
    EXPECT_EQ(received, cli("big.hkl", "cli.hkl", kCliRun + QStringList{"--scale-to-fit"}));
    EXPECT_EQ(status(), "PROGRAM COMPLETED:     8 REFLECTIONS INPUT    2 OUTPUT F^2 AND SIGMA DIVIDED BY 1E1");
}

// A damaged file is said in the status line and the output keeps what it held.
TEST_F(DeskFormats, DamagedFilesLeaveTheOutputAsItWas) {
    std::string xds = fixture("sucrose_excerpt_xds_ascii.hkl");
    xds.erase(xds.find("!END_OF_HEADER"), std::string("!END_OF_HEADER").size());
    std::string cif = cif_with(excerpt_records());
    cif.erase(cif.rfind(";\n"));  // the text field never closed
    std::string mtz = "MTZ ";
    mtz += std::string(76, '\x7f');
    const struct {
        const char* name;
        std::string text;
        const char* output;
        const char* why;  // a word of the reason
    } cases[] = {
        {"noheader.xds", xds, "out.xds", "END_OF_HEADER"},
        {"open.cif", cif, "out.cif", "open.cif"},
        {"bad.mtz", mtz, "out.mtz", "MTZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.put(c.name, c.text);
        dir.put(c.output, "written by an earlier run\r\n");
        run_on(c.name, c.output);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 1);
        EXPECT_EQ(status().rfind("INPUT DATA FILE NOT RESTRICTED: ", 0), 0u) << status();
        EXPECT_NE(status().find(c.why), std::string::npos) << status();
        EXPECT_EQ(dir.get(c.output), "written by an earlier run\r\n");
    }
}

// A dropped CIF with reflections fills the cell and the wavelength, names its space
// group for the Plan window and becomes the input; a Run on it is the batch
// command's run on the CIF with the block's cell.
TEST_F(DeskFormats, DroppedCifWithReflectionsIsTheInput) {
    dir.put("refl.cif", cif_with(excerpt_records()));
    type(kIdWave, QStringLiteral("1.5"));
    type(kIdCell1, QStringLiteral("5"));
    ASSERT_TRUE(drop(dir / "refl.cif"));
    std::string cell;
    for (int id = kIdCell1; id < kIdCell1 + 6; ++id) cell += text(id) + "|";
    EXPECT_EQ(cell + text(kIdWave), "   7.77270|   8.72160|  10.86370|  90.00000| 102.98300|  90.00000|0.71073");
    EXPECT_EQ(status(),
              "CELL AND WAVELENGTH TAKEN FROM refl.cif, SPACE GROUP P 1 21 1 FOR THE PLAN; "
              "ITS REFLECTIONS ARE THE INPUT");
    EXPECT_EQ(p().st.FILES.INSTATE, 1);
    EXPECT_EQ(text(kIdInputName), "refl.cif");
    choose_output(dir / "out.cif");
    click(kIdRun);
    EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
    EXPECT_EQ(dir.get("out.cif"),
              testing_support::cli_output(dir.path(), {"restrict", "refl.cif", "cli.cif", "--psimax", "30", "--quiet"},
                                          "cli.cif"));
    // A CIF without reflections stays a cell file: it is not the input.
    dir.put("cell.cif", fixture("sucrose.cif"));
    ASSERT_TRUE(drop(dir / "cell.cif"));
    EXPECT_EQ(status(), "CELL AND WAVELENGTH TAKEN FROM cell.cif, SPACE GROUP P 1 21 1 FOR THE PLAN");
    EXPECT_EQ(p().st.FILES.INSTATE, 0);
    // Without a space-group symbol or number the group comes from the LATT and SYMM
    // of the CIF's instruction file.
    std::string unnamed;
    std::istringstream lines(cif_with(excerpt_records()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("_space_group_IT_number", 0) != 0 && line.rfind("_space_group_name_H-M_alt", 0) != 0)
            unnamed += line + "\n";
    dir.put("unnamed.cif", unnamed + "_shelx_res_file\n;\nTITL sucrose\nLATT -1\nSYMM -X, 1/2+Y, -Z\nEND\n;\n");
    ASSERT_TRUE(drop(dir / "unnamed.cif"));
    EXPECT_EQ(status(),
              "CELL AND WAVELENGTH TAKEN FROM unnamed.cif, SPACE GROUP P 1 21 1 FOR THE PLAN; "
              "ITS REFLECTIONS ARE THE INPUT");
    EXPECT_EQ(p().st.FILES.INSTATE, 1);
}

// An input that carries its cell and wavelength (an MTZ, an XDS_ASCII file, a CIF
// with reflections), chosen with Select or dropped, fills their fields, the status
// line says so, and the run is the batch command's run with the file's cell, not
// the one the fields held before (here 5 5 5 90 90 90 at 1.5 A). A header that
// states only one of the two fills that one; the run then takes the other from the
// fields, as the command takes it from its option.
TEST_F(DeskFormats, ChosenInputGivesItsCellAndWavelength) {
    write_mtz(dir / "in.mtz");
    const std::string xds = fixture("sucrose_excerpt_xds_ascii.hkl");
    auto without_line = [&](const char* tag) {
        std::string text = xds;
        const std::size_t at = text.find(tag);
        EXPECT_NE(at, std::string::npos) << tag;
        if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
        return text;
    };
    dir.put("in.xds", xds);
    dir.put("nowave.xds", without_line("!X-RAY_WAVELENGTH="));
    dir.put("nocell.xds", without_line("!UNIT_CELL_CONSTANTS="));
    dir.put("in.cif", cif_with(excerpt_records()));
    const char* const file_fields = "   7.77300|   8.72200|  10.86400|  90.00000| 102.98300|  90.00000|0.71073";
    const char* const cif_fields = "   7.77270|   8.72160|  10.86370|  90.00000| 102.98300|  90.00000|0.71073";
    const QStringList typed_cell{"--cell", "5", "5", "5", "90", "90", "90"};
    const struct {
        const char* input;
        bool dropped;
        const char* fields;  // the cell fields and the wavelength after the choice
        const char* said;
        QStringList cli;  // what the command is given besides the input (the rest is the file's)
    } cases[] = {
        {"in.mtz", false, file_fields, "CELL AND WAVELENGTH TAKEN FROM in.mtz, SPACE GROUP P 1 21 1 FOR THE PLAN", {}},
        {"in.mtz", true, file_fields, "CELL AND WAVELENGTH TAKEN FROM in.mtz, SPACE GROUP P 1 21 1 FOR THE PLAN", {}},
        {"in.xds", false, file_fields, "CELL AND WAVELENGTH TAKEN FROM in.xds, SPACE GROUP P 1 21 1 FOR THE PLAN", {}},
        {"in.xds", true, file_fields, "CELL AND WAVELENGTH TAKEN FROM in.xds, SPACE GROUP P 1 21 1 FOR THE PLAN", {}},
        {"in.cif", false, cif_fields, "CELL AND WAVELENGTH TAKEN FROM in.cif, SPACE GROUP P 1 21 1 FOR THE PLAN", {}},
        {"nowave.xds",
         false,
         "   7.77300|   8.72200|  10.86400|  90.00000| 102.98300|  90.00000|1.5",
         "CELL TAKEN FROM nowave.xds (IT GIVES NO WAVELENGTH), SPACE GROUP P 1 21 1 FOR THE PLAN",
         {"--wave", "1.5"}},
        {"nocell.xds", false, "5|5|5|90|90|90|0.71073", "WAVELENGTH TAKEN FROM nocell.xds (IT GIVES NO CELL)",
         typed_cell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.dropped ? " dropped" : " chosen"));
        for (int i = 0; i < 3; ++i) type(kIdCell1 + i, QStringLiteral("5"));
        for (int i = 3; i < 6; ++i) type(kIdCell1 + i, QStringLiteral("90"));
        type(kIdWave, QStringLiteral("1.5"));
        if (c.dropped) {
            ASSERT_TRUE(drop(dir / c.input));
        } else {
            choose_input(dir / c.input);
        }
        ASSERT_EQ(p().st.FILES.INSTATE, 1);
        std::string fields;
        for (int id = kIdCell1; id < kIdCell1 + 6; ++id) fields += text(id) + "|";
        EXPECT_EQ(fields + text(kIdWave), c.fields);
        EXPECT_EQ(status(), c.said);

        const std::string output = std::string("out") + std::filesystem::path(c.input).extension().string();
        choose_output(dir / output);
        click(kIdRun);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
        EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
        const std::string written = dir.get(output);
        EXPECT_EQ(written, cli(c.input, "cli_" + output, kFileCellRun + c.cli));
        // The cell the fields held before keeps other reflections: the case shows
        // whose cell the run took.
        if (c.cli.isEmpty()) {
            EXPECT_NE(written,
                      cli(c.input, "typed_" + output, kFileCellRun + typed_cell + QStringList{"--wave", "1.5"}));
        }
    }
}

// Run says in the status line (no box to close) when the cell or the wavelength
// it used is not the one the input file gave: the fields were edited after the
// choice. The run is then the fields' run, as the command's with those options; a
// value typed again in another form is the file's value, and the words concern the
// input they came from only.
TEST_F(DeskFormats, RunSaysWhenTheFieldsAreNotTheInputFilesValues) {
    dir.put("in.xds", fixture("sucrose_excerpt_xds_ascii.hkl"));
    dir.put("plain.hkl", fixture("sucrose_excerpt.hkl"));
    const QStringList file_cell{"--cell", "7.773", "8.722", "10.864", "90", "102.983", "90"};
    const struct {
        const char* input;
        const char* cell_a;  // typed after the choice, or null
        const char* wave;
        const char* words;  // added to the command's end message
        QStringList cli;
    } cases[] = {
        {"in.xds", nullptr, nullptr, "", {}},
        {"in.xds", "7.773", "0.710730", "", {}},
        {"in.xds",
         "8.1",
         nullptr,
         " (CELL OF THE FIELDS, NOT OF in.xds)",
         {"--cell", "8.1", "8.722", "10.864", "90", "102.983", "90"}},
        {"in.xds", nullptr, "0.5", " (WAVELENGTH OF THE FIELDS, NOT OF in.xds)", {"--wave", "0.5"}},
        {"in.xds",
         "8.1",
         "0.5",
         " (CELL AND WAVELENGTH OF THE FIELDS, NOT OF in.xds)",
         {"--cell", "8.1", "8.722", "10.864", "90", "102.983", "90", "--wave", "0.5"}},
        {"plain.hkl", "8.1", "0.5", "", {"--cell", "8.1", "8.722", "10.864", "90", "102.983", "90", "--wave", "0.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.cell_a ? std::string(" a ") + c.cell_a : "") +
                     (c.wave ? std::string(" wave ") + c.wave : ""));
        choose_input(dir / "in.xds");
        if (std::string(c.input) != "in.xds") choose_input(dir / c.input);
        if (c.cell_a != nullptr) type(kIdCell1, QString::fromLatin1(c.cell_a));
        if (c.wave != nullptr) type(kIdWave, QString::fromLatin1(c.wave));
        const std::string output = std::string("out") + std::filesystem::path(c.input).extension().string();
        choose_output(dir / output);
        click(kIdRun);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();

        QStringList args{"restrict", QString::fromLatin1(c.input), QString::fromStdString("cli_" + output)};
        args += kFileCellRun + c.cli;
        QProcess cmd;
        cmd.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cmd.start(QStringLiteral(ZEN_CLI), args);
        ASSERT_TRUE(cmd.waitForFinished(60000));
        EXPECT_EQ(cmd.exitCode(), 0) << cmd.readAllStandardError().toStdString();
        const std::string said = cmd.readAllStandardOutput().toStdString();
        EXPECT_EQ(dir.get(output), dir.get("cli_" + output));
        EXPECT_EQ(status(), said.substr(0, said.find_first_of("\r\n")) + c.words);
    }
}
}  // namespace
}  // namespace zen
