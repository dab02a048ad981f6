// The Plan window driven through its widgets: opened from the dialog, live with the
// dialog's parameters, and giving its axis back to the dialog.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <functional>

#include "beam_simulator.hpp"
#include "dialog/drops.hpp"
#include "dialog/plan_window.hpp"
#include "gui_support.hpp"
#include "planning/directions.hpp"
#include "planning/draw/map_draw.hpp"
#include "planning/engine.hpp"
#include "planning/map.hpp"
#include "planning/scene.hpp"
#include "planning/setup.hpp"
#include "planning/sphere.hpp"
#include "run/settings.hpp"
#include "xds_simulator.hpp"

namespace zen {
namespace {

using testing_support::DialogTest;

// Waits (running the event loop) until `expr` holds, or fails the test. Qt's QTRY_*
// macros report to a QTest run and only return from the function under GoogleTest,
// so a condition that never comes would pass unseen.
#define WAIT_UNTIL(expr, ms) ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, ms)) << #expr

class PlanWindowTest : public DialogTest {
protected:
    // Each test starts without what an earlier one kept (the window's fields and place).
    void SetUp() override {
        DialogTest::SetUp();
        QSettings().remove("planWindow");
    }
    // The worked monoclinic case in the dialog, and the Plan window open on P21/c.
    QWidget* open_worked_case() {
        start();
        const std::pair<int, const char*> values[] = {
            {kIdWave, "0.71073"},      {kIdPsiMax, "35"},    {kIdCell1, "7.7727"},      {kIdCell1 + 1, "8.7216"},
            {kIdCell1 + 2, "10.8637"}, {kIdCell1 + 3, "90"}, {kIdCell1 + 4, "102.983"}, {kIdCell1 + 5, "90"},
            {kIdAxis1, "0"},           {kIdAxis1 + 1, "1"},  {kIdAxis1 + 2, "0"}};
        for (const auto& [id, v] : values) type(id, v);
        auto* open = dialog_widget(dlg())->findChild<QPushButton*>("openPlan");
        EXPECT_NE(open, nullptr);
        if (open == nullptr) return nullptr;
        QTest::mouseClick(open, Qt::LeftButton);
        QWidget* w = plan_window(dlg());
        EXPECT_NE(w, nullptr);
        if (w == nullptr) return nullptr;
        auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
        sg->selectAll();
        QTest::keyClicks(sg, "P21/c");
        auto* dmin = w->findChild<QLineEdit*>("planDmin");
        QTest::keyClicks(dmin, "0.83333333");
        return w;
    }
    // ZEN_PLAN_SCREENSHOT=FILE.png keeps a picture of the window as it is now, to look at
    // (with --gtest_filter naming the one test).
    static void keep_screenshot(QWidget* w) {
        const QString shot = qEnvironmentVariable("ZEN_PLAN_SCREENSHOT");
        if (shot.isEmpty()) return;
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(shot)) << shot.toStdString();
    }
    static QString message(QWidget* w) { return w->findChild<QLabel*>("planMessage")->text(); }
    // The scene the window's map shows now (an empty one while it shows none).
    static plan::MapScene scene_of(QWidget* w) {
        const plan::MapScene* s = plan_window_scene(w);
        EXPECT_NE(s, nullptr);
        return s != nullptr ? *s : plan::MapScene{};
    }
    static QString hover(QWidget* w) { return w->findChild<QLabel*>("planHover")->text(); }
    static QTableWidget* ranking(QWidget* w) { return w->findChild<QTableWidget*>("planFaces"); }
    static void retype(QWidget* w, const char* name, const QString& text) {
        auto* e = w->findChild<QLineEdit*>(name);
        e->selectAll();
        QTest::keyClicks(e, text);
        if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Delete);
    }
    // Waits for the result of the worked case (1297 unique reflections).
    static bool ready(QWidget* w) {
        const bool ok = QTest::qWaitFor([w] { return message(w).startsWith("1297 unique reflections"); }, 20000);
        EXPECT_TRUE(ok) << message(w).toStdString();
        return ok;
    }
};

TEST_F(PlanWindowTest, OpensFromTheDialogAndFollowsItsFields) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections; axis [0 1 0]: 383 accessible"), 20000)
        << message(w).toStdString();
    // The shell table ends with the total; the face table holds faces and directions.
    auto* shells = w->findChild<QTableWidget*>("planShells");
    ASSERT_EQ(shells->rowCount(), 11);
    EXPECT_EQ(shells->item(10, 2)->text(), "1297");
    EXPECT_EQ(shells->item(10, 3)->text(), "383");
    // The total row says so (it once stood unlabelled under the shells), and so does
    // its copy.
    EXPECT_FALSE(shells->verticalHeader()->isHidden());
    ASSERT_NE(shells->verticalHeaderItem(10), nullptr);
    EXPECT_EQ(shells->verticalHeaderItem(10)->text(), "total");
    EXPECT_EQ(shells->verticalHeaderItem(0)->text(), "1");
    shells->setFocus();
    shells->selectRow(10);
    QTest::keyClick(shells, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 2) << QApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(copied[0].startsWith("shell\td max")) << copied[0].toStdString();
    EXPECT_TRUE(copied[1].startsWith("total\t")) << copied[1].toStdString();
    // An edit in the dialog redraws: the reciprocal axis (0 1 0) is another axis.
    click(kIdReciprocalAxis);
    ZEN_WAIT_FOR(message(w).contains("axis (0 1 0)"), 20000) << message(w).toStdString();
    // A field without a number is named, and nothing is calculated from it.
    type(kIdCell1, "x");
    ZEN_WAIT_FOR(message(w) == "INVALID VALUE IN CELL A FIELD", 5000) << message(w).toStdString();
    type(kIdCell1, "7.7727");
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    // Angles that form no lattice, as typed on the way from one cell to another, are
    // refused without a calculation (the map's threads once crashed on them).
    type(kIdCell1 + 3, "60");
    type(kIdCell1 + 4, "6");
    ZEN_WAIT_FOR(message(w) == "INVALID VALUE IN CELL ANGLE FIELDS (the three cell angles form no lattice)", 20000)
        << message(w).toStdString();
    type(kIdCell1 + 3, "90");
    type(kIdCell1 + 4, "102.983");
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
    sg->selectAll();
    QTest::keyClicks(sg, "Q7");
    ZEN_WAIT_FOR(message(w).contains("unknown space group \"Q7\""), 20000) << message(w).toStdString();
}

// The window reads its fields as Run and the batch command do, and refuses in their
// words: once it drew "35,5" as 35 degrees, took a d_min the command refuses, and
// planned in a group whose symmetry the cell does not have.
TEST_F(PlanWindowTest, RefusesWhatRunAndTheCommandRefuse) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
    auto* dmin = w->findChild<QLineEdit*>("planDmin");
    struct Case {
        int field;  // a dialog field, or -1 for the window's d min, -2 for its space group
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {kIdPsiMax, "35,5", "INVALID VALUE IN PSI MAX FIELD"},
        {kIdPsiMax, "95", "Psi max must lie above 0 and at most 90 degrees"},
        {-1, "0,9", "invalid value for d min: \"0,9\""},
        {-1, "-1", "invalid value for d min: \"-1\" (must be positive)"},
        {-1, "200", "invalid value for d min: \"200\" (no reflection has d >= 200"},
        {-2, "Fd-3m", "space group F d -3 m:1 does not fit the cell"},
    };
    for (const Case& c : cases) {
        if (c.field >= 0) {
            type(c.field, c.text);
        } else {
            QLineEdit* edit = c.field == -1 ? dmin : sg;
            edit->selectAll();
            QTest::keyClicks(edit, c.text);
        }
        ZEN_WAIT_FOR(message(w).startsWith(c.message), 5000) << c.text << " gave " << message(w).toStdString();
        if (c.field >= 0) {
            type(c.field, "35");
        } else if (c.field == -1) {
            dmin->selectAll();
            QTest::keyClicks(dmin, "0.83333333");
        } else {
            sg->selectAll();
            QTest::keyClicks(sg, "P21/c");
        }
        ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    }
}

