// The Correct window driven through its widgets: the dialog's files, fields and cell
// description corrected as the batch command corrects them, and every refusal
// leaving the output file as it was.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <random>

#include "beam_simulator.hpp"
#include "dialog/cell_description.hpp"
#include "dialog/correct_window.hpp"
#include "gui_support.hpp"
#include "xds_simulator.hpp"

namespace zen {
namespace {

using namespace testing_support;

// A monoclinic crystal measured in eight scans through two anvils that dip: true
// intensities shared by the equivalents of 2/m, each record's taken down by 30 % for
// each anvil whose reflection it meets (the simulator's own Ewald test), 3 % noise.
SimSetup dipping_setup() {
    SimSetup s;
    s.cell = {7.77, 8.72, 10.86, 90.0, 102.98, 90.0};
    s.axis_uvw = {0.3, 1.0, -0.2};
    s.spin = 17.0;
    for (int i = 0; i < 8; ++i) s.scans.push_back(SimScan{22.5 * i, -40.0, 40.0, i + 1});
    s.dmin = 0.8;
    return s;
}
std::string dipped_file(const SimSetup& s, const std::optional<SimAnvil>& source,
                        const std::optional<SimAnvil>& detector) {
    const std::vector<V3> gs = source ? sim_anvil_reciprocal(s, *source, 0.8) : std::vector<V3>{};
    const std::vector<V3> gd = detector ? sim_anvil_reciprocal(s, *detector, 0.8) : std::vector<V3>{};
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    std::vector<SimRecord> recs = simulate(s);
    std::vector<double> fsq, sig;
    for (const SimRecord& r : recs) {
        const auto [h, k, l] = r.h;
        const std::array<int, 3> key =
            std::max({r.h, std::array{-h, -k, -l}, std::array{-h, k, -l}, std::array{h, -k, l}});
        const std::size_t hash = std::hash<std::string>{}(std::to_string(key[0]) + "," + std::to_string(key[1]) + "," +
                                                          std::to_string(key[2]));
        bool near = false;
        const int dips =
            (sim_dipped(gs, r.s0, s.wave, 0.2, near) ? 1 : 0) + (sim_dipped(gd, r.s1, s.wave, 0.2, near) ? 1 : 0);
        fsq.push_back((100.0 + static_cast<double>(hash % 900)) * std::pow(0.7, dips) * (1.0 + 0.03 * normal(gen)));
        sig.push_back(0.03 * fsq.back() + 1.0);
    }
    set_intensities(recs, fsq, sig);
    return shelx_file(recs);
}

class CorrectWindowTest : public DialogTest {
protected:
    // Feeds the simulation, the dialog's fields and the batch command's arguments, so a change to
    // it reaches all three.
    SimSetup setup;
    std::string input;  // a simulated measurement with its direction cosines

