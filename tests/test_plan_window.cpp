// The Plan window driven through its widgets: opened from the dialog, live with the
// dialog's parameters, and giving its axis back to the dialog.
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include "dialog/plan_window.hpp"
#include "gui_support.hpp"
#include "planning/draw/map_draw.hpp"
#include "planning/directions.hpp"
#include "planning/scene.hpp"
#include "run/settings.hpp"

namespace zen {
namespace {

using testing_support::DialogTest;

class PlanWindowTest : public DialogTest {
protected:
    // The worked monoclinic case in the dialog, and the Plan window open on P21/c.
    QWidget* open_worked_case() {
        start();
        const std::pair<int, const char*> values[] = {
            {kIdWave, "0.71073"}, {kIdPsiMax, "35"},  {kIdCell1, "7.7727"},    {kIdCell1 + 1, "8.7216"},
            {kIdCell1 + 2, "10.8637"}, {kIdCell1 + 3, "90"}, {kIdCell1 + 4, "102.983"}, {kIdCell1 + 5, "90"},
            {kIdAxis1, "0"},      {kIdAxis1 + 1, "1"}, {kIdAxis1 + 2, "0"}};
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
    static QString message(QWidget* w) { return w->findChild<QLabel*>("planMessage")->text(); }
};

TEST_F(PlanWindowTest, OpensFromTheDialogAndFollowsItsFields) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections; axis [0 1 0]: 383 accessible"), 20000) << message(w).toStdString();
    // The shell table ends with the total; the face table holds faces and directions.
    auto* shells = w->findChild<QTableWidget*>("planShells");
    ASSERT_EQ(shells->rowCount(), 11);
    EXPECT_EQ(shells->item(10, 2)->text(), "1297");
    EXPECT_EQ(shells->item(10, 3)->text(), "383");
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

TEST_F(PlanWindowTest, ItsAxisGoesIntoTheDialog) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections"), 20000) << message(w).toStdString();
    // A row of the face table: its indices and its mode.
    auto* faces = w->findChild<QTableWidget*>("planFaces");
    ASSERT_GT(faces->rowCount(), 0);
    const QString face = faces->item(0, 0)->text();  // "(h k l)", the best face
    ASSERT_TRUE(face.startsWith("("));
    QTest::mouseClick(faces->viewport(), Qt::LeftButton, {}, faces->visualItemRect(faces->item(0, 0)).center());
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(text(kIdAxisLabel1), "h");
    const QStringList idx = face.mid(1, face.size() - 2).split(' ');
    ASSERT_EQ(idx.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QString::fromStdString(text(kIdAxis1 + i)).trimmed(), idx[i]) << i;
    // A click on the map's centre (theta 0, c*) gives the small-index axis nearest it in
    // the dialog's mode, as whole indices: the face (0 0 1) itself in reciprocal mode,
    // [1 0 3] 0.81 degrees off in direct mode (c* leans from c by beta - 90). The
    // real-valued [uvw] of the grid direction (0.0996 0.0035 0.0443 here) once went
    // into the fields and showed as "-0.0!".
    ZEN_WAIT_FOR(message(w).startsWith("1297 unique reflections; axis ("), 20000) << message(w).toStdString();
    auto* map = w->findChild<QWidget*>("planMap");
    const plan::MapLayout layout = plan::map_layout(QRectF(map->rect()));
    const QPointF centre = layout.centre;
    QMouseEvent move(QEvent::MouseMove, centre, map->mapToGlobal(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map, &move);
    const QString hover = w->findChild<QLabel*>("planHover")->text();
    EXPECT_TRUE(hover.startsWith(QString("theta 0."))) << hover.toStdString();
    EXPECT_TRUE(hover.contains(QString("nearest [1 0 3] 0.8\u00b0  (0 0 1) 0.0\u00b0"))) << hover.toStdString();
    // The tooltip keeps the real-valued direction the map tested there.
    const plan::Axis c_star = plan::direction_axis(plan::Frame({7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}), 0, 0);
    EXPECT_TRUE(map->toolTip().endsWith(QString::fromStdString(plan::axis_text(c_star)))) << map->toolTip().toStdString();
    const auto fields = [this] {
        std::array<std::string, 3> out;
        for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = QString::fromStdString(text(kIdAxis1 + i)).trimmed().toStdString();
        return out;
    };
    // Pressed at the exact centre (a whole pixel lies up to 0.3 degrees off it).
    const auto press_centre = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, centre, map->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(map, &press);
    };
    press_centre();
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(fields(), (std::array<std::string, 3>{"0", "0", "1"}));
    ZEN_WAIT_FOR(message(w).contains("axis (0 0 1): "), 20000) << message(w).toStdString();
    EXPECT_TRUE(message(w).endsWith(QString("; (0 0 1) taken from the map: 0.0\u00b0 from the clicked direction")))
        << message(w).toStdString();
    click(kIdDirectAxis);
    ZEN_WAIT_FOR(message(w).contains("axis [0 0 1]: "), 20000) << message(w).toStdString();
    EXPECT_FALSE(message(w).contains("taken from the map")) << message(w).toStdString();
    press_centre();
    EXPECT_TRUE(checked(kIdDirectAxis));
    EXPECT_EQ(fields(), (std::array<std::string, 3>{"1", "0", "3"}));
    ZEN_WAIT_FOR(message(w).contains("axis [1 0 3]: "), 20000) << message(w).toStdString();
    EXPECT_TRUE(message(w).endsWith(QString("; [1 0 3] taken from the map: 0.8\u00b0 from the clicked direction")))
        << message(w).toStdString();
    // The dialog's Tab order is the template's: the Plan button is no tab stop.
    EXPECT_FALSE(dialog_widget(dlg())->findChild<QPushButton*>("openPlan")->focusPolicy() & Qt::TabFocus);
}

}  // namespace
}  // namespace zen
