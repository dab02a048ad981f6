// The desktop program driven through its real widgets: start-up, file selection,
// the axis labels, Run, and the toolkit's promises about painting and closing.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "dialog/main_window.hpp"
#include "gui_support.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

using testing_support::cli_output;
using testing_support::DialogTest;
using testing_support::fixture;
using testing_support::slurp;

constexpr const char* kDefaultSettings =
    "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n"
    "   0.70930  40.00000\r\n"
    "    0   0.00000   0.00000   1.00000\r\n"
    "    1    1\r\n";

class Dialog : public DialogTest {};

TEST_F(Dialog, FirstStartWritesDefaultsAndShowsThem) {
    start();
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings);
    const std::pair<int, const char*> fields[] = {
        {kIdWave, "0.7093"},
        {kIdPsiMax, "40.000"},
        {1007, "   5.00000"},
        {1008, "   5.00000"},
        {1009, "   5.00000"},
        {1010, "  90.00000"},
        {1011, "  90.00000"},
        {1012, "  90.00000"},
        {kIdAxis1, "  0"},
        {kIdAxis1 + 1, "  0"},
        {kIdAxis1 + 2, "  1"},
        {kIdInputName, "No file selected"},
        {kIdOutputName, "No file selected"},
        {kIdStatus, "Select Files and Set Parameters"},  // the toolkit drops the trailing blank
        {kIdAxisLabel1, "U"},
        {kIdAxisLabel1 + 1, "V"},
        {kIdAxisLabel1 + 2, "W"},
    };
    for (const auto& [id, shown] : fields) EXPECT_EQ(text(id), shown) << "control " << id;
    EXPECT_FALSE(enabled(kIdRun));
    EXPECT_TRUE(checked(kIdDirectAxis));
    EXPECT_FALSE(checked(kIdReciprocalAxis));
    EXPECT_FALSE(checked(kIdGenerate));
    EXPECT_EQ(p().st.FILES.INSTATE, 0);
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
}

TEST_F(Dialog, AxisLabelsFollowTheRadioButtons) {
    start();
    auto labels = [&] { return text(kIdAxisLabel1) + text(kIdAxisLabel1 + 1) + text(kIdAxisLabel1 + 2); };
    click(kIdReciprocalAxis);
    EXPECT_EQ(labels(), "hkl");
    EXPECT_EQ(text(kIdAxis1 + 2), "  1") << "the fields keep their numbers";
    click(kIdReciprocalAxis);
    EXPECT_EQ(labels(), "hkl");
    click(kIdDirectAxis);
    EXPECT_EQ(labels(), "UVW");
    EXPECT_TRUE(checked(kIdDirectAxis));
}

// The input side of file selection: each row starts a fresh dialog, takes its steps
// and checks the input state, the label, the check box, the type and the Run button.
enum class Step { Good, Missing, Cancel, Box };

TEST_F(Dialog, InputStateTable) {
    dir.put("in.hkl", fixture("sucrose_excerpt.hkl"));
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int instate;
        const char* label;
        bool box;
        int intype;
        const char* status;
    };
    const char* kPrompt = "Select Files and Set Parameters";
    const Row rows[] = {
        {"file chosen", {Step::Good}, 1, "in.hkl", false, 2, kPrompt},
        {"open fails", {Step::Missing}, 0, "No file selected", false, 1, "ERROR OPENING INPUT DATA FILE"},
        {"cancel from none", {Step::Cancel}, 0, "No file selected", false, 1, kPrompt},
        {"reselect and cancel closes", {Step::Good, Step::Cancel}, 0, "No file selected", false, 2, kPrompt},
        {"generate from none", {Step::Box}, -1, "Dummy file selected", true, -1, kPrompt},
        {"generate replaces a file", {Step::Good, Step::Box}, -1, "Dummy file selected", true, -1, kPrompt},
        {"generate unchecked", {Step::Box, Step::Box}, 0, "No file selected", false, -1, kPrompt},
        {"file replaces generate", {Step::Box, Step::Good}, 1, "in.hkl", false, 2, kPrompt},
        {"failed open after generate",
         {Step::Box, Step::Missing},
         0,
         "No file selected",
         true,
         -1,
         "ERROR OPENING INPUT DATA FILE"},
        {"then unchecked", {Step::Box, Step::Missing, Step::Box}, 0, "No file selected", false, -1, kPrompt},
        {"cancel keeps generate", {Step::Box, Step::Cancel}, -1, "Dummy file selected", true, -1, kPrompt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stop();
        start();
        for (Step step : row.steps) {
            switch (step) {
            case Step::Good: choose_input(dir / "in.hkl"); break;
            case Step::Missing: choose_input(dir / "gone.hkl"); break;
            case Step::Cancel: cancel(kIdSelectInput); break;
            case Step::Box: click(kIdGenerate); break;
            }
        }
        EXPECT_EQ(p().st.FILES.INSTATE, row.instate);
        EXPECT_EQ(text(kIdInputName), row.label);
        EXPECT_EQ(checked(kIdGenerate), row.box);
        EXPECT_EQ(p().st.FILES.INTYPE, row.intype);
        EXPECT_EQ(status(), row.status);
        EXPECT_EQ(p().units[1].is_open(), row.instate == 1);
        EXPECT_FALSE(enabled(kIdRun)) << "no output chosen";
    }
}