// A map that would take long is first shown on a coarse grid of the hemisphere, with
// the shells, and then refined at the requested step with the ranking.
TEST_F(PlanWindowTest, CoarseMapFirstThenRefined) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    EXPECT_FALSE(message(w).contains("refining")) << message(w).toStdString();
    // A 5 degree map, so that the refinement stays short under the sanitizers too.
    auto* step = w->findChild<QComboBox*>("planStep");
    step->setCurrentIndex(step->findData(QString("5")));
    auto* dmin = w->findChild<QLineEdit*>("planDmin");
    for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "25");
    type(kIdCell1 + 4, "90");
    dmin->clear();
    auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
    sg->selectAll();
    QTest::keyClicks(sg, "P1");
    ZEN_WAIT_FOR(message(w).contains("; map on a 20\u00b0 grid, refining ..."), 20000) << message(w).toStdString();
    EXPECT_TRUE(message(w).startsWith("137480 unique reflections")) << message(w).toStdString();
    ZEN_WAIT_FOR(message(w).startsWith("137480 unique reflections") && !message(w).contains("refining"), 60000)
        << message(w).toStdString();
    EXPECT_GT(w->findChild<QTableWidget*>("planFaces")->rowCount(), 0);
}

// A calculation expected to take long shows its estimate and a Cancel button; Cancel
// stops it, and the next edit is calculated at once instead of after it (the pool has
// one thread: a calculation that went on would hold it for minutes).
TEST_F(PlanWindowTest, LongCalculationsCanBeCancelled) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    auto* dmin = w->findChild<QLineEdit*>("planDmin");
    auto* cancel = w->findChild<QPushButton*>("planCancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible());
    for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "70");
    type(kIdCell1 + 4, "90");
    dmin->clear();
    ZEN_WAIT_FOR(message(w).contains("calculating ... (about"), 5000) << message(w).toStdString();
    ZEN_WAIT_FOR(cancel->isVisible(), 5000);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(message(w).startsWith("Calculation cancelled")) << message(w).toStdString();
    EXPECT_FALSE(cancel->isVisible());
    // Edits that replace one another: only the last is calculated, promptly.
    for (int i = 0; i < 3; ++i) type(kIdCell1 + i, "60");
    type(kIdCell1, "7.7727");
    type(kIdCell1 + 1, "8.7216");
    type(kIdCell1 + 2, "10.8637");
    type(kIdCell1 + 4, "102.983");
    QTest::keyClicks(dmin, "0.83333333");
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 5000) << message(w).toStdString();
}

// A click on a row of the ranking only picks its axis (it once took it at once).
TEST_F(PlanWindowTest, ARankingRowIsPickedThenTakenAndUndone) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    // A row of the face table: a click picks its axis and leaves the dialog as it was,
    // Use this axis takes its indices and its mode, Undo axis puts the dialog's back.
    auto* faces = w->findChild<QTableWidget*>("planFaces");
    ASSERT_GT(faces->rowCount(), 0);
    int row = 0;
    while (row < faces->rowCount() && faces->item(row, 1)->text() != "face") ++row;
    ASSERT_LT(row, faces->rowCount());
    const QString face = faces->item(row, 0)->text();  // "(h k l)", the best face
    ASSERT_TRUE(face.startsWith("("));
    QTest::mouseClick(faces->viewport(), Qt::LeftButton, {}, faces->visualItemRect(faces->item(row, 0)).center());
    EXPECT_TRUE(checked(kIdDirectAxis));
    EXPECT_EQ(QString::fromStdString(text(kIdAxis1 + 1)).trimmed(), "1");
    EXPECT_TRUE(message(w).startsWith("picked " + face + " in the ranking")) << message(w).toStdString();
    QTest::mouseClick(w->findChild<QPushButton*>("planUseAxis"), Qt::LeftButton);
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(text(kIdAxisLabel1), "h");
    const QStringList idx = face.mid(1, face.size() - 2).split(' ');
    ASSERT_EQ(idx.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QString::fromStdString(text(kIdAxis1 + i)).trimmed(), idx[i]) << i;
    ZEN_WAIT_FOR(message(w).endsWith("; " + face + " taken from the ranking"), 20000) << message(w).toStdString();
    QTest::mouseClick(w->findChild<QPushButton*>("planUndoAxis"), Qt::LeftButton);
    EXPECT_TRUE(checked(kIdDirectAxis));
    EXPECT_EQ(QString::fromStdString(text(kIdAxis1 + 1)).trimmed(), "1");
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections; axis [0 1 0]"), 20000) << message(w).toStdString();
}

