#pragma once

#include <QFrame>
#include <QRect>
#include <QString>

namespace zen {

// The dialog's status line: one line of text, centred, in a sunken frame. It shows a
// message per reflection during a run, so a new message repaints only the span of
// characters that differ from the one before (the counter's last digits), not the
// whole line: the cost of a paint follows the size of the change.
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

private:
    int textLeft(const QString& text) const;

    QString text_;
    QRect pending_;
};

}  // namespace zen