TEST_F(Dialog, InputNamesTypesAndTheNextDialog) {
    const struct {
        const char* file;
        int intype;
    } cases[] = {
        {"quartz.hkl", 2},
        {"QUARTZ.HKL", 1},
        {"old.hkl.abs", 2},
        {"list.abs", 1},
        // The whole last component is the shown name, six blanks or not.
        {"a      b.hkl", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        stop();
        start();
        dir.put(c.file, "   1   0   0  10.00   1.00\r\n");
        choose_input(dir / c.file);
        EXPECT_EQ(text(kIdInputName), c.file);
        EXPECT_EQ(p().st.FILES.INFILE, c.file);
        EXPECT_EQ(p().st.FILES.INTYPE, c.intype);
        // The next dialog proposes the open file's name and starts on its type's filter.
        cancel(kIdSelectInput);
        EXPECT_EQ(chooser.proposed.back(), c.file);
        EXPECT_EQ(chooser.requests.back().filter_index, c.intype + 1);
        EXPECT_EQ(chooser.requests.back().title, "Open Input Data File");
        EXPECT_FALSE(chooser.requests.back().save);
    }
    // After generated data the index names no entry (the dialog shows the first).
    click(kIdGenerate);
    click(kIdGenerate);
    cancel(kIdSelectInput);
    EXPECT_EQ(chooser.requests.back().filter_index, 0);
}

TEST_F(Dialog, OutputSelection) {
    start();
    dir.put("old.hkl", "keep me\r\n");
    choose_output(dir / "old.hkl");
    EXPECT_EQ(dir.get("old.hkl"), "keep me\r\n") << "choosing an output empties nothing";
    EXPECT_EQ(text(kIdOutputName), "old.hkl");
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 1);
    EXPECT_EQ(p().st.FILES.IOUTTYPE, 2);
    EXPECT_EQ(chooser.requests.back().title, "Open Output Data File");
    EXPECT_TRUE(chooser.requests.back().save);
    EXPECT_EQ(chooser.requests.back().filter_index, 2) << "IOUTTYPE 1 from the settings";

    // Select again and cancel: the file is closed and stays as it is.
    cancel(kIdSelectOutput);
    EXPECT_EQ(chooser.proposed.back(), "old.hkl");
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
    EXPECT_EQ(text(kIdOutputName), "No file selected");
    EXPECT_FALSE(p().units[2].is_open());

    choose_output(dir / "no-such-folder/out.hkl");
    EXPECT_EQ(status(), "ERROR OPENING OUTPUT DATA FILE");
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
}

// An output that is the open input or the settings file would be emptied: refused
// before anything is opened for writing, whatever name reaches it.
TEST_F(Dialog, OutputThatWouldDestroyItsOwnInputIsRefused) {
    const std::string data = fixture("sucrose_excerpt.hkl");
    dir.put("in.hkl", data);
    std::filesystem::create_symlink(dir / "in.hkl", dir / "link.hkl");
    start();
    choose_input(dir / "in.hkl");
    for (const char* name : {"in.hkl", "link.hkl", "zenvoral.dat"}) {
        SCOPED_TRACE(name);
        choose_output(dir / name);
        EXPECT_EQ(status(), "ERROR OPENING OUTPUT DATA FILE");
        EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
        EXPECT_EQ(text(kIdOutputName), "No file selected");
    }
    EXPECT_EQ(dir.get("in.hkl"), data);
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings);

    // And the other way round: the open output is not taken as input.
    choose_output(dir / "out.hkl");
    dir.put("out.hkl", "written by the last run\r\n");
    choose_input(dir / "out.hkl");
    EXPECT_EQ(status(), "ERROR OPENING INPUT DATA FILE");
    EXPECT_EQ(p().st.FILES.INSTATE, 0);
    EXPECT_EQ(dir.get("out.hkl"), "written by the last run\r\n");
}

TEST_F(Dialog, RunIsEnabledOnlyWithAnInputAndAnOutput) {
    start();
    click(kIdGenerate);
    EXPECT_FALSE(enabled(kIdRun));
    choose_output(dir / "out.hkl");
    EXPECT_TRUE(enabled(kIdRun));
    EXPECT_EQ(status(), "Set Parameters or Run Program");
    click(kIdGenerate);
    EXPECT_FALSE(enabled(kIdRun));
    EXPECT_EQ(status(), "Select Files and Set Parameters");
}

TEST_F(Dialog, RunOnGeneratedDataMatchesTheBatchCommand) {
    start();
    click(kIdGenerate);
    choose_output(dir / "out.hkl");
    click(kIdRun);
    EXPECT_EQ(status(), "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT");
    EXPECT_EQ(dir.get("out.hkl"), cli_output(dir.path(), {"generate", "cli.hkl"}, "cli.hkl"));
    EXPECT_FALSE(p().units[2].is_open());
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
    EXPECT_EQ(p().st.FILES.INSTATE, -1) << "generated input stays chosen";
    EXPECT_FALSE(enabled(kIdRun));
    EXPECT_EQ(dir.get("zenvoral.dat"),
              "   5.00000   5.00000   5.00000  90.00000  90.00000  90.00000\r\n"
              "   0.70930  40.00000\r\n"
              "    0   0.00000   0.00000   1.00000\r\n"
              "   -1    2\r\n");
    // A new output is all a second run needs.
    choose_output(dir / "again.abs");
    EXPECT_TRUE(enabled(kIdRun));
}

