// The status line's painting: only the characters that changed, and a long message
// in a smaller font or on two lines.
#include "dialog/status_label.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace zen {
namespace {

// Glyphs may reach a pixel or two beyond their advance (overhang, antialiasing),
// so a changed span is widened by this much on each side, and a message fits the
// line when it leaves this much free on each side.
constexpr int kSpanMargin = 3;

// A long message stays on one line in a smaller font down to this share of the
// widget's font size; below that it takes two lines.
constexpr qreal kSmallestOneLine = 0.85;

// The font `base` at another size, in the unit it was given in.
QFont resized(const QFont& base, qreal size) {
    QFont f = base;
    if (base.pixelSize() > 0)
        f.setPixelSize(std::max(1, static_cast<int>(size)));
    else
        f.setPointSizeF(std::max(1.0, size));
    return f;
}

// Where a message is cut into two lines: at the blank that leaves the longer half
// shortest (blanks that lead the message do not count), or in the middle of a
// message without one. The blanks around the cut are dropped.
QStringList two_lines(const QString& text, const QFontMetrics& metrics) {
    qsizetype first_word = 0;
    while (first_word < text.size() && text[first_word] == QLatin1Char(' ')) ++first_word;
    const int total = metrics.horizontalAdvance(text);
    qsizetype cut = -1;
    int best = total;
    for (qsizetype i = first_word; i < text.size(); ++i) {
        if (text[i] != QLatin1Char(' ')) continue;
        const int left = metrics.horizontalAdvance(text.left(i));
        const int longer = std::max(left, total - left);
        if (longer < best) {
            best = longer;
            cut = i;
        }
    }
    if (cut < 0) {
        const qsizetype middle = text.size() / 2;
        return {text.left(middle), text.mid(middle)};
    }
    QString left = text.left(cut);
    while (left.endsWith(QLatin1Char(' '))) left.chop(1);
    qsizetype right = cut;
    while (right < text.size() && text[right] == QLatin1Char(' ')) ++right;
    return {left, text.mid(right)};
}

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
    fitText();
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

bool StatusLabel::fitsOneLine(int text_width) const { return text_width + 2 * kSpanMargin <= contentsRect().width(); }

void StatusLabel::fitText() {
    fitted_lines_.clear();
    if (text_.isEmpty() || fitsOneLine(text_width_)) return;
    const QRect area = contentsRect();
    const int room = area.width() - 2 * kSpanMargin;
    const QFont base = font();
    const qreal size = base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF();
    const qreal step = base.pixelSize() > 0 ? 1.0 : 0.5;
    for (qreal s = size - step; s >= size * kSmallestOneLine; s -= step) {
        const QFont f = resized(base, s);
        if (QFontMetrics(f).horizontalAdvance(text_) <= room) {
            fitted_font_ = f;
            fitted_lines_ = QStringList{text_};
            return;
        }
    }
    fitted_lines_ = two_lines(text_, QFontMetrics(base));
    // The largest font in which both lines fit side to side and one above the other.
    for (qreal s = size; s > step; s -= step) {
        fitted_font_ = resized(base, s);
        const QFontMetrics metrics(fitted_font_);
        if (2 * metrics.height() <= area.height() && metrics.horizontalAdvance(fitted_lines_[0]) <= room &&
            metrics.horizontalAdvance(fitted_lines_[1]) <= room)
            return;
    }
}

void StatusLabel::setText(const QString& text) {
    if (text == text_) return;
    const QRect area = contentsRect();
    const int new_width = advances(text, 0, text.size());
    QRect changed = area;
    // Same length, same width, so the same start: only the characters between the
    // first and the last difference change. Anything else (or a message laid out
    // to fit) repaints the whole line.
    if (text.size() == text_.size() && new_width == text_width_ && fitted_lines_.isEmpty() && fitsOneLine(new_width)) {
        qsizetype first = 0;
        while (text[first] == text_[first]) ++first;
        qsizetype last = text.size();
        while (text[last - 1] == text_[last - 1]) --last;
        const int left = leftOf(new_width) + advances(text, 0, first);  // the same in both texts
        const int right = left + std::max(advances(text, first, last), advances(text_, first, last));
        changed =
            QRect(QPoint(left - kSpanMargin, area.top()), QPoint(right + kSpanMargin, area.bottom())).intersected(area);
    }
    text_ = text;
    text_width_ = new_width;
    if (!fitted_lines_.isEmpty() || !fitsOneLine(new_width)) fitText();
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
    painter.setClipRect(area.intersected(event->rect()));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    if (!fitted_lines_.isEmpty()) {
        painter.setFont(fitted_font_);
        const QFontMetrics metrics(fitted_font_);
        int top = area.top() + (area.height() - metrics.height() * int(fitted_lines_.size())) / 2;
        for (const QString& line : fitted_lines_) {
            const int width = metrics.horizontalAdvance(line);
            painter.drawText(QPoint(area.left() + (area.width() - width) / 2, top + metrics.ascent()), line);
            top += metrics.height();
        }
        return;
    }
    const QFontMetrics metrics(font());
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
    fitText();
}

}  // namespace zen