    void SetUp() override {
        DialogTest::SetUp();
        setup.scans = {SimScan{0.0, -35.0, 35.0, 1}, SimScan{90.0, -35.0, 35.0, 2}};
        setup.dmin = 0.9;
        input = shelx_file(simulate(setup));
        dir.put("in.hkl", input);
        dir.put("in.abs", "  1  0  0     10.00  1.00   0.00000    0\r\n");
        dir.put("cell.dac",
                "psimax_source = 38\npsimax_detector = 33\nanvil_source = 1.6\nanvil_detector = 1.8\n"
                "seat_detector = Be 2.0\ngasket_diameter = 250\ngasket_thickness = 80\n");
        dir.put("no_anvils.dac", "psimax_source = 38\n");
        dir.put("dipping.dac", dir.get("cell.dac") + "diamond_source = 1 1 0 17.5\ndiamond_detector = 1 0 0 -40\n");
        dir.put("one_dipping.dac",
                dir.get("cell.dac") + "diamond_detector = 0 -1 1 95.25\ndip_width = 0.3\ndip_dmin = 1\n");
    }
    // The dialog with the simulated cell, and the Correct window open.
    QWidget* open_window() {
        start();
        const std::pair<int, QString> values[] = {{kIdWave, num(setup.wave).c_str()},
                                                  {kIdPsiMax, "40"},
                                                  {kIdCell1, num(setup.cell[0]).c_str()},
                                                  {kIdCell1 + 1, num(setup.cell[1]).c_str()},
                                                  {kIdCell1 + 2, num(setup.cell[2]).c_str()},
                                                  {kIdCell1 + 3, num(setup.cell[3]).c_str()},
                                                  {kIdCell1 + 4, num(setup.cell[4]).c_str()},
                                                  {kIdCell1 + 5, num(setup.cell[5]).c_str()},
                                                  {kIdAxis1, "0"},
                                                  {kIdAxis1 + 1, "1"},
                                                  {kIdAxis1 + 2, "0"}};
        for (const auto& [id, v] : values) type(id, v);
        auto* open = dialog_widget(dlg())->findChild<QPushButton*>("openCorrect");
        EXPECT_NE(open, nullptr);
        if (open == nullptr) return nullptr;
        QTest::mouseClick(open, Qt::LeftButton);
        return correct_window(dlg());
    }
    static QString message(QWidget* w) { return w->findChild<QLabel*>("correctMessage")->text(); }
    static QString files(QWidget* w) { return w->findChild<QLabel*>("correctFiles")->text(); }
    static QString anvils(QWidget* w) {
        const auto* l = w->findChild<QLabel*>("correctAnvils");
        return l != nullptr ? l->text() : QString("(no line of the anvils)");
    }
    // ZEN_CORRECT_SCREENSHOT=FILE.png keeps a picture of the window as it is now, to
    // look at (with --gtest_filter naming the one test).
    static void keep_screenshot(QWidget* w) {
        const QString shot = qEnvironmentVariable("ZEN_CORRECT_SCREENSHOT");
        if (shot.isEmpty()) return;
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(shot)) << shot.toStdString();
    }
    static void run(QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("correctRun"), Qt::LeftButton); }
    QStringList cli_args(const char* output, QStringList more) {
        QStringList a{"correct", "in.hkl", output, "--quiet", "--cell"};
        for (double x : setup.cell) a << num(x).c_str();
        // The description's openings stand for the Psi max field's, as in the dialog.
        a << "--wave" << num(setup.wave).c_str() << "--uvw"
          << "0"
          << "1"
          << "0";
        return a + more;
    }
};

