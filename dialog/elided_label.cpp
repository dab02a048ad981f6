// Painting a file name shortened in its middle when it is too long for its label.
#include "dialog/elided_label.hpp"

#include <QPainter>
#include <QStyle>

namespace zen {

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // As a plain-text label draws its text, with the shortened name.
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

}  // namespace zen