TEST_F(PlanWindowTest, ItsAxisGoesIntoTheDialog) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    click(kIdReciprocalAxis);
    // A click on the map's centre (theta 0, c*) picks the small-index axis nearest it in
    // the dialog's mode, as whole indices, and Use this axis (or a double-click) takes it: the face (0 0 1) itself in
    // reciprocal mode, [1 0 3] 0.81 degrees off in direct mode (c* leans from c by beta - 90). The real-valued [uvw] of
    // the grid direction (0.0996 0.0035 0.0443 here) once went into the fields and showed as "-0.0!".
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections; axis ("), 20000) << message(w).toStdString();
    auto* map = w->findChild<QWidget*>("planMap");
    const plan::MapLayout layout = plan::map_layout(scene_of(w), QRectF(map->rect()));
    const QPointF centre = layout.centre;
    QMouseEvent move(QEvent::MouseMove, centre, map->mapToGlobal(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map, &move);
    const QString hover = w->findChild<QLabel*>("planHover")->text();
    EXPECT_TRUE(hover.startsWith(QString("theta 0."))) << hover.toStdString();
    EXPECT_TRUE(hover.contains(QString("nearest [1 0 3] 0.8\u00b0  (0 0 1) 0.0\u00b0"))) << hover.toStdString();
    // The tooltip keeps the real-valued direction the map tested there.
    const plan::Axis c_star =
        plan::direction_axis(plan::Frame({7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}), 0, 0);
    EXPECT_TRUE(map->toolTip().endsWith(QString::fromStdString(plan::axis_text(c_star))))
        << map->toolTip().toStdString();
    const auto fields = [this] {
        std::array<std::string, 3> out;
        for (int i = 0; i < 3; ++i)
            out[static_cast<std::size_t>(i)] = QString::fromStdString(text(kIdAxis1 + i)).trimmed().toStdString();
        return out;
    };
    // Pressed at the exact centre (a whole pixel lies up to 0.3 degrees off it).
    const auto press_centre = [&](QEvent::Type kind) {
        QMouseEvent press(kind, centre, map->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map, &press);
    };
    const std::array<std::string, 3> row_axis = fields();
    press_centre(QEvent::MouseButtonPress);
    EXPECT_EQ(fields(), row_axis);
    EXPECT_TRUE(message(w).startsWith("picked (0 0 1), 0.0\u00b0 from the clicked direction"))
        << message(w).toStdString();
    QTest::mouseClick(w->findChild<QPushButton*>("planUseAxis"), Qt::LeftButton);
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(fields(), (std::array<std::string, 3>{"0", "0", "1"}));
    ZEN_WAIT_FOR(message(w).contains("axis (0 0 1): "), 20000) << message(w).toStdString();
    EXPECT_TRUE(message(w).endsWith(QString("; (0 0 1) taken from the map: 0.0\u00b0 from the clicked direction")))
        << message(w).toStdString();
    click(kIdDirectAxis);
    ZEN_WAIT_FOR(message(w).contains("axis [0 0 1]: "), 20000) << message(w).toStdString();
    EXPECT_FALSE(message(w).contains("taken from the map")) << message(w).toStdString();
    press_centre(QEvent::MouseButtonPress);
    press_centre(QEvent::MouseButtonDblClick);
    EXPECT_TRUE(checked(kIdDirectAxis));
    EXPECT_EQ(fields(), (std::array<std::string, 3>{"1", "0", "3"}));
    ZEN_WAIT_FOR(message(w).contains("axis [1 0 3]: "), 20000) << message(w).toStdString();
    EXPECT_TRUE(message(w).endsWith(QString("; [1 0 3] taken from the map: 0.8\u00b0 from the clicked direction")))
        << message(w).toStdString();
    // The dialog's Tab order is the template's: the Plan button is no tab stop.
    EXPECT_FALSE(dialog_widget(dlg())->findChild<QPushButton*>("openPlan")->focusPolicy() & Qt::TabFocus);
}

// The window fits the screen's available area at its default size, and the shell
// table shows every column with its whole header (at scale 2 on a 1600x1200 screen
// the window once opened larger than the screen).
// "Axis from data": the chosen input file's beams give the load axis, whose nearest
// small-index axis goes into the dialog's fields in its mode, and the status line says
// how far off it lies. A file without cosines changes nothing and says why.
TEST_F(PlanWindowTest, AxisFromTheInputFilesBeams) {
    using testing_support::SimScan;
    using testing_support::SimSetup;
    SimSetup s;
    s.cell = {7.7727, 8.7216, 10.8637, 90.0, 102.983, 90.0};  // the worked case's cell
    s.axis_uvw = {1.02, 0.0, -0.01};                          // a crystal put on the culet by eye, near [1 0 0]
    s.spin = 25.0;
    s.scans = {SimScan{0.0, -30.0, 30.0, 1}, SimScan{70.0, -10.0, 25.0, 2}};
    dir.put("scan.hkl", testing_support::shelx_file(testing_support::simulate(s)));
    dir.put("plain.hkl", testing_support::fixture("sucrose_excerpt.hkl"));
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    auto* from_data = w->findChild<QPushButton*>("planFromData");
    ASSERT_NE(from_data, nullptr);

    QTest::mouseClick(from_data, Qt::LeftButton);
    EXPECT_EQ(message(w), "Choose an input file with direction cosines first.");

    choose_input(dir / "scan.hkl");
    QTest::mouseClick(from_data, Qt::LeftButton);
    EXPECT_TRUE(checked(kIdDirectAxis));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::stof(text(kIdAxis1 + i)), i == 0 ? 1.0f : 0.0f) << i;
    const std::string st = status();
    EXPECT_EQ(st.rfind("AXIS FROM DATA: [1 0 0], ", 0), 0u) << st;
    const std::string tail = " DEG FROM THE MEASURED AXIS";
    ASSERT_GT(st.size(), tail.size());
    EXPECT_EQ(st.substr(st.size() - tail.size()), tail);
    // [1.02 0 -0.01] lies about 0.6 degrees from [1 0 0] in this cell.
    const float off = std::stof(st.substr(std::string("AXIS FROM DATA: [1 0 0], ").size()));
    EXPECT_GT(off, 0.3f);
    EXPECT_LT(off, 1.0f);

    choose_input(dir / "plain.hkl");
    QTest::mouseClick(from_data, Qt::LeftButton);
    EXPECT_TRUE(message(w).contains("cosines")) << message(w).toStdString();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::stof(text(kIdAxis1 + i)), i == 0 ? 1.0f : 0.0f) << i;
}

// An XDS_ASCII file's beams are rebuilt from its header's geometry, as the batch
// command's axis rebuilds them: "Axis from data" takes its load axis too.
TEST_F(PlanWindowTest, AxisFromAnXdsFilesGeometry) {
    namespace xds = testing_support::xds;
    xds::Experiment x;
    x.derive();
    dir.put("xds_ascii.txt", xds::xds_ascii(x, x.spots()));
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    choose_input(dir / "xds_ascii.txt");
    QTest::mouseClick(w->findChild<QPushButton*>("planFromData"), Qt::LeftButton);
    const std::string st = status();
    EXPECT_EQ(st.rfind("AXIS FROM DATA: [1 0 1], ", 0), 0u) << st << " / " << message(w).toStdString();
}

TEST_F(PlanWindowTest, FitsTheScreenAndShowsEveryShellColumn) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    QApplication::processEvents();
    const QRect area = w->screen()->availableGeometry();
    if (qEnvironmentVariableIsSet("ZEN_DEBUG_SIZES")) {
        qWarning() << "area" << area << "geometry" << w->geometry() << "min" << w->minimumSizeHint()
                   << w->minimumSize();
        for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            qWarning() << c->metaObject()->className() << c->objectName() << c->minimumSizeHint() << c->sizeHint()
                       << c->geometry();
    }
    EXPECT_TRUE(area.contains(w->frameGeometry())) << area.width() << "x" << area.height() << " holds "
                                                   << w->frameGeometry().width() << "x" << w->frameGeometry().height();
    auto* shells = w->findChild<QTableWidget*>("planShells");
    const QHeaderView* h = shells->horizontalHeader();
    for (int c = 0; c < shells->columnCount(); ++c) {
        const QString title = shells->horizontalHeaderItem(c)->text();
        EXPECT_GE(h->sectionViewportPosition(c), 0) << title.toStdString();
        EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), shells->viewport()->width())
            << title.toStdString();
        EXPECT_GE(h->sectionSize(c), h->fontMetrics().horizontalAdvance(title)) << title.toStdString();
    }
    // Units on the numbers shown.
    EXPECT_EQ(shells->horizontalHeaderItem(0)->text(), QString("d max (\u00c5)"));
    EXPECT_EQ(shells->horizontalHeaderItem(4)->text(), "complete (%)");
    // The unit kept with its number when the line wraps.
    EXPECT_TRUE(message(w).endsWith("\u00a0\u00c5")) << message(w).toStdString();
}

// Faces and directions in one ranking, best first, with a column that says which;
// the batch command's tilt cone, Friedel choice, region and index bound in the window.
TEST_F(PlanWindowTest, OneRankingWithTheBatchOptions) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    QTableWidget* t = ranking(w);
    ASSERT_EQ(t->columnCount(), 4);
    ASSERT_GT(t->rowCount(), 1);
    QSet<QString> kinds;
    for (int row = 0; row < t->rowCount(); ++row) {
        kinds.insert(t->item(row, 1)->text());
        EXPECT_EQ(t->item(row, 1)->text(), t->item(row, 0)->text().startsWith("(") ? "face" : "direction");
        if (row > 0) {
            EXPECT_GE(t->item(row - 1, 2)->text().toInt(), t->item(row, 2)->text().toInt()) << row;
        }
    }
    EXPECT_EQ(kinds, (QSet<QString>{"face", "direction"}));
    // A tilt cone adds its worst and mean; a cone narrower than the batch command takes
    // is refused in its words.
    retype(w, "planTilt", "3");
    WAIT_UNTIL((t->columnCount()) == (6), 20000);
    EXPECT_EQ(t->horizontalHeaderItem(4)->text(), "worst in\ncone (%)");
    // Every column of the cone shown whole beside the others.
    QApplication::processEvents();
    for (int c = 0; c < t->columnCount(); ++c) {
        const QHeaderView* h = t->horizontalHeader();
        EXPECT_GE(h->sectionViewportPosition(c), 0) << c;
        EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), t->viewport()->width()) << c;
    }
    keep_screenshot(w);
    EXPECT_LE(t->item(0, 4)->text().toDouble(), t->item(0, 3)->text().toDouble());
    retype(w, "planTilt", "0.001");
    WAIT_UNTIL(message(w).contains("Tilt cone"), 5000);
    EXPECT_FALSE(message(w).startsWith("1297")) << message(w).toStdString();
    retype(w, "planTilt", "");
    ASSERT_TRUE(ready(w));
    // Friedel mates apart: P21/c is centrosymmetric, so the count stays; P21 doubles
    // the acentric part.
    auto* friedel = w->findChild<QComboBox*>("planFriedel");
    auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
    retype(w, "planSpaceGroup", "P21");
    WAIT_UNTIL(message(w).contains("unique reflections") && !message(w).startsWith("1297"), 20000);
    const int merged = message(w).section(' ', 0, 0).toInt();
    friedel->setCurrentIndex(friedel->findData("separate"));
    WAIT_UNTIL(message(w).section(' ', 0, 0).toInt() > merged, 20000);
    friedel->setCurrentIndex(friedel->findData("merge"));
    sg->selectAll();
    QTest::keyClicks(sg, "P21/c");
    ASSERT_TRUE(ready(w));
    // The index bound: 1 ranks only indices 0 and +-1.
    w->findChild<QSpinBox*>("planMaxIndex")->setValue(1);
    WAIT_UNTIL(!t->item(0, 0)->text().contains(QRegularExpression("[2-9]")) && t->rowCount() < 20, 20000);
    for (int row = 0; row < t->rowCount(); ++row)
        EXPECT_FALSE(t->item(row, 0)->text().contains(QRegularExpression("[2-9]")))
            << t->item(row, 0)->text().toStdString();
    EXPECT_EQ(w->findChild<QSpinBox*>("planMaxIndex")->maximum(), 12);
    auto* region = w->findChild<QComboBox*>("planRegion");
    EXPECT_GE(region->findData("sphere"), 0);
    EXPECT_GE(region->findData("unique"), 0);
}

