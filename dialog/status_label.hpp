// The dialog's status line, a QFrame that repaints only what a new message changes.
#pragma once

#include <QFont>
#include <QFrame>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>

namespace zen {

// The dialog's status line: one line of text, centred, in a sunken frame. It shows a
// message per reflection during a run, so a new message repaints only the span of
// characters that differ from the one before (the counter's last digits), not the
// whole line: the cost of a paint follows the size of the change.
//
// A message too long for the line (the longest end message, any of the full 80
// characters) is shown whole: in a smaller font on one line while that stays
// readable, otherwise on two lines. Only such a message costs the extra layout; the
// per-reflection messages fit and take the path above.
//
// Text is laid out without kerning, so each character advances by its own width
// and the position of any character is the sum of the widths before it; those
// sums come from a table kept per font, with no text shaping per message.
class StatusLabel : public QFrame {
    Q_OBJECT

public:
    explicit StatusLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    // Replaces the message and marks the changed span for painting.
    void setText(const QString& text);
    // The part of the widget that the last setText left unpainted (empty when none).
    QRect pendingRect() const { return pending_; }
    // Paints the pending span now, without waiting for the event loop.
    void paintPending();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measureFont();
    int advance(QChar c) const;
    // The sum of the advances of text[from] .. text[to - 1].
    int advances(const QString& text, qsizetype from, qsizetype to) const;
    int leftOf(int text_width) const;
    // Lays out a message wider than the line: fitted_font_ and fitted_lines_.
    void fitText();
    bool fitsOneLine(int text_width) const;

    QString text_;
    int text_width_ = 0;
    QRect pending_;
    std::array<int, 128> ascii_advance_{};
    // Empty while the message fits the line in the widget's font.
    QStringList fitted_lines_;
    QFont fitted_font_;
};

}  // namespace zen