// The window's file is the batch command's, byte for byte, and it says the batch
// command's counts and range; with the window's own coefficient and crystal too.
TEST_F(CorrectWindowTest, CorrectsAsTheBatchCommandDoes) {
    struct Case {
        const char* what;
        const char* mu_anvil;
        const char* radius;
        const char* height;
        QStringList more;
    } cases[] = {
        {"the description alone", "", "", "", {"--dac", "cell.dac"}},
        {"a coefficient and a crystal",
         "0.25",
         "40",
         "30",
         {"--dac", "cell.dac", "--mu-anvil", "0.25", "--crystal", "40", "30"}},
    };
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(take_cell_description(dlg(), dir / "cell.dac"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        choose_input(dir / "in.hkl");
        choose_output(dir / "out.hkl");
        w->findChild<QLineEdit*>("correctMuAnvil")->setText(c.mu_anvil);
        w->findChild<QLineEdit*>("correctCrystalRadius")->setText(c.radius);
        w->findChild<QLineEdit*>("correctCrystalHeight")->setText(c.height);
        run(w);
        QProcess cli;
        cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cli.start(QStringLiteral(ZEN_CLI), cli_args("cli.hkl", c.more));
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        const QString said = QString::fromUtf8(cli.readAllStandardOutput());
        const std::string expected = dir.get("cli.hkl");
        EXPECT_TRUE(dir.get("out.hkl") == expected) << "the window's file differs from the batch command's";
        // "N records corrected of M; left out ...: a outside ..., b ..., c shadowed by the gasket"
        const QString counts = said.section('\n', 0, 0);
        EXPECT_TRUE(message(w).startsWith(counts)) << message(w).toStdString() << "\nagainst\n" << counts.toStdString();
        const QString range =
            said.section('\n', 1, 1).section(':', 1).trimmed();  // "smallest ..., median ..., largest ..."
        EXPECT_TRUE(message(w).contains(range)) << message(w).toStdString() << "\nagainst\n" << range.toStdString();
        EXPECT_EQ(text(kIdStatus).rfind("CORRECTED ", 0), 0u) << text(kIdStatus);
        EXPECT_FALSE(dialog_control(dlg(), kIdRun)->isEnabled());
        // The histogram holds every record corrected.
        const QString written = counts.section(' ', 0, 0);
        EXPECT_TRUE(w->findChild<QWidget*>("correctHistogram")->toolTip().startsWith(written + " records"))
            << w->findChild<QWidget*>("correctHistogram")->toolTip().toStdString();
    }
    keep_screenshot(w);
}

// An XDS_ASCII file's beams come from its header's geometry: the window corrects it
// in its own number format as the batch command does, byte for byte, with the cell and
// wavelength the file gave the dialog's fields when it was chosen.
TEST_F(CorrectWindowTest, CorrectsAnXdsFileAsTheBatchCommandDoes) {
    namespace xds = testing_support::xds;
    xds::Experiment x;
    x.derive();
    dir.put("in.xds", xds::xds_ascii(x, x.spots()));
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(take_cell_description(dlg(), dir / "cell.dac"));
    choose_input(dir / "in.xds");
    choose_output(dir / "out.xds");
    run(w);
    QProcess cli;
    cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    cli.start(QStringLiteral(ZEN_CLI),
              {"correct", "in.xds", "cli.xds", "--quiet", "--uvw", "0", "1", "0", "--dac", "cell.dac"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const std::string expected = dir.get("cli.xds");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(dir.get("out.xds") == expected) << message(w).toStdString();
    const QString counts = QString::fromUtf8(cli.readAllStandardOutput()).section('\n', 0, 0);
    EXPECT_TRUE(message(w).startsWith(counts)) << message(w).toStdString() << "\nagainst\n" << counts.toStdString();
}

// The anvils' orientations in force follow the kept description, in its own terms;
// after a correction the window says the records each side's anvil dipped, as the
// batch command counts them with the same description, and writes its file.
TEST_F(CorrectWindowTest, ShowsTheAnvilsInForceAndTheRecordsTheyDip) {
    struct Case {
        const char* description;  // null: none kept
        std::vector<const char*> shown;
    } cases[] = {
        {nullptr, {"Anvils' reflections: none (the cell description gives no diamond_source or diamond_detector)"}},
        {"cell.dac", {"Anvils' reflections: none (the cell description gives no diamond_source or diamond_detector)"}},
        {"dipping.dac",
         {"Anvils' reflections: source-side anvil: culet [1 1 0], azimuth 17.5\u00b0; detector-side anvil: culet "
          "[1 0 0], azimuth -40\u00b0.\nA record is left out when a beam lies within 0.2\u00b0 of the Bragg angle "
          "of a diamond reflection with d \u2265 0.8 \u00c5 (the defaults of dip_width and dip_dmin)."}},
        {"one_dipping.dac",
         {"source-side anvil: none; detector-side anvil: culet [0 -1 1], azimuth 95.25\u00b0.",
          "within 0.3\u00b0 of the Bragg angle of a diamond reflection with d \u2265 1 \u00c5."}},
    };
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description != nullptr ? c.description : "none kept");
        if (c.description != nullptr) {
            ASSERT_TRUE(take_cell_description(dlg(), dir / c.description));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return anvils(w).contains(QString::fromUtf8(c.shown[0])); }, 2000))
            << anvils(w).toStdString();
        for (const char* words : c.shown) EXPECT_TRUE(anvils(w).contains(QString::fromUtf8(words))) << words;
        EXPECT_FALSE(anvils(w).contains("--")) << anvils(w).toStdString();
        if (c.description == nullptr || std::string(c.description) == "cell.dac") continue;
        choose_input(dir / "in.hkl");
        choose_output(dir / "out.hkl");
        run(w);
        QProcess cli;
        cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cli.start(QStringLiteral(ZEN_CLI), cli_args("cli.hkl", {"--dac", c.description}));
        ASSERT_TRUE(cli.waitForFinished(60000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        const QString said = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        // "..., N dipped by the source-side anvil, M dipped by the detector-side anvil"
        const QRegularExpression dipped(
            "(\\d+) dipped by the source-side anvil, (\\d+) dipped by the detector-side anvil");
        const QRegularExpressionMatch batch = dipped.match(said), window = dipped.match(message(w));
        ASSERT_TRUE(batch.hasMatch()) << said.toStdString();
        ASSERT_TRUE(window.hasMatch()) << message(w).toStdString();
        EXPECT_EQ(window.captured(1), batch.captured(1));
        EXPECT_EQ(window.captured(2), batch.captured(2));
        // The fixture's anvils dip records on the sides they are given.
        EXPECT_EQ(batch.captured(1).toInt() > 0, std::string(c.description) == "dipping.dac") << said.toStdString();
        EXPECT_GT(batch.captured(2).toInt(), 0) << said.toStdString();
        EXPECT_TRUE(message(w).startsWith(said.section('\n', 0, 0))) << message(w).toStdString() << "\nagainst\n"
                                                                     << said.toStdString();
        EXPECT_TRUE(dir.get("out.hkl") == dir.get("cli.hkl")) << "the window's file differs from the batch command's";
    }
}

// The search for the anvils' azimuths on the dialog's input file finds what the batch
// command finds on the same file, says it per side, and offers the description's lines
// to copy; data that cannot tell are refused with the batch command's reason, and the
// kept description file is never changed.
TEST_F(CorrectWindowTest, FindsTheAnvilsAzimuthsAsTheBatchCommandDoes) {
    setup = dipping_setup();
    dir.put("dipped.hkl", dipped_file(setup, SimAnvil{{1, 0, 0}, 23.4}, SimAnvil{{1, 1, 0}, 61.7}));
    dir.put("flat.hkl", dipped_file(setup, std::nullopt, std::nullopt));
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    QStringList axis;
    for (int i = 0; i < 3; ++i) {
        axis << num(static_cast<double>(static_cast<float>(setup.axis_uvw[static_cast<std::size_t>(i)]))).c_str();
        type(kIdAxis1 + i, axis.back());
    }
    ASSERT_TRUE(take_cell_description(dlg(), dir / "dipping.dac"));
    const std::string description = dir.get("dipping.dac");
    const auto field = [&](const char* name) { return w->findChild<QLineEdit*>(name); };
    const auto search = [&] {
        const auto* l = w->findChild<QLabel*>("correctAnvilSearch");
        return l != nullptr ? l->text() : QString("(no search)");
    };
    const auto find = [&] {
        auto* b = w->findChild<QPushButton*>("correctFindAnvils");
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    };
    struct Case {
        const char* input;
        const char* culet_source;
        const char* culet_detector;
        QStringList culets;  // the batch command's
        bool found;
    } cases[] = {
        {"dipped.hkl", "1 0 0", "[1 1 0]", {"--culet-source", "1", "0", "0", "--culet-detector", "1", "1", "0"}, true},
        {"dipped.hkl", "", "auto", {"--culet-source", "auto", "--culet-detector", "auto"}, true},
        {"flat.hkl", "1 0 0", "1,0,0", {"--culet-source", "1", "0", "0", "--culet-detector", "1", "0", "0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.culet_source + " / " + c.culet_detector);
        choose_input(dir / c.input);
        ASSERT_NE(field("correctSpaceGroup"), nullptr);
        field("correctSpaceGroup")->setText("P21/c");
        field("correctCuletSource")->setText(c.culet_source);
        field("correctCuletDetector")->setText(c.culet_detector);
        find();
        QStringList args{"anvils", c.input, "--sg", "P21/c", "--dac", "dipping.dac", "--cell"};
        for (double x : setup.cell) args << num(x).c_str();
        args << "--wave" << num(setup.wave).c_str() << "--uvw" << axis << c.culets;
        QProcess cli;
        cli.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        cli.start(QStringLiteral(ZEN_CLI), args);
        ASSERT_TRUE(cli.waitForFinished(120000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        auto* copy = w->findChild<QPushButton*>("correctCopyAnvils");
        ASSERT_NE(copy, nullptr);
        if (!c.found) {
            ASSERT_EQ(cli.exitCode(), 2) << out.toStdString();
            const QString reason = err.section('\n', 0, 0).section("zenvoral-cli: ", 1);
            ASSERT_FALSE(reason.isEmpty()) << err.toStdString();
            EXPECT_EQ(search(), "No azimuths: " + reason);
            EXPECT_FALSE(copy->isEnabled());
            continue;
        }
        ASSERT_EQ(cli.exitCode(), 0) << err.toStdString();
        // "source-side anvil: culet [1 0 0], azimuth 23.41 +- 0.05 degrees (of 90), 512 records dipped, ..."
        const QRegularExpression side(
            "^(source|detector)-side anvil: culet \\[([-\\d ]+)\\], azimuth (\\S+) \\+- (\\S+) "
            "degrees \\(of (\\S+)\\), (.*)$",
            QRegularExpression::MultilineOption);
        int sides = 0;
        for (auto it = side.globalMatch(out); it.hasNext(); ++sides) {
            const QRegularExpressionMatch m = it.next();
            const QString said = m.captured(1).left(1).toUpper() + m.captured(1).mid(1) + "-side anvil: culet [" +
                                 m.captured(2) + "], azimuth " + m.captured(3) + "\u00b0 \u00b1 " + m.captured(4) +
                                 "\u00b0 (of a period of " + m.captured(5) + "\u00b0), " + m.captured(6);
            EXPECT_TRUE(search().contains(said)) << search().toStdString() << "\nagainst\n" << said.toStdString();
        }
        EXPECT_EQ(sides, 2) << out.toStdString();
        // The description's lines, as the batch command prints them, to copy.
        const QString lines = out.mid(out.indexOf("diamond_source = "));
        ASSERT_TRUE(lines.startsWith("diamond_source = 1 0 0 23.")) << out.toStdString();
        EXPECT_TRUE(search().endsWith(lines.trimmed())) << search().toStdString();
        ASSERT_TRUE(copy->isEnabled());
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), lines);
        EXPECT_FALSE(search().contains("--")) << search().toStdString();
        keep_screenshot(w);
    }
    // A culet that is no H K L, and generated data, are refused in the window's words.
    field("correctCuletSource")->setText("0 x 1");
    find();
    EXPECT_TRUE(search().startsWith("The source-side culet is no H K L")) << search().toStdString();
    EXPECT_FALSE(w->findChild<QPushButton*>("correctCopyAnvils")->isEnabled());
    click(kIdGenerate);
    find();
    EXPECT_TRUE(search().startsWith("Generated data have no measured beams")) << search().toStdString();
    // Found or refused, the kept description file is as it was.
    EXPECT_EQ(dir.get("dipping.dac"), description);
}

// Keep in the description writes the azimuths found into the kept description's file
// (its diamond_ lines replaced where they stand, every other byte as it was) and takes
// it again: the orientations in force are those found.
TEST_F(CorrectWindowTest, KeepsTheAzimuthsFoundInTheDescription) {
    setup = dipping_setup();
    dir.put("dipped.hkl", dipped_file(setup, SimAnvil{{1, 0, 0}, 23.4}, SimAnvil{{1, 1, 0}, 61.7}));
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3; ++i)
        type(kIdAxis1 + i,
             num(static_cast<double>(static_cast<float>(setup.axis_uvw[static_cast<std::size_t>(i)]))).c_str());
    // A comment and CR LF line ends, which must stay as they were.
    std::string original = "# the cell of run 7\r\n" + dir.get("dipping.dac");
    for (std::size_t at = 0; (at = original.find('\n', at)) != std::string::npos; at += 2)
        if (at == 0 || original[at - 1] != '\r') original.insert(at, "\r");
    dir.put("keep.dac", original);
    ASSERT_TRUE(take_cell_description(dlg(), dir / "keep.dac"));
    choose_input(dir / "dipped.hkl");
    w->findChild<QLineEdit*>("correctSpaceGroup")->setText("P21/c");
    w->findChild<QLineEdit*>("correctCuletSource")->setText("1 0 0");
    w->findChild<QLineEdit*>("correctCuletDetector")->setText("1 1 0");
    auto* keep = w->findChild<QPushButton*>("correctKeepAnvils");
    ASSERT_NE(keep, nullptr);
    EXPECT_FALSE(keep->isEnabled());
    QTest::mouseClick(w->findChild<QPushButton*>("correctFindAnvils"), Qt::LeftButton);
    ASSERT_TRUE(keep->isEnabled()) << w->findChild<QLabel*>("correctAnvilSearch")->text().toStdString();
    QTest::mouseClick(keep, Qt::LeftButton);
    const std::string written = dir.get("keep.dac");
    // The file as it was but for the two lines, which now give the azimuths found.
    std::string expected;
    for (std::size_t at = 0; at < original.size();) {
        const std::size_t end = original.find("\r\n", at);
        std::string line = original.substr(at, end - at);
        if (line.rfind("diamond_", 0) == 0) {
            const std::size_t from = written.find(line.substr(0, line.find(' ')) + " = ");
            ASSERT_NE(from, std::string::npos) << written;
            line = written.substr(from, written.find("\r\n", from) - from);
        }
        expected += line + "\r\n";
        at = end + 2;
    }
    EXPECT_EQ(written, expected);
    EXPECT_NE(written.find("diamond_source = 1 0 0 23."), std::string::npos) << written;
    EXPECT_NE(written.find("diamond_detector = 1 1 0 61."), std::string::npos) << written;
    const CellDescription* d = kept_cell_description(dlg());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->source.diamond.has_value());
    EXPECT_NEAR(d->source.diamond->rho_deg, 23.4, 0.5);
    EXPECT_EQ(d->detector.diamond->hkl, (std::array<int, 3>{1, 1, 0}));
    EXPECT_NEAR(d->detector.diamond->rho_deg, 61.7, 0.5);
}

// Every refusal says why in the window, and the output file chosen keeps what it held.
TEST_F(CorrectWindowTest, RefusalsLeaveTheOutputAsItWas) {
    std::string cut = input;  // the fifth record without its cosines
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) at = cut.find('\n', at) + 1;
    cut.replace(at + 28, cut.find('\r', at) - at - 28, "   1");
    dir.put("cut.hkl", cut);
    struct Case {
        const char* what;
        const char* input;
        const char* output;
        const char* description;
        const char* crystal;
        const char* words;
    } cases[] = {
        {"no description", "in.hkl", "out.hkl", nullptr, "", "anvil's thickness is not described: give \"anvil_source"},
        {"no anvils described", "in.hkl", "out.hkl", "no_anvils.dac", "",
         "anvil's thickness is not described: give \"anvil_source = T\" (mm) in the cell description"},
        {"another layout for the output", "in.hkl", "out.abs", "cell.dac", "", "keeps the input's layout"},
        {"a record without cosines", "cut.hkl", "out.hkl", "cell.dac", "", "cut.hkl:5: reflection"},
        {"a crystal larger than the hole", "in.hkl", "out.hkl", "cell.dac", "200", "larger than the gasket's hole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program = std::make_unique<Program>();
        QWidget* w = open_window();
        ASSERT_NE(w, nullptr);
        if (c.description != nullptr) {
            ASSERT_TRUE(take_cell_description(dlg(), dir / c.description));
        }
        dir.put(c.output, "kept as it was\r\n");
        choose_input(dir / c.input);
        choose_output(dir / c.output);
        w->findChild<QLineEdit*>("correctCrystalRadius")->setText(c.crystal);
        w->findChild<QLineEdit*>("correctCrystalHeight")->setText(*c.crystal != '\0' ? "30" : "");
        run(w);
        EXPECT_TRUE(message(w).contains(c.words)) << message(w).toStdString();
        // The desktop program's words: it has no options ("--anvil-source" once stood here).
        EXPECT_FALSE(message(w).contains("--")) << message(w).toStdString();
        EXPECT_EQ(dir.get(c.output), "kept as it was\r\n");
        stop();
    }
    // Refusals of the dialog's own say their reason too: the fields' (angles that form
    // no lattice), and a file choice the dialog refused (the output is the input).
    {
        program = std::make_unique<Program>();
        QWidget* w = open_window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(take_cell_description(dlg(), dir / "cell.dac"));
        choose_input(dir / "in.hkl");
        choose_output(dir / "out.hkl");
        type(kIdCell1 + 3, "60");
        type(kIdCell1 + 4, "6");
        run(w);
        EXPECT_EQ(message(w),
                  "A field of the dialog is refused: INVALID VALUE IN CELL ANGLE FIELDS (the three cell angles form "
                  "no lattice)");
        EXPECT_EQ(dir.get("out.hkl"), "kept as it was\r\n");
        type(kIdCell1 + 3, num(setup.cell[3]).c_str());
        type(kIdCell1 + 4, num(setup.cell[4]).c_str());
        choose_output(dir / "in.hkl");
        run(w);
        EXPECT_TRUE(
            message(w).startsWith("Choose the input file and the output file in the dialog.\nThe dialog said: "
                                  "ERROR OPENING OUTPUT DATA FILE"))
            << message(w).toStdString() << " / " << status();
        EXPECT_EQ(dir.get("in.hkl"), input);
        stop();
    }
    // Generated data: nothing to correct.
    program = std::make_unique<Program>();
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    click(kIdGenerate);
    run(w);
    EXPECT_TRUE(message(w).contains("no measured beams")) << message(w).toStdString();
}

// The lines of the dialog's files and the kept description follow the dialog while the
// window is open (they once changed only when Correct was pressed).
TEST_F(CorrectWindowTest, ItsLinesFollowTheDialog) {
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(files(w).startsWith("Input: none chosen\nOutput: none chosen\nCell description: none"))
        << files(w).toStdString();
    choose_input(dir / "in.hkl");
    const auto line = [&](int i) { return files(w).section('\n', i, i); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return line(0).startsWith("Input: ") && line(0).endsWith("in.hkl"); }, 2000))
        << files(w).toStdString();
    choose_output(dir / "out.hkl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return line(1).startsWith("Output: ") && line(1).endsWith("out.hkl"); }, 2000))
        << files(w).toStdString();
    ASSERT_TRUE(take_cell_description(dlg(), dir / "cell.dac"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return files(w).contains("Cell description: cell.dac"); }, 2000))
        << files(w).toStdString();
    click(kIdGenerate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files(w).contains("Input: generated data"); }, 2000))
        << files(w).toStdString();
}

