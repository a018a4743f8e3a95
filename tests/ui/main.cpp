#include "ApplicationIdentity.h"

#include <QApplication>

#include <gtest/gtest.h>

// One application object for every window test, on the offscreen platform unless told otherwise,
// so that no test ever opens a window on the operator's screen.
int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    return RUN_ALL_TESTS();
}