TEST_F(Dialog, RunOnAFileMatchesTheBatchCommand) {
    dir.put("in.hkl", fixture("sucrose_excerpt.hkl"));
    start();
    choose_input(dir / "in.hkl");
    choose_output(dir / "out.abs");
    const std::pair<int, const char*> typed[] = {
        {1007, "7.7727"},  {1008, "8.7216"},    {1009, "10.8637"},    {1010, "90"},
        {1011, "102.983"}, {1012, "90"},        {kIdWave, "0.71073"}, {kIdPsiMax, "60"},
        {kIdAxis1, "0"},   {kIdAxis1 + 1, "1"}, {kIdAxis1 + 2, "1"},
    };
    for (const auto& [id, value] : typed) type(id, QString::fromLatin1(value));
    click(kIdReciprocalAxis);
    QTest::keyClick(dialog_widget(dlg()), Qt::Key_Return);  // Enter presses Run
    EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
    EXPECT_EQ(status().rfind("PROGRAM COMPLETED:     8 REFLECTIONS INPUT", 0), 0u) << status();
    EXPECT_EQ(dir.get("out.abs"),
              cli_output(dir.path(),
                         {"restrict", "in.hkl", "cli.abs", "--cell", "7.7727", "8.7216", "10.8637", "90", "102.983",
                          "90", "--wave", "0.71073", "--psimax", "60", "--hkl", "0", "1", "1", "--quiet"},
                         "cli.abs"));
    const std::string settings = dir.get("zenvoral.dat");
    EXPECT_EQ(settings.substr(settings.find("\r\n    1 ") + 2, 35), "    1   0.00000   1.00000   1.00000");
    EXPECT_EQ(p().st.FILES.INSTATE, 0);
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);

    // A new input alone does not enable Run.
    choose_input(dir / "in.hkl");
    EXPECT_FALSE(enabled(kIdRun));
    EXPECT_EQ(status(), "Select Files and Set Parameters");
}

// A failed run, then a good one. The failed run (a bad record in the input, or an
// output that cannot be written) throws its records away: the files stay chosen and
// open, Run waits for a new choice, the output keeps what it held and nothing is
// saved. After a new input or a new output the run reads the input from its start
// and replaces the output whole, leaving no temporary file behind.
TEST_F(Dialog, FailedRunThenAGoodOne) {
    const std::string good = fixture("sucrose_excerpt.hkl");
    dir.put("bad.hkl", good.substr(0, 2 * 29) + "  x1   2   3   1.00   1.00\r\n" + good);
    dir.put("in.hkl", good);
    enum class Then { NewInput, NewOutput };
    struct Row {
        const char* name;
        const char* earlier;  // out.hkl before the failed run; nullptr: no such file
        const char* input;
        std::string output;
        const char* failure;  // the status line after the failed run
        bool whole;           // the whole line, or how it starts
        Then then;
    };
    const char* kProblem = "PROBLEM IN RUNNING PROGRAM";
    const Row rows[] = {
        {"bad record, then a new input", nullptr, "bad.hkl", dir / "out.hkl", kProblem, true, Then::NewInput},
        {"bad record keeps the earlier output", "from before\r\n", "bad.hkl", dir / "out.hkl", kProblem, true,
         Then::NewInput},
        // The core's words reach the status line.
        {"failed write, then a new output", nullptr, "in.hkl", "/dev/full", "  ERROR WRITING OUTPUT FILE AFTER LINE",
         false, Then::NewOutput},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stop();
        std::filesystem::remove(dir / "zenvoral.dat");
        std::filesystem::remove(dir / "out.hkl");
        if (row.earlier) dir.put("out.hkl", row.earlier);
        start();
        type(kIdPsiMax, "90");
        choose_input(dir / row.input);
        choose_output(row.output);
        click(kIdRun);
        if (row.whole) {
            EXPECT_EQ(status(), row.failure);
        } else {
            EXPECT_EQ(status().rfind(row.failure, 0), 0u) << status();
        }
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 1);
        EXPECT_EQ(p().st.FILES.INSTATE, 1);
        EXPECT_EQ(p().st.FILES.IOUTSTATE, 1);
        EXPECT_TRUE(p().units[2].is_open());
        EXPECT_FALSE(enabled(kIdRun));
        EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings) << "a failed run saves nothing";
        if (row.earlier) {
            EXPECT_EQ(dir.get("out.hkl"), row.earlier);
        }

        switch (row.then) {
        case Then::NewInput: choose_input(dir / "in.hkl"); break;
        case Then::NewOutput: choose_output(dir / "out.hkl"); break;
        }
        EXPECT_TRUE(enabled(kIdRun));
        click(kIdRun);
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 0) << status();
        EXPECT_EQ(status().rfind("PROGRAM COMPLETED:     8 REFLECTIONS INPUT", 0), 0u) << status();
        EXPECT_EQ(dir.get("out.hkl"),
                  cli_output(dir.path(), {"restrict", "in.hkl", "cli.hkl", "--psimax", "90", "--quiet"}, "cli.hkl"));
        EXPECT_NE(dir.get("zenvoral.dat"), kDefaultSettings);
        EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".zenvoral-"), std::string::npos) << entry.path();
    }
}

// The open input reached through its descriptor's name is still the input.
TEST_F(Dialog, OutputNamingTheOpenInputThroughItsDescriptorIsRefused) {
    const std::string data = fixture("sucrose_excerpt.hkl");
    dir.put("in.hkl", data);
    start();
    choose_input(dir / "in.hkl");
    std::string by_descriptor;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == std::filesystem::path(dir / "in.hkl"))
            by_descriptor = entry.path().string();
    }
    ASSERT_FALSE(by_descriptor.empty());
    choose_output(by_descriptor);
    EXPECT_EQ(status(), "ERROR OPENING OUTPUT DATA FILE");
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
    EXPECT_EQ(dir.get("in.hkl"), data);
}

TEST_F(Dialog, AnglesThatFormNoLatticeStopRun) {
    start();
    click(kIdGenerate);
    choose_output(dir / "out.hkl");
    type(1010, "60");
    type(1011, "60");
    type(1012, "120");
    click(kIdRun);
    EXPECT_EQ(status(), "INVALID VALUE IN CELL ANGLE FIELDS");
    EXPECT_TRUE(enabled(kIdRun));
    EXPECT_EQ(p().st.CELL.CELL[3], 90.0f);
}

