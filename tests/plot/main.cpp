#include <QApplication>

#include <gtest/gtest.h>

// One application object for the in-process tests, on the offscreen platform unless told
// otherwise, so that no test opens a window on the operator's screen.
int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
