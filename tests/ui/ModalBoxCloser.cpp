#include "ModalBoxCloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace {

constexpr int PollIntervalMs = 10;
constexpr int MaxPolls = 1000;
// Polls a box may stay open after its key before it is closed by force.
constexpr int PollsBeforeForce = 50;

} // namespace

ModalBoxCloser::ModalBoxCloser(Qt::Key key) : key_(key), pollsLeft_(MaxPolls) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(PollIntervalMs);
}

void ModalBoxCloser::Poll() {
    if (--pollsLeft_ <= 0)
        timer_.stop();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    if (box == current_) {
        // The key did not close it.
        if (++pollsOnCurrent_ >= PollsBeforeForce || pollsLeft_ <= 0) {
            boxes_.back().closedByKey = false;
            box->done(0);
        }
        return;
    }
    current_ = box;
    pollsOnCurrent_ = 0;
    Box seen{box->windowTitle(), box->text(), box->icon(), {}, {}, true};
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons << button->text();
        const QPoint centre = button->mapTo(box, button->rect().center());
        seen.buttonOffsets << centre.x() - box->rect().center().x();
    }
    boxes_.push_back(seen);
    // Space acts on the button that has the focus, the other keys on the box itself.
    QWidget* target = key_ == Qt::Key_Space && box->focusWidget() ? box->focusWidget() : box;
    QTest::keyClick(target, key_);
}