TEST_F(Dialog, FieldWithoutANumberStopsRunBeforeAnythingChanges) {
    const struct {
        int id;
        const char* value;
        bool reciprocal;
        const char* message;
    } cases[] = {
        {kIdWave, "", false, "INVALID VALUE IN WAVELENGTH FIELD"},
        {kIdPsiMax, "******", false, "INVALID VALUE IN PSI MAX FIELD"},
        {1008, "abc", false, "INVALID VALUE IN CELL B FIELD"},
        {1012, ",", false, "INVALID VALUE IN CELL GAMMA FIELD"},
        {kIdAxis1, "/", false, "INVALID VALUE IN AXIS U FIELD"},
        {kIdAxis1 + 2, "l", true, "INVALID VALUE IN AXIS L FIELD"},
        // One number per field: a decimal comma or a second value is refused, not read
        // as its first part; and the values must mean a run.
        {kIdWave, "0,71073", false, "INVALID VALUE IN WAVELENGTH FIELD"},
        {kIdCell1, "7,7727", false, "INVALID VALUE IN CELL A FIELD"},
        {kIdPsiMax, "40 50", false, "INVALID VALUE IN PSI MAX FIELD"},
        {kIdWave, "0", false, "INVALID VALUE IN WAVELENGTH FIELD"},
        {kIdWave, "-0.7", false, "INVALID VALUE IN WAVELENGTH FIELD"},
        {kIdPsiMax, "0", false, "INVALID VALUE IN PSI MAX FIELD"},
        {kIdPsiMax, "180.5", false, "INVALID VALUE IN PSI MAX FIELD"},
        {1009, "-5", false, "INVALID VALUE IN CELL C FIELD"},
        {1009, "1E20", false, "INVALID VALUE IN CELL EDGE FIELDS"},
        {1010, "180", false, "INVALID VALUE IN CELL ALPHA FIELD"},
        {kIdAxis1 + 2, "0", false, "INVALID VALUE IN AXIS FIELDS"},
        {kIdAxis1 + 2, "-", false, "INVALID VALUE IN AXIS W FIELD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        stop();
        start();
        click(kIdGenerate);
        choose_output(dir / "out.hkl");
        dir.put("out.hkl", "from before\r\n");
        type(kIdCell1, "6.5");
        if (c.reciprocal) click(kIdReciprocalAxis);
        type(c.id, QString::fromLatin1(c.value));
        click(kIdRun);
        EXPECT_EQ(status(), c.message);
        EXPECT_TRUE(enabled(kIdRun));
        EXPECT_EQ(p().st.CELL.CELL[0], 5.0f) << "no field is taken";
        EXPECT_EQ(p().st.FLAGS.IHKL, 0);
        EXPECT_EQ(dir.get("out.hkl"), "from before\r\n");
        EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings);
    }
}

TEST_F(Dialog, RefusedGeneratedSetIsAFailedRun) {
    start();
    click(kIdGenerate);
    choose_output(dir / "out.hkl");
    type(kIdCell1, "1000");
    type(kIdPsiMax, "89");
    click(kIdRun);
    EXPECT_EQ(status(), "GENERATED SET TOO LARGE OR UNDEFINED: CHECK CELL, PSI MAX AND WAVELENGTH");
    EXPECT_EQ(p().st.FLAGS.IRUNERR, 1);
    EXPECT_EQ(p().st.FILES.IOUTSTATE, 1);
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings);
}

TEST_F(Dialog, EmptyInputStillClosesAndSaves) {
    dir.put("empty.abs", "");
    start();
    choose_input(dir / "empty.abs");
    choose_output(dir / "out.abs");
    click(kIdRun);
    EXPECT_EQ(status(), "PROGRAM COMPLETED:     0 REFLECTIONS INPUT    0 OUTPUT");
    EXPECT_EQ(p().st.FILES.INSTATE, 0);
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings) << "the same values saved again";
}

