// The Plan window driven through its widgets: opened from the dialog, live with the
// dialog's parameters, and giving its axis back to the dialog.
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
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
    // Each test starts without what an earlier one kept (the window's fields and place).
    void SetUp() override {
        DialogTest::SetUp();
        QSettings().remove("planWindow");
    }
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
    QTRY_VERIFY_WITH_TIMEOUT(message(w).startsWith("1297 unique reflections; axis [0 1 0]: 383 accessible"), 20000);
    // The shell table ends with the total; the face table holds faces and directions.
    auto* shells = w->findChild<QTableWidget*>("planShells");
    ASSERT_EQ(shells->rowCount(), 11);
    EXPECT_EQ(shells->item(10, 2)->text(), "1297");
    EXPECT_EQ(shells->item(10, 3)->text(), "383");
    // An edit in the dialog redraws: the reciprocal axis (0 1 0) is another axis.
    click(kIdReciprocalAxis);
    QTRY_VERIFY_WITH_TIMEOUT(message(w).contains("axis (0 1 0)"), 20000);
    // A field without a number is named, and nothing is calculated from it.
    type(kIdCell1, "x");
    QTRY_VERIFY_WITH_TIMEOUT(message(w).contains("cell a field holds no number"), 5000);
    type(kIdCell1, "7.7727");
    QTRY_VERIFY_WITH_TIMEOUT(message(w).startsWith("1297 unique reflections"), 20000);
    // Angles that form no lattice, as typed on the way from one cell to another, are
    // refused without a calculation (the map's threads once crashed on them).
    type(kIdCell1 + 3, "60");
    type(kIdCell1 + 4, "6");
    QTRY_VERIFY_WITH_TIMEOUT(message(w).contains("the three cell angles form no lattice"), 20000);
    type(kIdCell1 + 3, "90");
    type(kIdCell1 + 4, "102.983");
    QTRY_VERIFY_WITH_TIMEOUT(message(w).startsWith("1297 unique reflections"), 20000);
    auto* sg = w->findChild<QLineEdit*>("planSpaceGroup");
    sg->selectAll();
    QTest::keyClicks(sg, "Q7");
    QTRY_VERIFY_WITH_TIMEOUT(message(w).contains("unknown space group \"Q7\""), 20000);
}

TEST_F(PlanWindowTest, ItsAxisGoesIntoTheDialog) {
    QWidget* w = open_worked_case();
    ASSERT_NE(w, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(message(w).startsWith("1297 unique reflections"), 20000);
    // A face's row of the ranking: its indices and its mode.
    auto* faces = w->findChild<QTableWidget*>("planFaces");
    ASSERT_GT(faces->rowCount(), 0);
    int row = 0;
    while (row < faces->rowCount() && faces->item(row, 1)->text() != "face") ++row;
    ASSERT_LT(row, faces->rowCount());
    const QString face = faces->item(row, 0)->text();  // "(h k l)", the best face
    ASSERT_TRUE(face.startsWith("("));
    QTest::mouseClick(faces->viewport(), Qt::LeftButton, {}, faces->visualItemRect(faces->item(row, 0)).center());
    EXPECT_TRUE(checked(kIdReciprocalAxis));
    EXPECT_EQ(text(kIdAxisLabel1), "h");
    const QStringList idx = face.mid(1, face.size() - 2).split(' ');
    ASSERT_EQ(idx.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QString::fromStdString(text(kIdAxis1 + i)).trimmed(), idx[i]) << i;
    // A click on the map's centre: the grid direction theta 0 (c*), as the exact
    // real-valued [uvw] the map tested there, in direct mode.
    QTRY_VERIFY_WITH_TIMEOUT(message(w).startsWith("1297 unique reflections; axis ("), 20000);
    auto* map = w->findChild<QWidget*>("planMap");
    const plan::MapLayout layout = plan::map_layout(QRectF(map->rect()));
    const QPointF centre = layout.centre;
    QMouseEvent move(QEvent::MouseMove, centre, map->mapToGlobal(centre), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map, &move);
    EXPECT_TRUE(w->findChild<QLabel*>("planHover")->text().startsWith(QString("theta 0.")))
        << w->findChild<QLabel*>("planHover")->text().toStdString();
    QTest::mouseClick(map, Qt::LeftButton, {}, layout.centre.toPoint());
    EXPECT_TRUE(checked(kIdDirectAxis));
    const plan::Axis c_star = plan::direction_axis(plan::Frame({7.7727f, 8.7216f, 10.8637f, 90.0f, 102.983f, 90.0f}), 0, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(text(kIdAxis1 + i), axis_field_text(c_star.v[static_cast<std::size_t>(i)])) << i;
    // The dialog's Tab order is the template's: the Plan button is no tab stop.
    EXPECT_FALSE(dialog_widget(dlg())->findChild<QPushButton*>("openPlan")->focusPolicy() & Qt::TabFocus);
}

}  // namespace
}  // namespace zen