// No stale text: the hover line is cleared by an edit and an error; the ranking's
// selection is the dialog's axis, or nothing when that axis is not in the table.
TEST_F(PlanWindowTest, NoStaleHoverOrSelection) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    auto* map = w->findChild<QWidget*>("planMap");
    const QPointF centre = plan::map_layout(scene_of(w), QRectF(map->rect())).centre;
    QMouseEvent move(QEvent::MouseMove, centre, map->mapToGlobal(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map, &move);
    ASSERT_TRUE(hover(w).startsWith("theta")) << hover(w).toStdString();
    type(kIdCell1, "x");
    WAIT_UNTIL(message(w) == "INVALID VALUE IN CELL A FIELD", 5000);
    EXPECT_EQ(hover(w).trimmed(), "");
    type(kIdCell1, "7.7727");
    ASSERT_TRUE(ready(w));
    // The dialog's axis typed as the best row's: that row is the one selected.
    QTableWidget* t = ranking(w);
    ASSERT_GT(t->rowCount(), 2);
    const QString best = t->item(0, 0)->text();
    click(best.startsWith("(") ? kIdReciprocalAxis : kIdDirectAxis);
    const QStringList idx = best.mid(1, best.size() - 2).split(' ');
    for (int i = 0; i < 3; ++i) type(kIdAxis1 + i, idx[i]);
    WAIT_UNTIL(message(w).contains("axis " + best), 20000);
    WAIT_UNTIL(t->selectionModel()->selectedRows().size() == 1, 5000);
    EXPECT_EQ(t->selectionModel()->selectedRows()[0].row(), 0);
    // A double-click on another row selects it and puts it into the dialog.
    const QString axis = t->item(2, 0)->text();
    const QPoint at = t->visualItemRect(t->item(2, 0)).center();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
    WAIT_UNTIL(message(w).contains("axis " + axis), 20000);
    ASSERT_EQ(t->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(t->selectionModel()->selectedRows()[0].row(), 2);
    // An axis that is not ranked: no row selected.
    click(kIdDirectAxis);
    for (int i = 0; i < 3; ++i) type(kIdAxis1 + i, i == 0 ? "7" : "5");
    WAIT_UNTIL(message(w).contains("axis [7 5 5]"), 20000);
    EXPECT_TRUE(t->selectionModel()->selectedRows().isEmpty());
}

// The window keeps its fields and place; Escape closes it; pictures and tables go
// to the folders last used; the tables as TSV (CR LF) and to the clipboard.
TEST_F(PlanWindowTest, KeepsItsStateAndExportsItsTables) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    retype(w, "planTilt", "2");
    w->findChild<QComboBox*>("planStep")->setCurrentIndex(1);
    w->findChild<QComboBox*>("planRegion")->setCurrentIndex(1);
    w->findChild<QSpinBox*>("planMaxIndex")->setValue(2);
    w->move(w->pos() + QPoint(7, 5));
    const QRect place = w->geometry();
    WAIT_UNTIL(ranking(w)->columnCount() == 6, 20000);
    QTest::keyClick(w->findChild<QLineEdit*>("planTilt"), Qt::Key_Escape);
    WAIT_UNTIL(plan_window(dlg()) == nullptr, 5000);  // closed and deleted

    QTest::mouseClick(dialog_widget(dlg())->findChild<QPushButton*>("openPlan"), Qt::LeftButton);
    w = plan_window(dlg());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->findChild<QLineEdit*>("planSpaceGroup")->text(), "P21/c");
    EXPECT_EQ(w->findChild<QLineEdit*>("planDmin")->text(), "0.83333333");
    EXPECT_EQ(w->findChild<QLineEdit*>("planTilt")->text(), "2");
    EXPECT_EQ(w->findChild<QComboBox*>("planStep")->currentIndex(), 1);
    EXPECT_EQ(w->findChild<QComboBox*>("planRegion")->currentIndex(), 1);
    EXPECT_EQ(w->findChild<QSpinBox*>("planMaxIndex")->value(), 2);
    EXPECT_EQ(w->geometry(), place);
    ASSERT_TRUE(ready(w));
    WAIT_UNTIL(ranking(w)->columnCount() == 6, 20000);

    // Export: the file dialog offers the last folder the second time.
    const auto export_to = [&](const QString& path, QString* offered) {
        testing_support::when_modal([](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; },
                                    [path, offered](QWidget* m) {
                                        auto* fd = qobject_cast<QFileDialog*>(m);
                                        if (offered) *offered = fd->directory().absolutePath();
                                        fd->selectFile(path);
                                        // The name typed, as a user types it: the dialog may still
                                        // be selecting its proposed file (plan.tsv, which exists the
                                        // second time) as its folder loads, and accepting that would
                                        // ask whether to replace it.
                                        if (auto* name = fd->findChild<QLineEdit*>("fileNameEdit")) name->setText(path);
                                        static_cast<QDialog*>(fd)->accept();  // QFileDialog's own accept is protected
                                    });
        QTest::mouseClick(w->findChild<QPushButton*>("planExport"), Qt::LeftButton);
    };
    const QString folder = QString::fromStdString((dir.path() / "tables").string());
    QDir().mkpath(folder);
    export_to(folder + "/plan.tsv", nullptr);
    const std::string tsv = testing_support::slurp(dir.path() / "tables" / "plan.tsv");
    ASSERT_FALSE(tsv.empty());
    // The values the tables were computed for come first, each as the dialog and the
    // window hold them (the shortest text of the value read).
    const std::string head =
        "# space_group\tP 1 21/c 1\r\n# cell_A_deg\t7.7727\t8.7216\t10.8637\t90\t102.983\t90\r\n"
        "# wavelength_A\t0.71073\r\n# psi_max_deg\t35\r\n# axis\t[0 1 0]\r\n# d_min_A\t0.8333333\r\n"
        "# friedel\tmerge\r\n# tilt_deg\t2\r\n";
    EXPECT_EQ(
        tsv.rfind(
            head + "# shells for the axis [0 1 0]\r\nd_max_A\td_min_A\tsphere\taccessible\tcompleteness_percent\r\n",
            0),
        0u)
        << tsv;
    EXPECT_NE(tsv.find("\t1297\t383\t"), std::string::npos) << tsv;  // the total row
    EXPECT_NE(
        tsv.find("kind\th\tk\tl\tsphere\taccessible\tcompleteness_percent\ttilt_worst_percent\ttilt_mean_percent\r\n"),
        std::string::npos);
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < tsv.size(); ++i)
        if (tsv[i] == '\n') {
            ++lf;
            if (i > 0 && tsv[i - 1] == '\r') ++crlf;
        }
    EXPECT_EQ(lf, crlf);
    EXPECT_EQ(lf, 8u + 2u + 11u + 1u + 2u + static_cast<std::size_t>(ranking(w)->rowCount()));
    QString offered;
    export_to(folder + "/again.tsv", &offered);
    EXPECT_EQ(offered, folder);
    // Ctrl+C on the ranking: its header and the selected row.
    QTableWidget* t = ranking(w);
    t->setFocus();
    t->selectRow(1);
    QTest::keyClick(t, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << QApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(lines[0].startsWith("axis\tkind\taccessible\tcomplete (%)"));
    EXPECT_TRUE(lines[1].startsWith(t->item(1, 0)->text() + "\t" + t->item(1, 1)->text()));
}