// The toolkit: a flush paints at once and lets no input in; Escape, the close box
// and Exit close the dialog with Exit's id; Enter does nothing while Run is disabled.
TEST_F(Dialog, FlushPaintsAtOnceAndHandlesNoInput) {
    start();
    QWidget* status_line = control(kIdStatus);
    QCoreApplication::processEvents();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    status_line->installEventFilter(&counter);
    // A click on Exit waits in the queue: a flush must not deliver it.
    QWidget* exit_button = control(kIdExit);
    const QPointF centre = QPointF(exit_button->rect().center());
    QCoreApplication::postEvent(
        exit_button, new QMouseEvent(QEvent::MouseButtonPress, centre, exit_button->mapToGlobal(centre), Qt::LeftButton,
                                     Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(exit_button,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, exit_button->mapToGlobal(centre),
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    // The first count of a run is painted before the call returns.
    DialogStatus line(dlg(), std::chrono::hours(1));
    int before = counter.paints;
    line.PROCESS_INDICATOR(1);
    EXPECT_GT(counter.paints, before) << "the first count painted before the call returned";
    EXPECT_EQ(status(), "PROCESSING REFLECTION     1");
    // Within the repaint interval further counts paint nothing and leave the line.
    before = counter.paints;
    for (int n = 2; n <= 3 * DialogStatus::kRecordsPerClockLook; ++n) line.PROCESS_INDICATOR(n);
    EXPECT_EQ(counter.paints, before);
    EXPECT_EQ(status(), "PROCESSING REFLECTION     1");
    // A message, such as the end of the run, is painted at once all the same.
    before = counter.paints;
    line.WLINE("PROGRAM COMPLETED:   768 REFLECTIONS INPUT  300 OUTPUT");
    EXPECT_GT(counter.paints, before) << "the end message painted before the call returned";
    EXPECT_EQ(status(), "PROGRAM COMPLETED:   768 REFLECTIONS INPUT  300 OUTPUT");
    // Once the interval has passed, the count of the record at hand is painted
    // within one look at the clock.
    DialogStatus quick(dlg(), std::chrono::steady_clock::duration::zero());
    quick.PROCESS_INDICATOR(12345);
    EXPECT_EQ(status(), "PROCESSING REFLECTION 12345");
    before = counter.paints;
    int painted = 0;
    for (int n = 12346; n <= 12345 + DialogStatus::kRecordsPerClockLook && painted == 0; ++n) {
        quick.PROCESS_INDICATOR(n);
        if (counter.paints > before) painted = n;
    }
    ASSERT_NE(painted, 0) << "no count painted after the interval";
    EXPECT_EQ(status(), "PROCESSING REFLECTION " + std::to_string(painted));
    EXPECT_TRUE(dialog_widget(dlg())->isVisible()) << "the queued click was not handled";
    status_line->removeEventFilter(&counter);
    QCoreApplication::removePostedEvents(exit_button);
}

TEST_F(Dialog, StatusLineRepaintsOnlyTheCharactersThatChanged) {
    start();
    auto* line = qobject_cast<StatusLabel*>(control(kIdStatus));
    QCoreApplication::processEvents();
    line->setText(QStringLiteral("PROCESSING REFLECTION     1"));
    line->paintPending();
    line->setText(QStringLiteral("PROCESSING REFLECTION     2"));
    const QRect digit = line->pendingRect();
    EXPECT_LT(digit.width(), line->contentsRect().width() / 4) << "only the last digit should be pending";
    line->paintPending();
    // What is on the widget equals a full paint of the same text.
    const QImage partial = line->grab().toImage();
    line->repaint();
    EXPECT_EQ(line->grab().toImage(), partial);
    // A longer text moves the centred start: the whole line is repainted.
    line->setText(QStringLiteral("PROGRAM COMPLETED:     8 REFLECTIONS INPUT    4 OUTPUT"));
    EXPECT_EQ(line->pendingRect(), line->contentsRect());
}

TEST_F(Dialog, EnterPressesRunOnlyWhileItIsEnabled) {
    start();
    QTest::keyClick(dialog_widget(dlg()), Qt::Key_Return);
    EXPECT_TRUE(dialog_widget(dlg())->isVisible());
    EXPECT_EQ(status(), "Select Files and Set Parameters");
    click(kIdGenerate);
    choose_output(dir / "out.hkl");
    QTest::keyClick(dialog_widget(dlg()), Qt::Key_Enter);
    EXPECT_EQ(status(), "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT");
}

TEST_F(Dialog, ExitEscapeAndCloseBoxEndTheModalRunWithExitsId) {
    const std::pair<const char*, std::function<void(QDialog*)>> ways[] = {
        {"Exit", [](QDialog* d) { QTest::mouseClick(d->findChild<QWidget*>(QStringLiteral("exit")), Qt::LeftButton); }},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"close box", [](QDialog* d) { d->close(); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        DialogRecord* record = nullptr;
        ASSERT_TRUE(DIALOG_INIT(kParameterDialog, record));
        testing_support::when_modal([](QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; },
                                    [&way](QWidget* w) { way(qobject_cast<QDialog*>(w)); });
        EXPECT_EQ(DIALOG_RUN_MODAL(*record), 2);
        DIALOG_RELEASE(record);
        EXPECT_EQ(record, nullptr);
    }
}

// A run is stopped by Escape, by Stop (Run while it runs), by Exit and by the close box,
// which then end the dialog. Before the set is made the status line gives its
// estimate; while it runs Run reads Stop. The pass stops, the earlier output stays as
// it was, the temporary file goes (the output is no longer chosen), nothing is saved,
// and the status line says after which line the run stopped. A later run is whole.
TEST_F(Dialog, RunIsStoppedByEscapeStopExitAndTheCloseBox) {
    const struct {
        const char* name;
        std::function<void()> act;
        bool ends;
    } ways[] = {
        {"Escape", [this] { QTest::keyClick(control(kIdWave), Qt::Key_Escape); }, false},
        {"Stop", [this] { click(kIdRun); }, false},
        {"Exit", [this] { click(kIdExit); }, true},
        {"close box", [this] { dialog_widget(dlg())->close(); }, true},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        stop();
        std::filesystem::remove(dir / "zenvoral.dat");
        dir.put("out.hkl", "from before\r\n");
        start();
        click(kIdGenerate);
        choose_output(dir / "out.hkl");
        for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "60");
        type(kIdWave, "0.5");
        // The first time the run hands over to the event loop: what it shows; the next
        // time, once records were written, the user stops it.
        std::string estimate, label_during;
        std::uintmax_t written = 0;
        QTimer::singleShot(0, [&] {
            estimate = status();
            label_during = text(kIdRun);
            QTimer::singleShot(0, [&] {
                std::error_code ec;
                written = std::filesystem::file_size(p().files.output.temporary(), ec);
                way.act();
            });
        });
        click(kIdRun);
        EXPECT_EQ(estimate.rfind("GENERATING ABOUT ", 0), 0u) << estimate;
        EXPECT_NE(estimate.find(" REFLECTIONS, "), std::string::npos) << estimate;
        EXPECT_NE(estimate.find(" TO WRITE ("), std::string::npos) << estimate;
        EXPECT_EQ(estimate.substr(estimate.size() - 4), " MB)") << estimate;
        EXPECT_EQ(label_during, "Stop");
        EXPECT_GT(written, 0u) << "stopped while it wrote";
        EXPECT_EQ(status().rfind("  RUN STOPPED AFTER LINE ", 0), 0u) << status();
        EXPECT_EQ(p().st.FLAGS.IRUNERR, 1);
        EXPECT_EQ(dir.get("out.hkl"), "from before\r\n");
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".zenvoral-"), std::string::npos) << entry.path();
        EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings) << "a stopped run saves nothing";
        EXPECT_EQ(p().st.FILES.IOUTSTATE, 0);
        EXPECT_EQ(text(kIdOutputName), "No file selected");
        EXPECT_EQ(text(kIdRun), "Run");
        EXPECT_FALSE(enabled(kIdRun));
        EXPECT_EQ(dialog_widget(dlg())->isVisible(), !way.ends);
        if (way.ends) {
            EXPECT_EQ(qobject_cast<QDialog*>(dialog_widget(dlg()))->result(), kExitId);
            continue;
        }
        for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "5");
        type(kIdWave, "0.7093");
        choose_output(dir / "out.hkl");
        click(kIdRun);
        EXPECT_EQ(status(), "PROGRAM COMPLETED:  3118 REFLECTIONS INPUT  596 OUTPUT");
        EXPECT_EQ(dir.get("out.hkl"), cli_output(dir.path(), {"generate", "cli.hkl"}, "cli.hkl"));
    }
}

