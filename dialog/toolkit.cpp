// Dialogs built from Qt Designer templates: their controls by numeric id, the routines
// on their buttons, dialog units and the modal loop.
#include "dialog/toolkit.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QSvgRenderer>
#include <QUiLoader>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "dialog/elided_label.hpp"
#include "dialog/status_label.hpp"

namespace zen {

struct DialogRecord {
    QPointer<QDialog> dialog;
    std::unordered_map<int, QWidget*> controls;
    std::unordered_map<int, DialogCallback> routines;
    std::vector<QWidget*> dirty;  // controls changed since the last paint
};

namespace {

// A template dialog: Escape and the close box end it as the Exit button does.
class TemplateDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override { done(kExitId); }
};

class TemplateLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& class_name, QWidget* parent, const QString& name) override {
        QWidget* widget = nullptr;
        if (class_name == QLatin1String("StatusLabel"))
            widget = new StatusLabel(parent);
        else if (class_name == QLatin1String("ElidedLabel"))
            widget = new ElidedLabel(parent);
        else if (class_name == QLatin1String("QDialog") && (parent == nullptr || parent->isWindow()) && !made_top_)
            widget = new TemplateDialog(parent);
        else
            return QUiLoader::createWidget(class_name, parent, name);
        made_top_ = made_top_ || dynamic_cast<TemplateDialog*>(widget) != nullptr;
        widget->setObjectName(name);
        return widget;
    }

private:
    bool made_top_ = false;
};

// The classic dialog look, with group-box titles on an opaque ground of the window
// colour, as native group boxes draw them: where boxes overlap, the frame of one
// does not strike through the title of the other drawn above it.
class ClassicStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        if (control == CC_GroupBox) {
            if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
                box != nullptr && !box->text.isEmpty())
                painter->fillRect(subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget), box->palette.window());
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
};

// Windows' MulDiv: a·b/c rounded to the nearest integer, halves away from zero.
int mul_div(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

// Dialog units to pixels. A horizontal unit is a quarter of the font's average
// character width (the width of the 52 Latin letters over 52, rounded), a vertical
// unit an eighth of its height: the rule by which dialog templates are laid out.
struct DialogUnits {
    int base_x = 0;
    int base_y = 0;
    QRect pixels(const QRect& units) const {
        return {mul_div(units.x(), base_x, 4), mul_div(units.y(), base_y, 8), mul_div(units.width(), base_x, 4),
                mul_div(units.height(), base_y, 8)};
    }
};

DialogUnits dialog_units(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

void paint_icon(QLabel& label, const QString& resource) {
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) return;
    const int side = std::min(label.width(), label.height());
    const qreal ratio = label.devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    label.setPixmap(pixmap);
    label.setAlignment(Qt::AlignCenter);
}

void mark_dirty(DialogRecord& dlg, QWidget* widget) {
    if (std::find(dlg.dirty.begin(), dlg.dirty.end(), widget) == dlg.dirty.end()) dlg.dirty.push_back(widget);
}

void clicked(DialogRecord& dlg, int id, QAbstractButton* button) {
    const auto routine = dlg.routines.find(id);
    if (routine != dlg.routines.end()) {
        // A copy: the routine may replace itself while it runs.
        const DialogCallback call = routine->second;
        call(dlg, id, kClicked);
    } else if (qobject_cast<QPushButton*>(button) != nullptr && dlg.dialog) {
        dlg.dialog->done(id);
    }
}

}  // namespace

void DIALOG_END(DialogRecord& dlg, int id) {
    if (dlg.dialog) dlg.dialog->done(id);
}

std::string template_resource(int template_id) { return ":/zenvoral/templates/" + std::to_string(template_id) + ".ui"; }

