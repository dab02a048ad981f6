#include "dialog/status_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace zen {
namespace {

// Glyphs may reach a pixel or two beyond their advance (overhang, antialiasing),
// so a changed span is widened by this much on each side.
constexpr int kSpanMargin = 3;

}  // namespace

StatusLabel::StatusLabel(QWidget* parent) : QFrame(parent) {
    // paintEvent fills its own background, so Qt need not paint the dialog beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    measureFont();
}

void StatusLabel::measureFont() {
    QFont unkerned = font();
    if (unkerned.kerning()) {
        unkerned.setKerning(false);
        setFont(unkerned);  // comes back here through changeEvent
        return;
    }
    const QFontMetrics metrics(unkerned);
    for (std::size_t c = 0; c < ascii_advance_.size(); ++c)
        ascii_advance_[c] = metrics.horizontalAdvance(QChar(static_cast<char16_t>(c)));
    text_width_ = advances(text_, 0, text_.size());
}

int StatusLabel::advance(QChar c) const {
    return c.unicode() < ascii_advance_.size() ? ascii_advance_[c.unicode()]
                                               : QFontMetrics(font()).horizontalAdvance(c);
}

int StatusLabel::advances(const QString& text, qsizetype from, qsizetype to) const {
    int sum = 0;
    for (qsizetype i = from; i < to; ++i) sum += advance(text[i]);
    return sum;
}

int StatusLabel::leftOf(int text_width) const {
    const QRect area = contentsRect();
    return area.left() + (area.width() - text_width) / 2;
}

void StatusLabel::setText(const QString& text) {
    if (text == text_) return;
    const QRect area = contentsRect();
    const int new_width = advances(text, 0, text.size());
    QRect changed = area;
    // Same length, same width, so the same start: only the characters between the
    // first and the last difference change. Anything else repaints the whole line.
    if (text.size() == text_.size() && new_width == text_width_) {
        qsizetype first = 0;
        while (text[first] == text_[first]) ++first;
        qsizetype last = text.size();
        while (text[last - 1] == text_[last - 1]) --last;
        const int left = leftOf(new_width) + advances(text, 0, first);  // the same in both texts
        const int right = left + std::max(advances(text, first, last), advances(text_, first, last));
        changed = QRect(QPoint(left - kSpanMargin, area.top()), QPoint(right + kSpanMargin, area.bottom()))
                      .intersected(area);
    }
    text_ = text;
    text_width_ = new_width;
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
    const QRect area = contentsRect();
    // A counter digit lies inside the frame: the frame is drawn only when reached.
    if (!area.contains(event->rect())) drawFrame(&painter);
    const QFontMetrics metrics(font());
    painter.setClipRect(area.intersected(event->rect()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    // The whole message is drawn (the clip keeps the paint to the changed span):
    // a glyph run laid out from its middle can fall on other pixels than the same
    // characters laid out from the start.
    painter.drawText(QPoint(leftOf(text_width_), baseline), text_);
}

void StatusLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        measureFont();
        update();
    }
    if (event->type() == QEvent::PaletteChange) update();
    QFrame::changeEvent(event);
}

void StatusLabel::resizeEvent(QResizeEvent* event) {
    pending_ = QRect();
    QFrame::resizeEvent(event);
}

}  // namespace zen