// While a run is in progress the dialog takes no other input: a typed value, a click
// on Select or Generate data changes nothing, and F1 opens no About box.
TEST_F(Dialog, RunInProgressTakesNoOtherInput) {
    start();
    click(kIdGenerate);
    choose_output(dir / "out.hkl");
    for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "40");
    type(kIdWave, "0.5");
    const std::string psimax = text(kIdPsiMax);
    std::string label_during;
    QTimer::singleShot(0, [&] {
        label_during = text(kIdRun);
        type(kIdPsiMax, "10");
        click(kIdGenerate);
        click(kIdSelectInput);  // the chooser has no answer: a dialog would fail the test
        QTest::keyClick(dialog_widget(dlg()), Qt::Key_F1);
    });
    click(kIdRun);
    EXPECT_EQ(label_during, "Stop") << "the input came during the run";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(status().rfind("PROGRAM COMPLETED: ", 0), 0u) << status();
    EXPECT_EQ(text(kIdPsiMax), psimax);
    EXPECT_TRUE(checked(kIdGenerate));
    EXPECT_EQ(chooser.requests.size(), 1u) << "only the output's dialog";
    EXPECT_EQ(
        dir.get("out.hkl"),
        cli_output(dir.path(), {"generate", "cli.hkl", "--cell", "40", "40", "40", "90", "90", "90", "--wave", "0.5"},
                   "cli.hkl"));
}

TEST_F(Dialog, MainProgramLeavesTheSettingsAsReadWhenNothingRuns) {
    p().files.chooser = &chooser;
    testing_support::when_modal([](QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; },
                                [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    main_program(p());
    EXPECT_EQ(p().dlg, nullptr) << "released";
    EXPECT_EQ(dir.get("zenvoral.dat"), kDefaultSettings);
}

TEST_F(Dialog, TemplateControlsAndTabOrder) {
    start();
    QWidget* dialog = dialog_widget(dlg());
    EXPECT_EQ(dialog->windowTitle(), "Zenvoral");
    const int ids[] = {1019, 2,    1002, 1003, 1004, 1022, 1023, 1005, 1006, 1007, 1008, 1009,
                       1010, 1011, 1012, 1013, 1014, 1021, 1026, 1027, 1016, 1017, 1018, 1028};
    for (int id : ids) EXPECT_NE(dialog_control(dlg(), id), nullptr) << id;
    // The template's 34 controls, and beside them those the program adds on the
    // dialog itself (Cell..., level with the status line, Correct... under it, Scale
    // to fit under the status line, the description in force above Psi max, and the
    // units beside the fields).
    const QStringList added{"openCell",     "openCorrect",   "scaleToFit",     "cellDescriptionInForce",
                            "unitCellA",    "unitCellB",     "unitCellC",      "unitCellAlpha",
                            "unitCellBeta", "unitCellGamma", "unitWavelength", "unitPsiMax"};
    int own = 0;
    for (QWidget* c : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        own += added.contains(c->objectName()) ? 0 : 1;
    EXPECT_EQ(own, 34);
    for (const QString& name : added)
        EXPECT_NE(dialog->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly), nullptr) << name.toStdString();
    // Tab from Exit walks the tab stops in template order (Run is disabled).
    const int order[] = {2, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1028};
    QWidget* w = control(2);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()) w = w->nextInFocusChain();
        EXPECT_EQ(w, control(order[i])) << "tab stop " << i << " is " << w->objectName().toStdString();
    }
    // No frame lies above a control: a click at the centre of each button hits it.
    for (int id : {1005, 1006, 1028, 1026, 1027, 2}) {
        QWidget* c = control(id);
        EXPECT_EQ(dialog->childAt(c->geometry().center()), c) << id;
    }
}

