#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstring>

// Ends a start-up probe once its window is ready: with "exposed", at the first frame on screen;
// otherwise when the message loop first has nothing left to do.
class QuitWhenReady : public QObject {
public:
    static void Install(QWidget& window, const char* until) {
        if (until && std::strcmp(until, "exposed") == 0 && window.windowHandle())
            window.windowHandle()->installEventFilter(new QuitWhenReady(&window));
        else
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    explicit QuitWhenReady(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            QCoreApplication::quit();
        return false;
    }
};
