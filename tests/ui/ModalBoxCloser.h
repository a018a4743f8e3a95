#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

// Closes the modal boxes a test's clicks open, the way an operator would: it polls for the
// active modal box, records what it shows and presses a key on it. A box that the key does not
// close is closed by force (and recorded as such), so a test can never stay blocked in a box.
class ModalBoxCloser {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        // How far each button's centre lies right of the box's centre, in pixels.
        QList<int> buttonOffsets;
        bool closedByKey = false;
    };

    // Polls every 10 ms for at most 10 s.
    explicit ModalBoxCloser(Qt::Key key = Qt::Key_Escape);

    const std::vector<Box>& Boxes() const { return boxes_; }

private:
    void Poll();

    Qt::Key key_;
    QTimer timer_;
    int pollsLeft_;
    QPointer<QMessageBox> current_; // cleared when the box is destroyed
    int pollsOnCurrent_ = 0;
    std::vector<Box> boxes_;
};