// A click that gives the window the focus once turned the dialog's (1 3 2) into
// (-1 4 6): a click on the map only picks, Use this axis or a double-click takes, and
// Undo axis (Ctrl+Z) puts back each axis the window replaced, mode and text as typed.
TEST_F(PlanWindowTest, AMapClickOnlyPicksAndATakenAxisCanBeTakenBack) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    click(kIdReciprocalAxis);
    const char* typed[] = {"1", " 3", "2 "};
    for (int i = 0; i < 3; ++i) type(kIdAxis1 + i, typed[i]);
    WAIT_UNTIL(message(w).startsWith("1297 unique reflections; axis (1 3 2)"), 20000);
    const auto fields = [this] {
        return QStringList{QString::fromStdString(text(kIdAxis1)), QString::fromStdString(text(kIdAxis1 + 1)),
                           QString::fromStdString(text(kIdAxis1 + 2))};
    };
    const QStringList original = fields();
    auto* use = w->findChild<QPushButton*>("planUseAxis");
    auto* undo = w->findChild<QPushButton*>("planUndoAxis");
    ASSERT_NE(use, nullptr);
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(use->isEnabled());
    EXPECT_FALSE(undo->isEnabled());

    // A plain click (press and release) off the centre: nothing in the dialog moves.
    auto* map = w->findChild<QWidget*>("planMap");
    QApplication::processEvents();  // the window laid out for the result's tables
    const plan::MapLayout layout = plan::map_layout(scene_of(w), QRectF(map->rect()));
    const QImage before = map->grab().toImage();
    // A point a few degrees from the axis it picks, so that a ring at the click and one
    // at the axis stand apart (each new click replaces the pick before it).
    const auto degrees_off = [&] { return message(w).section(' ', 4, 4).chopped(1).toDouble(); };
    QPoint off;
    double widest = -1.0;
    for (int i = -6; i <= 6; ++i)
        for (int j = -6; j <= 6; ++j) {
            const QPoint at = (layout.centre + QPointF(i, j) * (layout.radius / 10.0)).toPoint();
            QTest::mouseClick(map, Qt::LeftButton, {}, at);
            if (message(w).startsWith("picked (") && degrees_off() > widest) {
                widest = degrees_off();
                off = at;
            }
        }
    QTest::mouseClick(map, Qt::LeftButton, {}, off);
    ASSERT_GE(degrees_off(), 1.5) << message(w).toStdString();
    EXPECT_EQ(fields(), original);
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_TRUE(message(w).startsWith("picked (")) << message(w).toStdString();
    EXPECT_TRUE(use->isEnabled());
    EXPECT_FALSE(undo->isEnabled());
    keep_screenshot(w);
    const QString picked = message(w).section(' ', 1, 3).chopped(1);  // "(h k l)"
    // The picked axis is ringed on the map, and nothing else of it changes.
    {
        const QStringList idx = picked.mid(1, picked.size() - 2).split(' ');
        ASSERT_EQ(idx.size(), 3);
        const plan::Axis axis{true, {idx[0].toFloat(), idx[1].toFloat(), idx[2].toFloat()}};
        double theta = 0.0, phi = 0.0;
        plan::angles(plan::Frame({7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}).direction(axis), theta, phi);
        plan::upper(theta, phi);
        const QPointF ring = plan::point_of(plan::MapScene{}, layout, theta, phi) * map->devicePixelRatioF();
        const QImage after = map->grab().toImage();
        // The changed pixels: a ring about the axis's point (not the clicked one).
        int changed = 0, astray = 0;
        QPointF sum;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y)) {
                    ++changed;
                    sum += QPointF(x, y);
                    astray += std::hypot(x - ring.x(), y - ring.y()) > 14.0 * map->devicePixelRatioF();
                }
        ASSERT_GT(changed, 20);
        EXPECT_EQ(astray, 0);
        const QPointF centre = sum / changed;
        ASSERT_GT(std::hypot(off.x() - ring.x(), off.y() - ring.y()), 3.0);
        EXPECT_LT(std::hypot(centre.x() - ring.x(), centre.y() - ring.y()), 1.0)
            << "ring at " << centre.x() << " " << centre.y() << ", axis at " << ring.x() << " " << ring.y()
            << ", clicked at " << off.x() << " " << off.y();
    }

    QTest::mouseClick(use, Qt::LeftButton);
    WAIT_UNTIL(message(w).contains("axis " + picked + ": "), 20000);
    EXPECT_NE(fields(), original);
    EXPECT_FALSE(use->isEnabled());
    ASSERT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undo->toolTip().contains("(1 3 2)")) << undo->toolTip().toStdString();

    // A direction of the ranking changes the mode as well: two steps to take back.
    QTableWidget* t = ranking(w);
    int row = 0;
    while (row < t->rowCount() && t->item(row, 1)->text() != "direction") ++row;
    ASSERT_LT(row, t->rowCount());
    const QString direction = t->item(row, 0)->text();
    // A double-click: its first press and release, then the second press.
    const QPoint at = t->visualItemRect(t->item(row, 0)).center();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
    WAIT_UNTIL(message(w).contains("axis " + direction + ": "), 20000);
    EXPECT_TRUE(checked(kIdDirectAxis));

    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(message(w), "axis back to " + picked);
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(text(kIdAxisLabel1), "h");
    WAIT_UNTIL(message(w).contains("axis " + picked + ": "), 20000);
    // Ctrl+Z in the window (here on the map) takes the second step.
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fields(), original);
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_FALSE(undo->isEnabled());
    WAIT_UNTIL(message(w).startsWith("1297 unique reflections; axis (1 3 2)"), 20000);
    // Nothing more to take back: a further Ctrl+Z changes nothing.
    QTest::keyClick(map, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fields(), original);
}

// The metric check is a check box of the window, and a refusal names it (the
// desktop program has no options: it once said "give --no-metric-check").
TEST_F(PlanWindowTest, MetricCheckIsTheWindowsOwnCheckBox) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    auto* metric = w->findChild<QCheckBox*>("planMetricCheck");
    ASSERT_NE(metric, nullptr);
    EXPECT_TRUE(metric->isChecked());
    retype(w, "planSpaceGroup", "P222");
    WAIT_UNTIL(message(w).startsWith("space group P 2 2 2 does not fit the cell"), 20000);
    EXPECT_TRUE(message(w).endsWith("untick Metric check to plan in this group regardless)"))
        << message(w).toStdString();
    EXPECT_FALSE(message(w).contains("--")) << message(w).toStdString();
    metric->setChecked(false);
    WAIT_UNTIL(message(w).contains("unique reflections; axis [0 1 0]"), 20000);
    // Kept for the next session, as the other fields are.
    w->close();
    WAIT_UNTIL(plan_window(dlg()) == nullptr, 5000);
    QTest::mouseClick(dialog_widget(dlg())->findChild<QPushButton*>("openPlan"), Qt::LeftButton);
    ASSERT_NE(plan_window(dlg()), nullptr);
    EXPECT_FALSE(plan_window(dlg())->findChild<QCheckBox*>("planMetricCheck")->isChecked());
}

