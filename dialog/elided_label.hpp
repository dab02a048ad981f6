// A label for file names that shortens a long name in its middle.
#pragma once

#include <QLabel>

namespace zen {

// A file-name label: its text is the whole shown name, but a name too long for the
// label is drawn shortened in its middle ("sucrose_hi…run001.hkl"), so that both its
// start and its end, which tell the files of a series apart, stay on the screen.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zen
