/*
 * Checks that the menu command, Alt+Q and closing the window all end the message loop with code 0,
 * without a message box or a new journal line. Each gesture runs once on an unconnected window and
 * once while connected to a scripted module.
 */
#include "ModalBoxCloser.h"
#include "ScriptedModule.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>
#include <string>

namespace {

// The ways an operator ends the program.
struct QuitCase {
    const char* name;
    std::function<void(TfrmMain&)> quit;
};

void PrintTo(const QuitCase& quitCase, std::ostream* out) {
    *out << quitCase.name;
}

// Runs the application's message loop as the program does, with the quit gesture given once
// the loop runs; a loop that does not end within 5 s is ended with code 99.
int RunLoopAndQuit(TfrmMain& window, const std::function<void(TfrmMain&)>& quit) {
    // A zero timer fires once exec() is running; a quit request made before that would have no
    // loop to end.
    QTimer::singleShot(0, &window, [&window, quit] { quit(window); });
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    return QApplication::exec();
}

class Quitting : public WindowFixture, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(Quitting, EndsTheLoopWithCodeZero) {
    const QString journal = JournalText();
    ModalBoxCloser closer;
    EXPECT_EQ(RunLoopAndQuit(*window_, GetParam().quit), 0);
    EXPECT_EQ(JournalText(), journal);
    EXPECT_TRUE(closer.Boxes().empty());
}

TEST_P(Quitting, WhileConnectedClosesTheConnectionSilently) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").ExpectClose();
    module.Start();
    ModalBoxCloser closer;
    ConnectTo(module.Port());
    ASSERT_TRUE(Button("btnDisconnect")->isVisible());
    const QString journal = JournalText();

    EXPECT_EQ(RunLoopAndQuit(*window_, GetParam().quit), 0);
    EXPECT_EQ(JournalText(), journal);
    // isHidden() reports an explicit hide, whereas isVisible() would also turn false because the
    // window itself was closed.
    EXPECT_FALSE(Button("btnDisconnect")->isHidden());
    // The script ends by expecting a close, so the module is asked whether it is done after the
    // window has been destroyed.
    window_.reset();
    EXPECT_TRUE(module.Done());
    EXPECT_TRUE(closer.Boxes().empty());
}

const QuitCase QuitCases[] = {
    {"Quitter", [](TfrmMain& window) { window.menuBar()->actions().front()->trigger(); }},
    {"AltQ", [](TfrmMain& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::AltModifier); }},
    {"CloseBox", [](TfrmMain& window) { window.close(); }},
};

INSTANTIATE_TEST_SUITE_P(Gestures, Quitting, ::testing::ValuesIn(QuitCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