// Save picture and Export table: a name typed without an extension gets the one of the
// filter shown; without a map they say why instead of doing nothing.
// The Psi max field's tooltip gives the range that Run takes (it said 0 to 90 while
// 120 runs) and the Plan window's own.
TEST_F(PlanWindowTest, PsiMaxTooltipGivesTheRangesTaken) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    RunState trial;
    std::string refused;
    type(kIdPsiMax, "120");
    EXPECT_TRUE(read_parameters(dlg(), trial, refused)) << refused;
    WAIT_UNTIL(message(w) == "Psi max must lie above 0 and at most 90 degrees", 20000);
    type(kIdPsiMax, "180.5");
    EXPECT_FALSE(read_parameters(dlg(), trial, refused));
    EXPECT_TRUE(control(kIdPsiMax)->toolTip().contains("above 0 and at most 180 (the Plan window plans up to 90)"))
        << control(kIdPsiMax)->toolTip().toStdString();
}

// The window's refusals name its own fields, never an option of the batch command
// ("--tilt", "--dmin", "--psimax" once stood in them).
TEST_F(PlanWindowTest, RefusalsSpeakOfTheWindowsFields) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    const struct {
        const char* what;
        std::function<void()> edit, undo;
        const char* words;
    } cases[] = {
        {"a tilt cone too narrow", [&] { retype(w, "planTilt", "0.001"); }, [&] { retype(w, "planTilt", ""); },
         "invalid value for Tilt cone: \"0.001\""},
        {"a cell's own limit beyond every spacing",
         [&] {
             retype(w, "planDmin", "");
             type(kIdPsiMax, "1");
         },
         [&] {
             type(kIdPsiMax, "35");
             retype(w, "planDmin", "0.83333333");
         },
         "fill in d min, or raise Psi max in the dialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        WAIT_UNTIL(!message(w).startsWith("calculating") && !message(w).startsWith("1297"), 20000);
        EXPECT_TRUE(message(w).contains(c.words)) << message(w).toStdString();
        EXPECT_FALSE(message(w).contains("--")) << message(w).toStdString();
        c.undo();
        ASSERT_TRUE(ready(w));
    }
}

// A refusal in place of the map is wrapped within it: a long one once ran on one line
// cut off at both ends.
TEST_F(PlanWindowTest, ARefusalInTheMapAreaIsReadWhole) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    retype(w, "planSpaceGroup", "P4/mmm");  // a monoclinic cell: a long refusal
    WAIT_UNTIL(message(w).contains("does not fit the cell"), 20000);
    ASSERT_GT(message(w).size(), 150);
    QApplication::processEvents();
    auto* map = w->findChild<QWidget*>("planMap");
    const QImage shot = map->grab().toImage();
    // Dark pixels (the text) in each column of the picture.
    std::vector<int> dark(static_cast<std::size_t>(shot.width()));
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        bool any = false;
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) {
                ++dark[static_cast<std::size_t>(x)];
                any = true;
            }
        rows += any ? 1 : 0;
    }
    // Nothing reaches the edges, and the text takes more than one line.
    for (int x : {0, 1, 2, shot.width() - 3, shot.width() - 2, shot.width() - 1})
        EXPECT_EQ(dark[static_cast<std::size_t>(x)], 0) << "column " << x << " of " << shot.width();
    EXPECT_GT(rows, 2 * map->fontMetrics().height()) << rows;
    keep_screenshot(w);
}

TEST_F(PlanWindowTest, SaveAndExportNamesAndWhyNothingIsWritten) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    const auto save_as = [&](const char* button, const QString& typed, const QString& filter) {
        testing_support::when_modal([](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; },
                                    [typed, filter](QWidget* m) {
                                        auto* fd = qobject_cast<QFileDialog*>(m);
                                        if (!filter.isEmpty()) fd->selectNameFilter(filter);
                                        if (auto* name = fd->findChild<QLineEdit*>("fileNameEdit"))
                                            name->setText(typed);
                                        fd->selectFile(typed);
                                        static_cast<QDialog*>(fd)->accept();
                                    });
        QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);
    };
    const QString folder = QString::fromStdString(dir.path().string());
    const struct {
        const char* button;
        const char* typed;
        const char* filter;  // empty: the first one, as the dialog opens
        const char* written;
        const char* starts;  // the file's first bytes
    } cases[] = {
        {"planSave", "map_typed", "", "map_typed.png", "\x89PNG"},
        {"planSave", "map_svg", "SVG picture (*.svg)", "map_svg.svg", "<?xml"},
        {"planSave", "named.svg", "", "named.svg", "<?xml"},
        {"planExport", "tables_typed", "", "tables_typed.tsv", "# space_group\t"},
    };
    for (const auto& c : cases) {
        save_as(c.button, folder + "/" + c.typed, c.filter);
        const std::string bytes = testing_support::slurp(dir.path() / c.written);
        EXPECT_EQ(bytes.rfind(c.starts, 0), 0u) << c.written << ": " << bytes.substr(0, 40);
        if (std::string(c.typed) != c.written) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / c.typed)) << c.typed;
        }
        EXPECT_TRUE(message(w).endsWith(QString::fromStdString(c.written))) << message(w).toStdString();
    }

    // No map: each button says why, and no file dialog opens.
    int dialogs = 0;
    QTimer reject;
    QObject::connect(&reject, &QTimer::timeout, [&dialogs] {
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            fd->reject();
        }
    });
    reject.start(10);
    type(kIdCell1, "x");
    WAIT_UNTIL(message(w) == "INVALID VALUE IN CELL A FIELD", 5000);
    QTest::mouseClick(w->findChild<QPushButton*>("planSave"), Qt::LeftButton);
    EXPECT_EQ(message(w), "No picture to save without a map: INVALID VALUE IN CELL A FIELD");
    QTest::mouseClick(w->findChild<QPushButton*>("planExport"), Qt::LeftButton);
    EXPECT_EQ(message(w), "No tables to export without a map: INVALID VALUE IN CELL A FIELD");
    QTest::qWait(50);
    EXPECT_EQ(dialogs, 0);
}