// After a correction the histogram shows its bars, its line of values and its whole
// caption at the window's own size (the caption was cut off at the default size, at
// scale 1 and 2 alike).
TEST_F(CorrectWindowTest, TheHistogramsLabelsShowWhole) {
    QWidget* w = open_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(take_cell_description(dlg(), dir / "cell.dac"));
    choose_input(dir / "in.hkl");
    choose_output(dir / "out.hkl");
    // A message of four lines (some records blocked by the cell) above the histogram.
    w->findChild<QLineEdit*>("correctMuAnvil")->setText("0.25");
    w->findChild<QLineEdit*>("correctCrystalRadius")->setText("40");
    w->findChild<QLineEdit*>("correctCrystalHeight")->setText("30");
    run(w);
    ASSERT_TRUE(message(w).contains("blocked by the cell")) << message(w).toStdString();
    QApplication::processEvents();
    auto* histogram = w->findChild<QWidget*>("correctHistogram");
    EXPECT_GE(histogram->height(), histogram->minimumHeight());
    // Within the window: a longer message once pushed its lower part off the window.
    EXPECT_LE(histogram->mapTo(w, QPoint(0, histogram->height())).y(), w->height());
    const QImage shot = histogram->grab().toImage();
    // Rows that hold text or lines (dark pixels), from the bottom up: the caption, the
    // values, the axis. The bottom rows are empty: nothing runs off the edge.
    const auto dark_in_row = [&](int y) {
        int n = 0;
        for (int x = 0; x < shot.width(); ++x) n += qGray(shot.pixel(x, y)) < 110 ? 1 : 0;
        return n;
    };
    for (int y = shot.height() - 3; y < shot.height(); ++y) EXPECT_EQ(dark_in_row(y), 0) << "row " << y;
    int bands = 0, y = shot.height() - 1;
    while (y >= 0 && dark_in_row(y) < shot.width() / 2) {  // up to the axis line
        if (dark_in_row(y) > 0 && (y + 1 >= shot.height() || dark_in_row(y + 1) == 0)) ++bands;
        --y;
    }
    EXPECT_GE(y, 0) << "no axis line";
    EXPECT_EQ(bands, 2) << "the values and the caption under the axis";
    keep_screenshot(w);
}

}  // namespace
}  // namespace zen