bool DIALOG_INIT(int template_id, DialogRecord*& dlg, QWidget* owner) {
    dlg = nullptr;
    QFile file(QString::fromStdString(template_resource(template_id)));
    if (!file.open(QIODevice::ReadOnly)) return false;
    TemplateLoader loader;
    auto* dialog = qobject_cast<QDialog*>(loader.load(&file, owner));
    if (dialog == nullptr) return false;

    auto* record = new DialogRecord;
    record->dialog = dialog;
    // The template's units and frames were made for the classic dialog look: group
    // titles on the frame line, flat edit fields. That style is Qt's "Windows".
    if (QStyle* windows = QStyleFactory::create(QStringLiteral("Windows"))) {
        QStyle* classic = new ClassicStyle(windows);  // takes the Windows style over
        classic->setParent(dialog);
        dialog->setStyle(classic);
        for (QWidget* child : dialog->findChildren<QWidget*>()) child->setStyle(classic);
    }
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // The template names its font in points; a point size becomes whole pixels at
    // the screen's resolution, as a dialog font does.
    QFont font = dialog->font();
    font.setPixelSize(std::max(1, mul_div(font.pointSize() > 0 ? font.pointSize() : 8, dialog->logicalDpiY(), 72)));
    dialog->setFont(font);
    const DialogUnits units = dialog_units(font);
    dialog->setFixedSize(units.pixels(QRect(QPoint(0, 0), dialog->geometry().size())).size());

    std::vector<QWidget*> boxes;
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->setGeometry(units.pixels(child->geometry()));
        if (qobject_cast<QGroupBox*>(child) != nullptr) boxes.push_back(child);
        const QVariant icon = child->property("iconResource");
        if (auto* label = qobject_cast<QLabel*>(child); label != nullptr && icon.isValid())
            paint_icon(*label, icon.toString());
        const QVariant id = child->property("controlId");
        if (!id.isValid()) continue;
        const int control_id = id.toInt();
        record->controls[control_id] = child;
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            QObject::connect(button, &QAbstractButton::clicked, dialog,
                             [record, control_id, button] { clicked(*record, control_id, button); });
        }
    }
    // Group boxes are frames drawn behind the controls they surround; above them
    // they would take those controls' clicks. Among themselves they keep the
    // template's order, so that a later box (Output) is drawn over an earlier one
    // (Input) that it overlaps, title included.
    for (auto box = boxes.rbegin(); box != boxes.rend(); ++box) (*box)->lower();
    dlg = record;
    return true;
}

void DIALOG_SET_CALLBACK(DialogRecord& dlg, int id, DialogCallback routine) { dlg.routines[id] = std::move(routine); }

QWidget* dialog_control(DialogRecord& dlg, int id) {
    const auto found = dlg.controls.find(id);
    return found == dlg.controls.end() ? nullptr : found->second;
}

QWidget* dialog_widget(DialogRecord& dlg) { return dlg.dialog; }

void DIALOG_SET_ENABLED(DialogRecord& dlg, int id, bool enabled) {
    QWidget* control = dialog_control(dlg, id);
    if (control == nullptr || control->isEnabled() == enabled) return;
    control->setEnabled(enabled);
    mark_dirty(dlg, control);
}

void DIALOG_SET_CHECKED(DialogRecord& dlg, int id, bool checked) {
    auto* button = qobject_cast<QAbstractButton*>(dialog_control(dlg, id));
    if (button == nullptr || button->isChecked() == checked) return;
    button->setChecked(checked);
    mark_dirty(dlg, button);
}

bool DIALOG_GET_CHECKED(DialogRecord& dlg, int id) {
    auto* button = qobject_cast<QAbstractButton*>(dialog_control(dlg, id));
    return button != nullptr && button->isChecked();
}

void DIALOG_SET_TEXT(DialogRecord& dlg, int id, std::string_view text) {
    QWidget* control = dialog_control(dlg, id);
    if (control == nullptr) return;
    const std::size_t end = text.find_last_not_of(' ');
    const QString shown =
        QString::fromUtf8(text.data(), end == std::string_view::npos ? 0 : static_cast<qsizetype>(end + 1));
    if (auto* status = qobject_cast<StatusLabel*>(control)) {
        status->setText(shown);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(shown);
        edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(shown);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(shown);
    } else {
        return;
    }
    mark_dirty(dlg, control);
}

std::string DIALOG_GET_TEXT(DialogRecord& dlg, int id, std::size_t length) {
    std::string text;
    if (auto* edit = qobject_cast<QLineEdit*>(dialog_control(dlg, id))) text = edit->text().toStdString();
    text.resize(length, ' ');
    return text;
}

int DIALOG_RUN_MODAL(DialogRecord& dlg) {
    if (!dlg.dialog) return 0;
    return dlg.dialog->exec();
}

void DIALOG_FLUSH(DialogRecord& dlg) {
    // QWidget::repaint paints at once, on this thread, and pushes the pixels to the
    // window system before it returns; it handles no event, so no input gets in.
    // The status line repaints only the characters that changed.
    for (QWidget* widget : dlg.dirty) {
        if (auto* status = qobject_cast<StatusLabel*>(widget))
            status->paintPending();
        else
            widget->repaint();
    }
    dlg.dirty.clear();
}

void DIALOG_RELEASE(DialogRecord*& dlg) {
    if (dlg == nullptr) return;
    delete dlg->dialog.data();
    delete dlg;
    dlg = nullptr;
}

}  // namespace zen