// The chosen input file's completeness for the dialog's axis, as the batch command's
// complete INPUT counts it, for each kind of file it reads; a file that cannot be read
// is named with the reason, and generated data have none.
TEST_F(PlanWindowTest, ShowsHowCompleteTheInputFileIs) {
    // The totals of `zenvoral-cli complete FILE --format tsv` for the worked case:
    // observed, observed accessible, observed outside. A file that carries its own
    // cell (and wavelength) fills the dialog with them when chosen, and its space
    // group goes to the window: the command takes them from the file too.
    const auto command_totals = [this](const std::string& file, bool own_cell, bool own_wave) {
        QStringList args{"complete", QString::fromStdString(file)};
        if (!own_cell)
            args << "--cell"
                 << "7.7727"
                 << "8.7216"
                 << "10.8637"
                 << "90"
                 << "102.983"
                 << "90"
                 << "--sg"
                 << "P21/c";
        if (!own_wave)
            args << "--wave"
                 << "0.71073";
        args << "--psimax"
             << "35"
             << "--uvw"
             << "0"
             << "1"
             << "0"
             << "--dmin"
             << "0.83333333"
             << "--format"
             << "tsv";
        QProcess cli;
        cli.start(QStringLiteral(ZEN_CLI), args);
        EXPECT_TRUE(cli.waitForFinished(60000));
        for (const QString& line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n'))
            if (line.startsWith("total\t")) {
                const QStringList c = line.split('\t');
                return QStringList{c[6], c[9], c[11]};
            }
        ADD_FAILURE() << "no total row from complete " << file;
        return QStringList{};
    };
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    auto* observed = w->findChild<QLabel*>("planObserved");
    ASSERT_NE(observed, nullptr);
    EXPECT_FALSE(observed->isVisible());
    const struct {
        const char* file;
        bool twin;
        bool own_cell;
        bool own_wave;
    } files[] = {
        {"sucrose_excerpt.hkl", false, false, false},          // SHELX F-squared
        {"sucrose_excerpt_xds_ascii.hkl", false, true, true},  // XDS_ASCII by its content
        {"refln_loop_symops.cif", false, true, false},         // a CIF's _refln_ loop, no wavelength
        {"twin_excerpt.hkl", true, false, false},              // HKLF 5: domain 1 only
    };
    for (const auto& f : files) {
        const std::string path = std::string(ZEN_FIXTURES) + "/" + f.file;
        const QStringList want = command_totals(path, f.own_cell, f.own_wave);
        ASSERT_EQ(want.size(), 3);
        // A file with its own cell left it (and its space group) in the dialog and the
        // window: a file without one is planned with the worked case's again.
        if (!f.own_cell) {
            const std::pair<int, const char*> worked[] = {
                {kIdWave, "0.71073"}, {kIdCell1, "7.7727"},      {kIdCell1 + 1, "8.7216"}, {kIdCell1 + 2, "10.8637"},
                {kIdCell1 + 3, "90"}, {kIdCell1 + 4, "102.983"}, {kIdCell1 + 5, "90"}};
            for (const auto& [id, v] : worked) type(id, v);
            auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
            sg->selectAll();
            QTest::keyClicks(sg, "P21/c");
        }
        choose_input(path);
        const QString expected = QString("Input %1: %2 observed (").arg(f.file, want[0]);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return observed->isVisible() && observed->text().startsWith(expected); }, 20000))
            << observed->text().toStdString() << " (the command: " << expected.toStdString() << ")";
        EXPECT_TRUE(observed->text().contains(QString("), %1 accessible (").arg(want[1])))
            << observed->text().toStdString();
        EXPECT_TRUE(observed->text().contains(QString("), %1 outside the axis's reach").arg(want[2])))
            << observed->text().toStdString();
        EXPECT_EQ(observed->text().endsWith("; a twin file: domain 1 only"), f.twin) << observed->text().toStdString();
    }
    // The exported tables name the file and give its observed columns, as complete's TSV.
    testing_support::when_modal([](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; },
                                [this](QWidget* m) {
                                    auto* fd = qobject_cast<QFileDialog*>(m);
                                    const QString path = QString::fromStdString((dir.path() / "obs.tsv").string());
                                    if (auto* name = fd->findChild<QLineEdit*>("fileNameEdit")) name->setText(path);
                                    fd->selectFile(path);
                                    static_cast<QDialog*>(fd)->accept();
                                });
    QTest::mouseClick(w->findChild<QPushButton*>("planExport"), Qt::LeftButton);
    const std::string tsv = testing_support::slurp(dir.path() / "obs.tsv");
    EXPECT_NE(tsv.find("\r\n# input\t" + std::string(ZEN_FIXTURES) + "/twin_excerpt.hkl\r\n"), std::string::npos)
        << tsv;
    EXPECT_NE(tsv.find("completeness_percent\tobserved\tobserved_of_sphere\tobserved_of_accessible\tobserved_accessible"
                       "\tobserved_accessible_of_accessible\tobserved_outside\tobserved_outside_of_observed\r\n"),
              std::string::npos)
        << tsv;

    keep_screenshot(w);

    // A file that cannot be read: its reason, and the map stays.
    dir.put("cut.hkl", "   1   2   3   12.50    1.20\r\n   1   2   x\r\n");
    choose_input(dir / "cut.hkl");
    WAIT_UNTIL(observed->text().startsWith("Input cut.hkl: "), 20000);
    EXPECT_TRUE(observed->text().contains("cut.hkl")) << observed->text().toStdString();
    EXPECT_TRUE(message(w).startsWith("1297 unique reflections")) << message(w).toStdString();
    // Generated data: nothing observed to show.
    click(kIdGenerate);
    ASSERT_TRUE(checked(kIdGenerate));
    WAIT_UNTIL(!observed->isVisible(), 20000);
}

// The dialog's axis has its own mark on the map (vermilion, a colour of no other mark
// and not in the palette).
TEST_F(PlanWindowTest, MarksTheDialogsAxisOnTheMap) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(ready(w));
    auto* map = w->findChild<QWidget*>("planMap");
    const auto vermilion = [&] {
        const QImage img = map->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 180 && c.green() > 60 && c.green() < 130 && c.blue() < 40;
            }
        return n;
    };
    EXPECT_GT(vermilion(), 30);
}

// A dropped CIF or SHELX file gives the Plan window its space group, in the field
// where it can still be edited, and the status line says so.
TEST_F(PlanWindowTest, SpaceGroupFromADroppedFile) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    take_dropped_file(p(), dlg(), std::string(ZEN_FIXTURES) + "/05srv085.ins");
    EXPECT_EQ(w->findChild<QLineEdit*>("planSpaceGroup")->text(), "P 1 21/c 1");
    EXPECT_NE(status().find("SPACE GROUP P 1 21/c 1"), std::string::npos) << status();
    WAIT_UNTIL(message(w).contains("unique reflections"), 20000);
    // Kept for a window opened later.
    w->close();
    WAIT_UNTIL(plan_window(dlg()) == nullptr, 5000);
    take_dropped_file(p(), dlg(), std::string(ZEN_FIXTURES) + "/sucrose.cif");
    QTest::mouseClick(dialog_widget(dlg())->findChild<QPushButton*>("openPlan"), Qt::LeftButton);
    ASSERT_NE(plan_window(dlg()), nullptr);
    EXPECT_EQ(plan_window(dlg())->findChild<QLineEdit*>("planSpaceGroup")->text(), "P 1 21 1");
}

// A scene on a 5 degree hemisphere grid whose values come from `value(ring, j)`
// (percent), with best and worst taken from the values.
plan::MapScene grid_scene(const std::function<double(int ring, int j)>& value) {
    plan::MapScene s;
    s.hemisphere.step = 5.0;
    s.hemisphere.sphere = 1000000;
    const int rings = 18, per_ring = 72;
    const auto add = [&](double theta, double phi, double v) {
        s.hemisphere.points.push_back({theta, phi, 0.0});
        s.hemisphere.accessible.push_back(static_cast<std::uint32_t>(std::lround(v * 1e4)));
    };
    add(0.0, 0.0, value(0, 0));
    for (int r = 1; r <= rings; ++r)
        for (int j = 0; j < per_ring; ++j) add(5.0 * r, 5.0 * j, value(r, j));
    s.best = 0.0;
    s.worst = 100.0;
    for (std::size_t i = 0; i < s.hemisphere.points.size(); ++i) {
        s.best = std::max(s.best, s.hemisphere.completeness(i));
        s.worst = std::min(s.worst, s.hemisphere.completeness(i));
    }
    return s;
}

// The colour bar spans at least 10 percentage points (a triclinic map between 17 %
// and 19 % once filled the whole palette), within 0 to 100; a wider map keeps its span.
TEST(MapPicture, ColourBarHasAMinimumSpan) {
    const struct {
        double lo, hi;          // the map's values
        double bar_lo, bar_hi;  // the bar
    } cases[] = {
        {17.2, 19.1, 13, 23}, {20.0, 80.0, 20, 80}, {95.0, 99.5, 90, 100}, {0.0, 2.0, 0, 10}, {50, 50, 45, 55}};
    for (const auto& c : cases) {
        const plan::MapScene s = grid_scene([&](int r, int) { return c.lo + (c.hi - c.lo) * r / 18.0; });
        double lo = 0.0, hi = 0.0;
        plan::colour_range(s, lo, hi);
        EXPECT_EQ(lo, c.bar_lo) << c.lo << " " << c.hi;
        EXPECT_EQ(hi, c.bar_hi) << c.lo << " " << c.hi;
    }
}

