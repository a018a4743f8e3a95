/*
 * Opens each error box through the code that shows it and compares what a ModalBoxCloser recorded
 * with a table row. Each row holds a callable that blocks until its box closes, so the closer must
 * already be polling when the callable runs. The startup row also checks the return code and the
 * standard error output from inside its callable.
 */
#include "ApplicationIdentity.h"
#include "ErrorText.h"
#include "HandlerGuard.h"
#include "ModalBoxCloser.h"
#include "QStringPrinter.h"
#include "StartupFailure.h"
#include "Windows1252.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

struct BoxCase {
    const char* name;
    std::function<void()> open;
    QString title;
    QMessageBox::Icon icon;
    QString text;
};

const std::string StartupReport =
    StartupErrorText("EDisplayError", "QuenloClientTcpLm335",
                     reinterpret_cast<const void*>(0x4a2f10), "Aucun affichage");

// Every box the program shows: its caption, its icon, its text, and one OK centred under it.
TEST(ErrorBoxes, ShowTheirTextAndOneOkCentredUnderIt) {
    const QString application = QString::fromLatin1(ApplicationTitle);
    const BoxCase cases[] = {
        {"a guarded handler's error",
         [] { RunGuarded([] { throw std::runtime_error("Port invalide"); }); }, application,
         QMessageBox::Critical, QStringLiteral("Port invalide.")},
        {"an error that is no std::exception", [] { RunGuarded([] { throw 42; }); }, application,
         QMessageBox::Critical, QStringLiteral("Erreur inconnue.")},
        {"the window could not be created",
         [] {
             // Capture starts before the report is written and ends in GetCapturedStderr, whose
             // text keeps the "\r\n" that the box text has as "\n".
             testing::internal::CaptureStderr();
             EXPECT_EQ(ReportStartupFailure(
                           StartupDisplay::Present, "EDisplayError", "QuenloClientTcpLm335",
                           reinterpret_cast<const void*>(0x4a2f10), "Aucun affichage"),
                       1);
             // Qt may add warnings of its own after it.
             EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
                 "Erreur d'application\n" + StartupReport))
                 << "the report stays on standard error as well";
         },
         QStringLiteral("Erreur d'application"), QMessageBox::Critical,
         FromWindows1252(StartupReport).replace("\r\n", "\n")},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModalBoxCloser closer(Qt::Key_Return);
        c.open();
        ASSERT_EQ(closer.Boxes().size(), 1U);
        const ModalBoxCloser::Box& box = closer.Boxes().front();
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
        ASSERT_EQ(box.buttonOffsets.size(), 1);
        // Centres are whole pixels, so one pixel of rounding is allowed: a box 300 wide has its
        // centre at 149, and a button 75 wide placed at 113 has its centre at 150, offset 1.
        EXPECT_LE(std::abs(box.buttonOffsets.front()), 1);
        EXPECT_TRUE(box.closedByKey);
    }
}

} // namespace
