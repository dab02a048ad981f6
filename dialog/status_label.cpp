#include "dialog/status_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace zen {
namespace {

// Glyphs may reach a pixel or two beyond their advance (italic overhang, kerning,
// antialiasing), so a changed span is widened by this much on each side.
constexpr int kSpanMargin = 3;

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QFrame(parent) {
    // paintEvent fills its own background, so Qt need not paint the dialog beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int StatusLabel::textLeft(const QString& text) const {
    const QRect area = contentsRect();
    return area.left() + (area.width() - QFontMetrics(font()).horizontalAdvance(text)) / 2;
}

void StatusLabel::setText(const QString& text) {
    if (text == text_) return;
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    QRect changed = area;
    // Same width, same start: only the characters between the first and the last
    // difference move. Anything else repaints the whole line.
    if (text.size() == text_.size() && textLeft(text) == textLeft(text_)) {
        qsizetype first = 0;
        while (text[first] == text_[first]) ++first;
        qsizetype last = text.size();
        while (text[last - 1] == text_[last - 1]) --last;
        const int left = textLeft(text);
        const int from = left + std::min(metrics.horizontalAdvance(text.left(first)),
                                         metrics.horizontalAdvance(text_.left(first)));
        const int to = left + std::max(metrics.horizontalAdvance(text.left(last)),
                                       metrics.horizontalAdvance(text_.left(last)));
        changed = QRect(QPoint(from - kSpanMargin, area.top()), QPoint(to + kSpanMargin, area.bottom()))
                      .intersected(area);
    }
    text_ = text;
    pending_ = pending_.united(changed);
    update(changed);
}

void StatusLabel::paintPending() {
    if (pending_.isEmpty()) return;
    const QRect rect = pending_;
    pending_ = QRect();
    repaint(rect);
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    drawFrame(&painter);
    const QRect area = contentsRect();
    const QFontMetrics metrics(font());
    painter.setClipRect(area.intersected(event->rect()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPoint(textLeft(text_), baseline), text_);
    if (event->rect().contains(pending_)) pending_ = QRect();
}

void StatusLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) update();
    QFrame::changeEvent(event);
}

}  // namespace zen