// The Scale to fit box: in free space of the dialog (no control under or over it,
// inside the window), reached by Tab and by Alt+S, and ticked or not as it was left,
// also after a restart.
TEST_F(Dialog, ScaleToFitBoxLiesInFreeSpaceAndKeepsItsState) {
    start();
    QWidget* dialog = dialog_widget(dlg());
    auto box_of = [this] {
        return dialog_widget(dlg())->findChild<QCheckBox*>(QStringLiteral("scaleToFit"), Qt::FindDirectChildrenOnly);
    };
    QCheckBox* box = box_of();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked()) << "off until the user ticks it";
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("F²"))) << box->toolTip().toStdString();
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("MTZ"))) << "says where it does not apply";

    EXPECT_TRUE(dialog->rect().contains(box->geometry())) << "cut by the window's edge";
    for (QWidget* c : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c != box && c->isVisibleTo(dialog)) {
            EXPECT_FALSE(c->geometry().intersects(box->geometry())) << "overlaps " << c->objectName().toStdString();
        }
    }
    EXPECT_EQ(dialog->childAt(box->geometry().center()), box);
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->text().remove('&'))) << "text cut";

    // Tab reaches it from the template's last tab stop.
    EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus);
    QWidget* w = control(1028);
    bool reached = false;
    for (int step = 0; step < 60 && !reached; ++step) {
        w = w->nextInFocusChain();
        reached = w == box;
    }
    EXPECT_TRUE(reached) << "not in the dialog's tab chain";

    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_S, Qt::AltModifier);
    ZEN_WAIT_FOR(box->isChecked(), 2000) << "Alt+S ticks it";  // a mnemonic clicks after a short press

    // Kept with QSettings, not in zenvoral.dat, whose layout is fixed.
    const std::string settings_file = dir.get("zenvoral.dat");
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "ticked" : "not ticked");
        box_of()->setChecked(ticked);
        stop();
        start();
        ASSERT_NE(box_of(), nullptr);
        EXPECT_EQ(box_of()->isChecked(), ticked) << "as it was left";
    }
    EXPECT_EQ(dir.get("zenvoral.dat"), settings_file);
}

// Qt's own file dialogs, driven as a user would: what they offer, the default
// suffix, an existing file only for input, and the question before a replace.
TEST_F(Dialog, RealFileDialogs) {
    using testing_support::when_modal;
    auto is_file_dialog = [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr && w->isVisible(); };
    auto is_question = [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; };
    auto type_name = [](QWidget* w, const char* name) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromLatin1(name));
    };
    // Enter in the name field, as the user would end the dialog.
    auto press_enter = [](QWidget* w) {
        QTest::keyClick(w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
    };
    dir.put("old.hkl", "x\r\n");
    DialogFileChooser files;

    // Save, "All Files" shown: a name typed without an extension gets ".exp".
    QString title, initial, suffix;
    QStringList filters;
    when_modal(is_file_dialog, [&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        title = d->windowTitle();
        filters = d->nameFilters();
        initial = d->selectedNameFilter();
        suffix = d->defaultSuffix();
        type_name(d, "result");
        press_enter(d);
    });
    std::string chosen;
    ASSERT_TRUE(files.choose({true, "Open Output Data File", 1}, chosen));
    EXPECT_EQ(chosen, dir / "result.exp");
    EXPECT_EQ(title, "Open Output Data File");
    EXPECT_EQ(filters, QStringList({"All Files (*)", "Fentra (*.abs)", "SHELX hkl (*.hkl)"}));
    EXPECT_EQ(initial, "All Files (*)");
    EXPECT_EQ(suffix, "exp");

    // An existing file: the dialog asks first. No keeps the dialog open, Yes takes it.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Yes" : "No");
        bool asked = false;
        when_modal(is_file_dialog, [&](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            initial = d->selectedNameFilter();
            when_modal(is_question, [&](QWidget* box) {
                asked = true;
                qobject_cast<QMessageBox*>(box)->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            type_name(d, "old.hkl");
            press_enter(d);
            if (!replace) d->reject();
        });
        chosen.clear();
        EXPECT_EQ(files.choose({true, "Open Output Data File", 3}, chosen), replace);
        EXPECT_TRUE(asked);
        EXPECT_EQ(initial, "SHELX hkl (*.hkl)");
        if (replace) {
            EXPECT_EQ(chosen, dir / "old.hkl");
        }
    }
    EXPECT_EQ(dir.get("old.hkl"), "x\r\n") << "choosing alone writes nothing";

    // Open: the proposed name is in the name field and Enter takes it; an index that
    // names no entry shows the first filter. After the save dialog's entries, in
    // their order, it offers the other programs' reflection files that a run reads.
    QString proposed;
    when_modal(is_file_dialog, [&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        filters = d->nameFilters();
        initial = d->selectedNameFilter();
        proposed = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        press_enter(d);
    });
    chosen = "old.hkl";
    ASSERT_TRUE(files.choose({false, "Open Input Data File", 0}, chosen));
    EXPECT_EQ(proposed, "old.hkl");
    EXPECT_EQ(filters, QStringList({"All Files (*)", "Fentra (*.abs)", "SHELX hkl (*.hkl)", "CIF (*.cif)",
                                    "MTZ (*.mtz)", "XDS_ASCII (*.HKL)"}));
    EXPECT_EQ(initial, "All Files (*)");
    EXPECT_EQ(chosen, dir / "old.hkl");

    // A name that does not exist is not accepted: a warning, and the dialog stays.
    bool stayed_open = false;
    QString warning;
    when_modal(is_file_dialog, [&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        type_name(d, "missing.hkl");
        when_modal(is_question, [&](QWidget* box) {
            warning = qobject_cast<QMessageBox*>(box)->text();
            box->close();
        });
        press_enter(d);
        stayed_open = d->isVisible();
        d->reject();
    });
    DialogFileChooser fresh;
    chosen.clear();
    EXPECT_FALSE(fresh.choose({false, "Open Input Data File", 3}, chosen));
    EXPECT_TRUE(stayed_open);
    EXPECT_TRUE(warning.contains(QStringLiteral("missing.hkl"))) << warning.toStdString();
}

// The two ends of the program that happen in its text window, each in a child
// process of its own.
struct ChildResult {
    int status = -1;
    std::string out;
};

ChildResult run_child(const std::filesystem::path& folder, const char* mode) {
    QProcess child;
    child.setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(ZEN_GUI_CHILD), {QString::fromLatin1(mode)});
    EXPECT_TRUE(child.waitForFinished(60000));
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            child.readAllStandardOutput().toStdString()};
}