// Beside the window's table of exact values the map's best and worst are headed as
// the grid's (its "best 31.9 %" once stood below [1 1 0] at 32.06 % in the table); the
// batch command's pictures, which carry no table, stay as they were.
TEST(MapPicture, BestAndWorstAreNamedAsTheGridsBesideATable) {
    plan::MapScene s = grid_scene([](int r, int) { return 20.0 + r; });
    for (const bool window : {false, true}) {
        s.grid_legend = window;
        QByteArray svg;
        QString why;
        ASSERT_TRUE(plan::render_map(s, "svg", svg, why)) << why.toStdString();
        EXPECT_EQ(svg.contains("on the grid:"), window);
        EXPECT_TRUE(svg.contains("best 38.0 %")) << window;
    }
}

// Contours come from the smoothed map: a plateau whose values scatter around a level
// gives no lines (it gave a speckle at every grid cell), a real slope still does.
TEST(MapPicture, NoContourSpecklesOnAPlateau) {
    const QRectF area(0, 0, 900, 720);
    const plan::MapScene plateau = grid_scene([](int r, int j) { return (r + j) % 2 ? 49.9 : 50.3; });
    EXPECT_TRUE(plan::map_contours(plateau, area, 600).empty()) << plan::map_contours(plateau, area, 600).size();
    const plan::MapScene slope = grid_scene([](int r, int) { return 40.0 + r; });
    EXPECT_GT(plan::map_contours(slope, area, 600).size(), 100u);
}

// Labels and marks placed apart: a cubic cell's [1 1 1] and (1 1 1) share one text,
// no text overlaps another or reaches into the colour bar, and best and worst on the
// same point stand apart (each hid the other).
TEST(MapPicture, LabelsAndMarksDoNotHideEachOther) {
    plan::PlanSetup setup;
    setup.cell = {10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f};
    setup.space_group = "P1";
    setup.dmin = 2.0f;
    const plan::Sphere sp(setup);
    const plan::Engine e(sp);
    plan::MapScene s = plan::map_scene(e, plan::compute_map(e, 10.0, plan::Region::Unique), false);
    s.worst_theta = s.best_theta;
    s.worst_phi = s.best_phi;
    for (const QRectF area : {QRectF(0, 0, 900, 720), QRectF(0, 0, 520, 420)}) {
        const auto marks = plan::map_marks(s, area);
        const QRectF bar = plan::colour_bar(s, area);
        QRectF best, worst;
        bool shared = false;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const plan::MapMark& m = marks[i];
            if (m.kind == plan::MapMark::Best) best = m.box;
            if (m.kind == plan::MapMark::Worst) worst = m.box;
            if (m.kind != plan::MapMark::Label) continue;
            shared = shared || (m.text.contains("[1 1 1]") && m.text.contains("(1 1 1)"));
            // In a cubic cell every direction [uvw] is the normal of (uvw): one text each,
            // on the equator too (rounding once put one of them on the opposite side).
            EXPECT_TRUE(m.text.contains('[') && m.text.contains('(')) << m.text.toStdString();
            EXPECT_LT(m.box.right(), bar.left()) << m.text.toStdString();
            EXPECT_TRUE(area.contains(m.box)) << m.text.toStdString();
            for (std::size_t k = 0; k < i; ++k)
                EXPECT_FALSE(m.box.intersects(marks[k].box))
                    << m.text.toStdString() << " on " << marks[k].text.toStdString() << " " << marks[k].kind;
        }
        EXPECT_TRUE(shared);
        EXPECT_FALSE(best.intersects(worst));
    }
}

// Labels stand on a light box: on the dark band of a map's equator (the lowest values,
// viridis' darkest) they once were black on purple.
TEST(MapPicture, LabelsAreReadOnTheDarkestColour) {
    plan::MapScene s = grid_scene([](int r, int) { return r == 0 ? 60.0 : 20.0; });
    s.labels = {{"[1 0 0]", 90.0, 0.0, false}, {"(0 1 1)", 60.0, 120.0, true}, {"[1 1 0]", 90.0, 45.0, false}};
    QByteArray png;
    QString why;
    ASSERT_TRUE(plan::render_map(s, "png", png, why)) << why.toStdString();
    const QImage img = QImage::fromData(png, "PNG");
    ASSERT_FALSE(img.isNull());
    int labels = 0;
    for (const plan::MapMark& m : plan::map_marks(s, QRectF(img.rect()))) {
        if (m.kind != plan::MapMark::Label) continue;
        ++labels;
        int light = 0, all = 0;
        const QRect box = m.box.toAlignedRect().intersected(img.rect());
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x, ++all)
                if (qGray(img.pixel(x, y)) > 170) ++light;
        // Behind the text, which covers about a third of its box.
        EXPECT_GT(light, all / 2) << m.text.toStdString() << ": " << light << " of " << all;
    }
    EXPECT_EQ(labels, 3);
}

// The title's lines break between its items, never between a number and its unit or
// a name and its number, each line fits the drawing, and the band above the disk holds
// every line (at scale 2 a narrow window hid the third).
TEST(MapPicture, TitleKeepsNumbersWithTheirUnitsAndEveryLineShows) {
    plan::MapScene s = grid_scene([](int r, int) { return 20.0 + r; });
    s.title =
        "P 1 21/c 1  a b c 7.7727 8.7216 10.8637 \u00c5  angles 90 102.983 90\u00b0  \u03bb 0.71073 \u00c5  "
        "\u03a8max 35\u00b0  d_min 0.8333 \u00c5  step 2\u00b0";
    QImage device(1, 1, QImage::Format_ARGB32);
    QFont font;
    font.setPointSizeF(9.0);
    const QFontMetricsF fm(font, &device);
    const QStringList items = plan::map_title(s).split(QRegularExpression(" {2,}"));
    int most_lines = 0;
    for (int width = 260; width <= 900; width += 10) {
        SCOPED_TRACE(width);
        const plan::MapLayout l = plan::map_layout(s, QRectF(0, 0, width, 600));
        most_lines = std::max(most_lines, static_cast<int>(l.title_lines.size()));
        // Whole items, in order, each line within the width.
        QStringList again;
        for (const QString& line : l.title_lines) {
            EXPECT_LE(fm.horizontalAdvance(line), width - 16.0) << line.toStdString();
            again += line.split(QRegularExpression(" {2,}"));
        }
        EXPECT_EQ(again, items);
        EXPECT_GE(l.centre.y() - l.radius, 4.0 + fm.lineSpacing() * static_cast<double>(l.title_lines.size()))
            << l.title_lines.size() << " lines";
    }
    EXPECT_GE(most_lines, 3);
    // The batch command's picture (900 wide) keeps its one line and its band.
    const plan::MapLayout wide = plan::map_layout(s, QRectF(0, 0, 900, 720));
    EXPECT_EQ(wide.title_lines, QStringList{plan::map_title(s)});
}

// Friedel mates kept apart are said in the picture's title; merged, as the batch
// command's pictures always were, nothing is added.
TEST(MapPicture, SaysWhenFriedelMatesAreApart) {
    plan::PlanSetup setup;
    setup.cell = {6.0f, 7.0f, 8.0f, 90.0f, 90.0f, 90.0f};
    setup.space_group = "P212121";
    setup.dmin = 2.0f;
    for (const bool merge : {true, false}) {
        setup.friedel_merge = merge;
        const plan::Sphere sp(setup);
        const plan::Engine e(sp);
        const plan::MapScene s = plan::map_scene(e, plan::compute_map(e, 10.0, plan::Region::Unique), false);
        QByteArray svg;
        QString why;
        ASSERT_TRUE(plan::render_map(s, "svg", svg, why)) << why.toStdString();
        EXPECT_EQ(svg.contains("Friedel mates apart"), !merge) << merge;
    }
}

}  // namespace
}  // namespace zen
