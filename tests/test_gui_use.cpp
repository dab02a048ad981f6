// The desktop program as a crystallographer uses it, through the real widgets:
// what a restart keeps, what the status line and the file labels show, the group
// titles, the save dialog's suffix and folders, drag and drop, and the tooltips.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QUrl>

#include <filesystem>

#include "gui_support.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

using testing_support::cli_output;
using testing_support::DialogTest;
using testing_support::fixture;
using testing_support::slurp;
using testing_support::when_modal;

class DeskUse : public DialogTest {
protected:
    // The remembered folders start empty in every test (the store is the tests'
    // own, see gui_main.cpp).
    void SetUp() override {
        DialogTest::SetUp();
        QSettings().clear();
    }
    std::string axis_labels() { return text(kIdAxisLabel1) + text(kIdAxisLabel1 + 1) + text(kIdAxisLabel1 + 2); }

    // The columns of a widget's picture, within `area`, that hold anything but the
    // background colour: the first and the last, or -1 when there are none.
    static std::pair<int, int> ink_columns(const QImage& image, const QRect& area, QRgb background) {
        int first = -1, last = -1;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (image.pixel(x, y) != background) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return {first, last};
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

// What a restart keeps: each row starts the program on a saved settings file, checks
// what the dialog shows, runs on generated data without editing anything, and
// checks the file saved after the run. Every saved value comes back as it was saved,
// so the run rewrites the file byte for byte (less lines after the fourth); and the
// axis mode comes back too (a run with the reciprocal axis saves IHKL 1; a start that
// selected UVW again would compute with the direct axis [1 1 0] without a change on
// screen).
TEST_F(DeskUse, SavedSettingsComeBackAndARunWithoutEditsKeepsThem) {
    struct Row {
        const char* name;
        std::string file;  // zenvoral.dat at the start
        std::vector<std::pair<int, const char*>> shown;
        int ihkl;  // the axis mode the dialog opens on
        const char* output;
        QStringList cli;    // the batch command that writes the same output, when compared
        std::string saved;  // zenvoral.dat after the run
    };
    auto axis_mode_file = [](int ihkl) {
        return "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n"
               "   0.70930  40.00000\r\n"
               "    " +
               std::to_string(ihkl) +
               "   1.00000   1.00000   0.00000\r\n"
               "   -1    2\r\n";
    };
    const std::string monoclinic_hkl =
        "   7.77270   8.72160  10.86370  90.00000 102.98300  90.00000\r\n"
        "   0.71073  35.50000\r\n"
        "    1   0.50000   0.50000  -1.70000\r\n"
        "   -1    2\r\n";
    const std::string monoclinic_uvw =
        "   7.77270   8.72160  10.86370  90.00000 102.98300  90.00000\r\n"
        "   0.71073  89.12345\r\n"
        "    0   0.50000   0.00000   1.00000\r\n"
        "   -1    1\r\n";
    const Row rows[] = {
        // The wavelength is shown as saved, not cut to F6.4; the fifth line goes.
        {"values and the reciprocal axis, with a fifth line",
         monoclinic_hkl + "a fifth line\r\n",
         {{kIdWave, "0.71073"}, {kIdPsiMax, "35.500"}, {1011, " 102.98300"}, {kIdAxis1, "0.5"}, {kIdAxis1 + 2, "-1.7"}},
         1,
         "out.hkl",
         {},
         monoclinic_hkl},
        {"more decimals than the layouts show",
         monoclinic_uvw,
         {{kIdWave, "0.71073"},
          {kIdPsiMax, "89.12345"},
          {1007, "   7.77270"},
          {1011, " 102.98300"},
          {kIdAxis1, "0.5"},
          {kIdAxis1 + 2, "  1"}},
         0,
         "out.abs",
         {},
         monoclinic_uvw},
        {"reciprocal axis (1 1 0)",
         axis_mode_file(1),
         {},
         1,
         "out.hkl",
         {"generate", "cli.hkl", "--hkl", "1", "1", "0"},
         axis_mode_file(1)},
        {"direct axis [1 1 0]",
         axis_mode_file(0),
         {},
         0,
         "out.hkl",
         {"generate", "cli.hkl", "--uvw", "1", "1", "0"},
         axis_mode_file(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stop();
        dir.put("zenvoral.dat", row.file);
        start();
        for (const auto& [id, value] : row.shown) EXPECT_EQ(text(id), value) << "control " << id;
        EXPECT_EQ(p().st.FLAGS.IHKL, row.ihkl);
        EXPECT_EQ(checked(kIdReciprocalAxis), row.ihkl == 1) << "the dialog opens on the saved axis mode";
        EXPECT_EQ(checked(kIdDirectAxis), row.ihkl == 0);
        EXPECT_EQ(axis_labels(), row.ihkl == 1 ? "hkl" : "UVW");
        EXPECT_EQ(p().st.FILES.INTYPE, -1);

        // A run without editing uses what is shown, which is what was saved.
        click(kIdGenerate);
        choose_output(dir / row.output);
        click(kIdRun);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
        EXPECT_EQ(dir.get("zenvoral.dat"), row.saved) << "nothing changed on screen, nothing changes in the file";
        if (!row.cli.empty()) {
            EXPECT_EQ(dir.get(row.output), cli_output(dir.path(), row.cli, "cli.hkl"));
        }
    }
}

// The longest end message of a pass, and a message of the full 80 characters, are
// on the screen whole: no ink touches either side of the status line.
TEST_F(DeskUse, StatusLineShowsEveryMessageWhole) {
    start();
    auto* line = qobject_cast<StatusLabel*>(control(kIdStatus));
    const std::string messages[] = {
        "PROGRAM COMPLETED:  7197 REFLECTIONS INPUT 1912 OUTPUT   66 TOO LARGE TO WRITE",
        "  ERROR READING INPUT FILE AT LINE 12345: WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
        "PROCESSING REFLECTION     7",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        WLINE(dlg(), message);
        EXPECT_EQ(status(), message);
        const QImage image = line->grab().toImage();
        const QRect area = line->contentsRect();
        const auto [first, last] = ink_columns(image, area, line->palette().window().color().rgb());
        ASSERT_GE(first, 0) << "nothing drawn";
        EXPECT_GT(first, area.left() + 1) << "cut on the left";
        EXPECT_LT(last, area.right() - 1) << "cut on the right";
    }
}

// A long name is shortened in its middle, so that its end (which tells the files of
// one series apart) stays; the label's text is still the whole name, and the whole
// path is its tooltip.
TEST_F(DeskUse, LongFileNamesAreElidedInTheMiddle) {
    const std::string in = "sucrose_high_pressure_2GPa_run001.hkl";
    const std::string out = "sucrose_high_pressure_2GPa_run001_accessible.hkl";
    dir.put(in, fixture("sucrose_excerpt.hkl"));
    start();
    choose_input(dir / in);
    choose_output(dir / out);
    QCoreApplication::processEvents();
    for (const auto& [id, name] : {std::pair{kIdInputName, in}, std::pair{kIdOutputName, out}}) {
        SCOPED_TRACE(name);
        auto* label = qobject_cast<QLabel*>(control(id));
        EXPECT_EQ(label->text().toStdString(), name);
        EXPECT_EQ(label->toolTip().toStdString(), dir / name);
        const QString elided =
            label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle, label->contentsRect().width());
        ASSERT_NE(elided, label->text()) << "the name must be too long for the label";
        EXPECT_TRUE(elided.endsWith(QString::fromStdString(name.substr(name.size() - 10))));
        // The label looks exactly like a plain label showing the elided name.
        QLabel reference(elided, label->parentWidget());
        reference.setStyle(label->style());
        reference.setFont(label->font());
        reference.setAlignment(label->alignment());
        reference.setGeometry(label->geometry());
        EXPECT_EQ(label->grab().toImage(), reference.grab().toImage());
    }
    // Back to no file: the label's own tooltip again, no stale path.
    cancel(kIdSelectInput);
    EXPECT_EQ(text(kIdInputName), "No file selected");
    EXPECT_EQ(control(kIdInputName)->toolTip().toStdString().find(dir.path().string()), std::string::npos);
}

// The Input and Output boxes overlap in the template: the Output title must look as
// it would with no Input box behind it, not struck through by that box's frame.
TEST_F(DeskUse, GroupTitlesAreNotStruckThrough) {
    start();
    QWidget* dialog = dialog_widget(dlg());
    auto* input = dialog->findChild<QGroupBox*>(QStringLiteral("inputBox"));
    auto* output = dialog->findChild<QGroupBox*>(QStringLiteral("outputBox"));
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(input->geometry().intersects(output->geometry()));
    // Where the style puts the Output title, in the dialog.
    QStyleOptionGroupBox option;
    option.initFrom(output);
    option.text = output->title();
    option.textAlignment = output->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = output->style()
                            ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, output)
                            .translated(output->pos());
    ASSERT_TRUE(input->geometry().intersects(title)) << "the Input box reaches into the Output title";
    QCoreApplication::processEvents();
    const QImage with_input = dialog->grab(title).toImage();
    input->hide();
    const QImage alone = dialog->grab(title).toImage();
    input->show();
    EXPECT_EQ(with_input, alone);
}

// The save dialog's default suffix follows the filter shown: ".hkl" under "SHELX
// hkl", "exp" under the others, also when the user changes the filter.
TEST_F(DeskUse, SaveSuffixFollowsTheChosenFilter) {
    auto is_file_dialog = [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr && w->isVisible(); };
    const struct {
        int start_index;  // the filter the dialog opens with
        int pick;         // the filter the user picks (0: none)
        const char* file;
    } cases[] = {
        {3, 0, "result.hkl"}, {1, 0, "result.exp"}, {2, 0, "result.exp"}, {1, 3, "result.hkl"}, {3, 2, "result.exp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove(dir / c.file);
        when_modal(is_file_dialog, [&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (c.pick != 0) {
                auto* combo = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                ASSERT_NE(combo, nullptr);
                // What a pick in the list does: the index, then the text.
                combo->setCurrentIndex(c.pick - 1);
                emit combo->activated(c.pick - 1);
                emit combo->textActivated(combo->itemText(c.pick - 1));
            }
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setText(QStringLiteral("result"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        DialogFileChooser files;
        std::string chosen;
        ASSERT_TRUE(files.choose({true, "Open Output Data File", c.start_index}, chosen));
        EXPECT_EQ(chosen, dir / c.file);
    }
}

// Each kind of file dialog opens where that kind of file was last chosen, also in a
// chooser made after a restart; a folder that is gone falls back to the working
// folder.
TEST_F(DeskUse, FoldersAreRememberedAcrossRestarts) {
    std::filesystem::create_directories(dir.path() / "data");
    std::filesystem::create_directories(dir.path() / "results");
    dir.put("data/in.hkl", fixture("sucrose_excerpt.hkl"));
    auto is_file_dialog = [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr && w->isVisible(); };
    // Opens a dialog, notes its folder, and answers with `name` (empty: cancel).
    auto dialog_folder = [&](bool save, const std::string& name) {
        QString folder;
        when_modal(is_file_dialog, [&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            folder = d->directory().absolutePath();
            if (name.empty()) {
                d->reject();
                return;
            }
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setText(QString::fromStdString(name));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        DialogFileChooser files;  // a new one each time, as after a restart
        std::string chosen;
        files.choose({save, save ? "Open Output Data File" : "Open Input Data File", 1}, chosen);
        return folder.toStdString();
    };
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(dialog_folder(false, dir / "data/in.hkl"), cwd);
    EXPECT_EQ(dialog_folder(true, dir / "results/out.hkl"), cwd);
    EXPECT_EQ(dialog_folder(false, ""), dir / "data");
    EXPECT_EQ(dialog_folder(true, ""), dir / "results");
    std::filesystem::remove_all(dir.path() / "results");
    EXPECT_EQ(dialog_folder(true, ""), cwd);
    // Only the program's own settings store holds them, never the settings file.
    EXPECT_FALSE(std::filesystem::exists(dir / "zenvoral.dat"));
}

// A reflection file dropped on the dialog is chosen as input, with the Select
// button's checks and type rule; a SHELX file or a CIF fills the cell and the
// wavelength and says from where.
TEST_F(DeskUse, DroppedFiles) {
    dir.put("in.hkl", fixture("sucrose_excerpt.hkl"));
    for (const char* name : {"sucrose.cif", "05srv085.ins", "2240189.res"}) dir.put(name, fixture(name));
    dir.put("broken.cif", "data_x\n_cell_length_a 5.0\n_cell_length_b 'unclosed\n");
    dir.put("nocell.res", "TITL x\nLATT 1\nEND\n");
    start();

    ASSERT_TRUE(drop(dir / "in.hkl"));
    EXPECT_EQ(p().st.FILES.INSTATE, 1);
    EXPECT_EQ(p().st.FILES.INTYPE, 2);
    EXPECT_EQ(text(kIdInputName), "in.hkl");
    choose_output(dir / "out.abs");
    EXPECT_TRUE(enabled(kIdRun));
    // The chosen output file is refused as input, as through the Select button. (Choosing
    // it creates nothing: the file is there from an earlier run.)
    dir.put("out.abs", "written by an earlier run\r\n");
    ASSERT_TRUE(drop(dir / "out.abs"));
    EXPECT_EQ(status(), "ERROR OPENING INPUT DATA FILE");
    EXPECT_EQ(p().st.FILES.INSTATE, 0);

    auto cell = [&] {
        std::string all;
        for (int id = kIdCell1; id < kIdCell1 + 6; ++id) all += text(id) + "|";
        return all + text(kIdWave);
    };
    const struct {
        const char* file;
        const char* fields;
        const char* message;
    } cells[] = {
        {"sucrose.cif", "   7.77270|   8.72160|  10.86370|  90.00000| 102.98300|  90.00000|0.71073",
         "CELL AND WAVELENGTH TAKEN FROM sucrose.cif, SPACE GROUP P 1 21 1 FOR THE PLAN"},
        {"05srv085.ins", "  14.26420|  12.14270|  19.66530|  90.00000|  99.33500|  90.00000|0.71073",
         "CELL AND WAVELENGTH TAKEN FROM 05srv085.ins, SPACE GROUP P 1 21/c 1 FOR THE PLAN"},
        {"2240189.res", "  16.19300|  16.19300|  11.24210|  90.00000|  90.00000| 120.00000|0.71073",
         "CELL AND WAVELENGTH TAKEN FROM 2240189.res, SPACE GROUP R -3 c:H FOR THE PLAN"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.file);
        type(kIdWave, QStringLiteral("1.5"));
        ASSERT_TRUE(drop(dir / c.file));
        EXPECT_EQ(cell(), c.fields);
        EXPECT_EQ(status(), c.message);
    }
    EXPECT_EQ(p().st.FILES.INSTATE, 0) << "a cell file is not taken as input";
    // Broken files change nothing and say why.
    for (const char* name : {"broken.cif", "nocell.res"}) {
        SCOPED_TRACE(name);
        const std::string before = cell();
        ASSERT_TRUE(drop(dir / name));
        EXPECT_EQ(cell(), before);
        EXPECT_EQ(status().rfind(std::string("NO CELL TAKEN FROM ") + name + ": ", 0), 0u) << status();
    }
    // A folder is not a file to drop.
    EXPECT_FALSE(drop(dir.path().string()));
}

// A dropped cell description: its openings take the Psi max field's place for the
// sides it names, in a run (the same records as the batch command with the same
// openings, and the status line says which were used) and in the Plan window's reader.
// A refused description says why and leaves the one opening.
TEST_F(DeskUse, DroppedCellDescription) {
    dir.put("in.hkl", fixture("sucrose_excerpt.hkl"));
    dir.put("cell.dac", "# two seats\r\npsimax_source = 30\r\npsimax_detector = 20   # the narrow side\r\n");
    dir.put("bad.dac", "psimax_source = 30\npsimax_detector = 95\n");
    start();

    ASSERT_TRUE(drop(dir / "bad.dac"));
    EXPECT_EQ(status().rfind("NO CELL DESCRIPTION TAKEN: ", 0), 0u) << status();
    EXPECT_NE(status().find("bad.dac:2:"), std::string::npos) << status();
    RunState trial;
    std::string refused;
    ASSERT_TRUE(read_parameters(dlg(), trial, refused)) << refused;
    EXPECT_FALSE(two_openings(trial));

    ASSERT_TRUE(drop(dir / "cell.dac"));
    EXPECT_EQ(status(), "CELL DESCRIPTION TAKEN FROM cell.dac: PSI MAX SOURCE 30 PSI MAX DETECTOR 20");
    EXPECT_EQ(p().st.FILES.INSTATE, 0) << "a description is not taken as input";
    ASSERT_TRUE(read_parameters(dlg(), trial, refused)) << refused;
    EXPECT_EQ(source_opening(trial), 30.0f);
    EXPECT_EQ(detector_opening(trial), 20.0f);

    ASSERT_TRUE(drop(dir / "in.hkl"));
    choose_output(dir / "out.hkl");
    click(kIdRun);
    EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
    EXPECT_EQ(status().substr(status().size() - 31), "(PSI MAX SOURCE 30 DETECTOR 20)") << status();
    const std::string written = slurp(dir / "out.hkl");
    EXPECT_EQ(written, cli_output(dir.path(),
                                  {"restrict", "in.hkl", "two.hkl", "--psimax-source", "30", "--psimax-detector", "20",
                                   "--quiet"},
                                  "two.hkl"));
    EXPECT_NE(written, cli_output(dir.path(), {"restrict", "in.hkl", "one.hkl", "--quiet"}, "one.hkl"))
        << "the openings changed the run";
}

// Cell... takes the unit cell and wavelength of a CIF or a SHELX .ins/.res as a
// dropped one does (a CIF's reflections do not become the input), and a cell
// description as before; its dialog offers both kinds first.
TEST_F(DeskUse, CellButtonTakesACellFileOrADescription) {
    for (const char* name : {"sucrose.cif", "05srv085.ins", "2240189.res"}) dir.put(name, fixture(name));
    dir.put("refl.cif", fixture("sucrose.cif") +
                            "\n_shelx_hkl_file\n;\n   1   0   0   10.00    1.00\n   0   0   0"
                            "    0.00    0.00\n;\n");
    dir.put("cell.dac", "psimax_source = 30\npsimax_detector = 20\n");
    dir.put("bad.res", "TITL x\nLATT 1\nEND\n");
    start();
    auto* button = dialog_widget(dlg())->findChild<QPushButton*>(QStringLiteral("openCell"));
    ASSERT_NE(button, nullptr);
    auto fields = [&] {
        std::string all;
        for (int id = kIdCell1; id < kIdCell1 + 6; ++id) all += text(id) + "|";
        return all + text(kIdWave);
    };
    const std::string sucrose = "   7.77270|   8.72160|  10.86370|  90.00000| 102.98300|  90.00000|0.71073";
    const struct {
        const char* file;
        std::string fields;  // "" : as they were
        const char* said;
    } cases[] = {
        {"sucrose.cif", sucrose, "CELL AND WAVELENGTH TAKEN FROM sucrose.cif, SPACE GROUP P 1 21 1 FOR THE PLAN"},
        {"05srv085.ins", "  14.26420|  12.14270|  19.66530|  90.00000|  99.33500|  90.00000|0.71073",
         "CELL AND WAVELENGTH TAKEN FROM 05srv085.ins, SPACE GROUP P 1 21/c 1 FOR THE PLAN"},
        {"2240189.res", "  16.19300|  16.19300|  11.24210|  90.00000|  90.00000| 120.00000|0.71073",
         "CELL AND WAVELENGTH TAKEN FROM 2240189.res, SPACE GROUP R -3 c:H FOR THE PLAN"},
        {"refl.cif", sucrose, "CELL AND WAVELENGTH TAKEN FROM refl.cif, SPACE GROUP P 1 21 1 FOR THE PLAN"},
        {"cell.dac", "", "CELL DESCRIPTION TAKEN FROM cell.dac: PSI MAX SOURCE 30 PSI MAX DETECTOR 20"},
        {"bad.res", "", "NO CELL TAKEN FROM bad.res: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (int i = 0; i < 3; ++i) type(kIdCell1 + i, QStringLiteral("5"));
        type(kIdWave, QStringLiteral("1.5"));
        const std::string before = fields();
        QStringList filters;
        when_modal([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr && w->isVisible(); },
                   [&](QWidget* w) {
                       filters = qobject_cast<QFileDialog*>(w)->nameFilters();
                       auto* name = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       name->setText(QString::fromStdString(dir / c.file));
                       QTest::keyClick(name, Qt::Key_Return);
                   });
        QTest::mouseClick(button, Qt::LeftButton);
        ZEN_WAIT_FOR(QApplication::activeModalWidget() == nullptr, 5000);
        ASSERT_FALSE(filters.isEmpty());
        EXPECT_EQ(filters.constFirst(), "Cell descriptions and cells (*.dac *.cif *.ins *.res)");
        EXPECT_EQ(fields(), c.fields.empty() ? before : c.fields);
        EXPECT_EQ(status().rfind(c.said, 0), 0u) << status();
        EXPECT_EQ(p().st.FILES.INSTATE, 0) << "the input stays unchosen";
    }
    RunState trial;
    std::string refused;
    ASSERT_TRUE(read_parameters(dlg(), trial, refused)) << refused;
    EXPECT_EQ(source_opening(trial), 30.0f) << "the description is kept";
}

// The description in force is shown above Psi max with its name and openings, the
// very openings a run uses; the Psi max field is disabled while the description gives
// both. Its path is kept across a restart; Clear gives the field back, also for the
// next start. A description whose file has gone by the next start is said and dropped.
TEST_F(DeskUse, CellDescriptionInForceIsShownKeptAndCleared) {
    dir.put("in.hkl", fixture("sucrose_excerpt.hkl"));
    dir.put("cell.dac", "psimax_source = 30\npsimax_detector = 20.5\n");
    dir.put("source.dac", "psimax_source = 35\n");
    start();
    auto in_force = [this] {
        return dialog_widget(dlg())->findChild<QLabel*>(QStringLiteral("cellDescriptionInForce"),
                                                        Qt::FindDirectChildrenOnly);
    };
    auto openings = [this] {
        RunState trial;
        std::string refused;
        EXPECT_TRUE(read_parameters(dlg(), trial, refused)) << refused;
        return std::pair(source_opening(trial), detector_opening(trial));
    };
    ASSERT_NE(in_force(), nullptr);
    EXPECT_FALSE(in_force()->isVisibleTo(dialog_widget(dlg()))) << "none taken";
    EXPECT_TRUE(enabled(kIdPsiMax));

    ASSERT_TRUE(drop(dir / "cell.dac"));
    const QString shown = in_force()->text();
    EXPECT_TRUE(in_force()->isVisibleTo(dialog_widget(dlg())));
    for (const char* part : {"cell.dac", "source 30°", "detector 20.5°", "Clear"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(part))) << part << " in " << shown.toStdString();
    EXPECT_FALSE(enabled(kIdPsiMax)) << "the field is not used";
    EXPECT_EQ(openings(), std::pair(30.0f, 20.5f));
    drop(dir / "in.hkl");
    choose_output(dir / "out.hkl");
    click(kIdRun);
    EXPECT_EQ(status().substr(status().size() - 33), "(PSI MAX SOURCE 30 DETECTOR 20.5)") << status();

    // After a restart: the same description, the same openings.
    stop();
    start();
    EXPECT_EQ(status(), "Select Files and Set Parameters");
    EXPECT_EQ(in_force()->text(), shown);
    EXPECT_FALSE(enabled(kIdPsiMax));
    EXPECT_EQ(openings(), std::pair(30.0f, 20.5f));

    // One side named: the other is the field's, which stays in use.
    ASSERT_TRUE(drop(dir / "source.dac"));
    EXPECT_TRUE(in_force()->text().contains(QStringLiteral("source 35°, detector the Psi max field")))
        << in_force()->text().toStdString();
    EXPECT_TRUE(enabled(kIdPsiMax));
    type(kIdPsiMax, "25");
    EXPECT_EQ(openings(), std::pair(35.0f, 25.0f));

    // Clear: the field for both sides, now and after a restart.
    emit in_force()->linkActivated(QStringLiteral("clear"));
    EXPECT_EQ(status(), "CELL DESCRIPTION CLEARED: PSI MAX FROM ITS FIELD");
    EXPECT_FALSE(in_force()->isVisibleTo(dialog_widget(dlg())));
    EXPECT_TRUE(enabled(kIdPsiMax));
    EXPECT_EQ(openings(), std::pair(25.0f, 25.0f));
    stop();
    start();
    EXPECT_FALSE(in_force()->isVisibleTo(dialog_widget(dlg())));
    EXPECT_EQ(openings(), std::pair(40.0f, 40.0f));

    // The file gone by the next start.
    ASSERT_TRUE(drop(dir / "cell.dac"));
    std::filesystem::remove(dir / "cell.dac");
    stop();
    start();
    EXPECT_EQ(status().rfind("NO CELL DESCRIPTION TAKEN: ", 0), 0u) << status();
    EXPECT_FALSE(in_force()->isVisibleTo(dialog_widget(dlg())));
    EXPECT_TRUE(enabled(kIdPsiMax));
    stop();
    start();
    EXPECT_EQ(status(), "Select Files and Set Parameters") << "said once";
}

// The units beside the fields: each right of its field, inside the field's box, in
// free space (over no other control), its text whole.
TEST_F(DeskUse, UnitsBesideTheFields) {
    start();
    QWidget* dialog = dialog_widget(dlg());
    const struct {
        const char* name;
        int field;
        const char* box;
        const char* unit;
    } units[] = {
        {"unitCellA", kIdCell1, "cellBox", "Å"},        {"unitCellB", kIdCell1 + 1, "cellBox", "Å"},
        {"unitCellC", kIdCell1 + 2, "cellBox", "Å"},    {"unitCellAlpha", kIdCell1 + 3, "cellBox", "°"},
        {"unitCellBeta", kIdCell1 + 4, "cellBox", "°"}, {"unitCellGamma", kIdCell1 + 5, "cellBox", "°"},
        {"unitWavelength", kIdWave, "waveBox", "Å"},    {"unitPsiMax", kIdPsiMax, "psiBox", "°"},
    };
    for (const auto& u : units) {
        SCOPED_TRACE(u.name);
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(u.name), Qt::FindDirectChildrenOnly);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(u.unit));
        const QRect at = label->geometry();
        EXPECT_GT(at.left(), control(u.field)->geometry().right());
        EXPECT_LE(at.right(), dialog->findChild<QWidget*>(QString::fromLatin1(u.box))->geometry().right() - 2)
            << "on or past its box's frame";
        EXPECT_GE(at.width(), label->fontMetrics().horizontalAdvance(label->text())) << "text cut";
        for (QWidget* c : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (c != label && c->isVisibleTo(dialog) && qobject_cast<QGroupBox*>(c) == nullptr) {
                EXPECT_FALSE(c->geometry().intersects(at)) << "overlaps " << c->objectName().toStdString();
            }
        }
    }
}

// The progress count of a set whose size is known ahead: the total, and the time left
// at the rate so far once there is a rate to go by.
TEST(GeneratedProgress, CountsTowardsTheTotalWithTheTimeLeft) {
    const struct {
        int n;
        double total, fraction, seconds;
        const char* line;
    } cases[] = {
        {1234, 71196722.0, 0.0, 0.0, "PROCESSING REFLECTION  1234 OF ABOUT 71200000"},
        {123456, 71196722.0, 0.25, 10.0, "PROCESSING REFLECTION  123456 OF ABOUT 71200000, 0:00:30 LEFT"},
        {5, 950.4, 0.5, 0.5, "PROCESSING REFLECTION     5 OF ABOUT 950"},            // under a second
        {7, 1e9, 0.0005, 100.0, "PROCESSING REFLECTION     7 OF ABOUT 1000000000"},  // too little done
        {1, 1e9, 0.01, 100.0, "PROCESSING REFLECTION     1 OF ABOUT 1000000000, 2:45:00 LEFT"},
        {99, 99.96, 0.999, 3.0, "PROCESSING REFLECTION    99 OF ABOUT 100, 0:00:00 LEFT"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_towards(c.n, c.total, c.fraction, c.seconds), c.line);
}

// Every control says what it is; the fields give their unit and range, the axis the
// difference between a direct and a reciprocal vector.
TEST_F(DeskUse, EveryControlHasATooltip) {
    start();
    QWidget* dialog = dialog_widget(dlg());
    for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    const std::pair<int, const char*> mentions[] = {
        {kIdWave, "Å"},         {kIdCell1, "Å"},          {kIdCell1 + 3, "degrees"},
        {kIdPsiMax, "degrees"}, {kIdDirectAxis, "[UVW]"}, {kIdReciprocalAxis, "(hkl)"},
        {kIdAxis1, "[UVW]"},    {kIdAxis1, "(hkl)"},
    };
    for (const auto& [id, word] : mentions)
        EXPECT_TRUE(control(id)->toolTip().contains(QString::fromUtf8(word)))
            << id << ": " << control(id)->toolTip().toStdString();
}

}  // namespace
}  // namespace zen