// SIGTERM, SIGINT or SIGHUP during a run (the child stays inside its run once records
// reached the temporary file) remove the temporary file and end the program by the
// signal; the earlier output stays as it was.
TEST_F(Dialog, SignalDuringARunRemovesItsTemporaryFile) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        dir.put("out.hkl", "from before\r\n");
        QProcess child;
        child.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(ZEN_GUI_CHILD),
                    {QStringLiteral("run-until-signal"), QString::fromStdString(dir / "out.hkl")});
        std::string said;
        for (int i = 0; i < 600 && said.find('\n') == std::string::npos; ++i)
            if (child.waitForReadyRead(100)) said += child.readAllStandardOutput().toStdString();
        ASSERT_EQ(said.rfind("running ", 0), 0u) << said;
        const std::filesystem::path temporary = said.substr(8, said.find('\n') - 8);
        ASSERT_TRUE(std::filesystem::exists(temporary)) << temporary;
        EXPECT_GT(std::filesystem::file_size(temporary), 0u) << "records had reached it";
        ::kill(static_cast<pid_t>(child.processId()), signal);
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "ended by the signal, as it would have been";
        EXPECT_FALSE(std::filesystem::exists(temporary));
        EXPECT_EQ(dir.get("out.hkl"), "from before\r\n");
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".zenvoral-"), std::string::npos) << entry.path();
    }
}

TEST_F(Dialog, MissingTemplateWritesToTheMainWindow) {
    const ChildResult r = run_child(dir.path(), "missing-template");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "shown=1\n Error: dialog not found\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "zenvoral.dat")) << "no dialog, no settings";
}

TEST_F(Dialog, SingularCellStopsInTheMainWindowAndEndsWithStatusZero) {
    const std::string settings =
        "   0.05000   0.05000   0.05000  90.00000  90.00000  90.00000\r\n"
        "   0.70930  40.00000\r\n"
        "    0   0.00000   0.00000   1.00000\r\n"
        "    1    1\r\n";
    // Angles of 0 no longer reach the inversion (the parameter check refuses them); a
    // cell of valid values whose determinant is below the limit still ends the program.
    dir.put("zenvoral.dat", settings);
    const ChildResult r = run_child(dir.path(), "singular");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "shown=1\n"
              "   Determinant of Metric tensor =     0.0000\n"
              "   Program halted\n"
              " Press Enter to end the program.\n");
    EXPECT_EQ(dir.get("zenvoral.dat"), settings) << "no save";
    EXPECT_EQ(dir.get("out.hkl"), "") << "no reflection processed";
}

TEST(DesktopProgram, WithoutADisplaySaysSoAndEnds) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZEN_GUI), {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.readAllStandardError().indexOf("no display"), -1);
}

// --help and --version are answered on standard output with status 0, before any
// display is needed (none is given here).
TEST(DesktopProgram, HelpAndVersionNeedNoDisplay) {
    const struct {
        const char* argument;
        std::string starts;
    } cases[] = {
        {"--version", std::string("zenvoral ") + ZEN_PROJECT_VERSION + "\n"},
        {"--help", "Usage: zenvoral [--help | --version]\n"},
        {"-h", "Usage: zenvoral [--help | --version]\n"},
    };
    for (const auto& c : cases) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ZEN_GUI), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(program.waitForFinished(30000)) << c.argument;
        EXPECT_EQ(program.exitCode(), 0) << c.argument;
        const std::string out = program.readAllStandardOutput().toStdString();
        EXPECT_EQ(out.substr(0, c.starts.size()), c.starts) << c.argument;
        EXPECT_EQ(program.readAllStandardError().toStdString(), "") << c.argument;
    }
}

// Help > About Zenvoral in the main window: the name, the project's version and what
// the program does.
// The dialog, where the program lives, opens the same About box on F1.
TEST_F(Dialog, F1ShowsTheAboutBox) {
    start();
    QString shown;
    testing_support::when_modal([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                                [&](QWidget* w) {
                                    shown = qobject_cast<QMessageBox*>(w)->text();
                                    qobject_cast<QMessageBox*>(w)->accept();
                                });
    QWidget* dialog = dialog_widget(dlg());
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_F1);
    EXPECT_TRUE(shown == MainWindow::about_text()) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(ZEN_PROJECT_VERSION))) << shown.toStdString();
}

TEST(DesktopProgram, AboutShowsNameVersionAndPurpose) {
    MainWindow window;
    auto* about = window.findChild<QAction*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    QString shown;
    QString title;
    testing_support::when_modal([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                                [&](QWidget* w) {
                                    auto* box = qobject_cast<QMessageBox*>(w);
                                    shown = box->text();
                                    title = box->windowTitle();
                                    box->accept();
                                });
    about->trigger();
    EXPECT_EQ(title, "About Zenvoral");
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Zenvoral</b> " ZEN_PROJECT_VERSION))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8(kProgramSummary.data(), qsizetype(kProgramSummary.size()))))
        << shown.toStdString();
}

}  // namespace
}  // namespace zen
