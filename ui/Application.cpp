/*
 * Starts the program in a fixed order: program name, display check, QApplication, main window,
 * event loop. A failure before the window exists goes through ReportFailureToCreate, which reads
 * ProgramFile, so that is set first. Until the QApplication is built the report goes to standard
 * error alone; after that a message box shows it too.
 */
#include "Application.h"
#include "ApplicationIdentity.h"
#include "DisplayCheck.h"
#include "Exception.h"
#include "ExceptionMessage.h"
#include "StartupFailure.h"
#include "Windows1252.h"
#include "fMain.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

DECLARE_EXCEPTION(EDisplayError, Exception);

std::string ProgramFile;
QtMessageHandler PreviousMessageHandler = nullptr;

std::unique_ptr<TfrmMain> CreateMainWindow() {
    return std::make_unique<TfrmMain>();
}

// Where creating the window failed, for the report.
const void* CreationAddress() {
    // The address of the creating function, not of the statement that threw.
    return reinterpret_cast<const void*>(&CreateMainWindow);
}

int ReportFailureToCreate(StartupDisplay display, const std::string& className,
                          const std::string& message) {
    return ReportStartupFailure(display, className, ProgramFile, CreationAddress(), message);
}

// Qt ends a failed platform start (no display reachable) with a fatal message and an abort;
// report it like any other failure to create the window and exit with 1 instead.
void ReportFatalStartupMessage(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    // Returning would let Qt abort the process. _Exit leaves at once, running no destructors or
    // atexit handlers while QApplication is half built.
    if (type == QtFatalMsg)
        std::_Exit(ReportFailureToCreate(StartupDisplay::Absent, EDisplayError("").ClassName(),
                                         ToWindows1252(message.trimmed())));
    if (PreviousMessageHandler)
        PreviousMessageHandler(type, context, message);
}

} // namespace

int RunApplication(int argc, char* argv[], const std::function<void(TfrmMain&)>& shown) {
    ProgramFile = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : ApplicationTitle;
    if (!quenlo::common::DisplayConfigured()) {
        // Split in two because \xE9 would otherwise take the "f" after it as another hex digit.
        const EDisplayError error("Aucun affichage : ni DISPLAY ni WAYLAND_DISPLAY n'est d\xE9"
                                  "fini");
        return ReportFailureToCreate(StartupDisplay::Absent, error.ClassName(), error.Message());
    }

    PreviousMessageHandler = qInstallMessageHandler(ReportFatalStartupMessage);
    QApplication application(argc, argv);
    // Our handler covers the constructor alone, so a later fatal message is not reported as a
    // failed start.
    qInstallMessageHandler(PreviousMessageHandler);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("quenlo-client"));
    QApplication::setWindowIcon(ApplicationIcon());

    // Declared after the application so that it is destroyed first: widgets must not outlive the
    // QApplication.
    std::unique_ptr<TfrmMain> frmMain;
    try {
        frmMain = CreateMainWindow();
    } catch (const Exception& error) {
        return ReportFailureToCreate(StartupDisplay::Present, error.ClassName(), error.Message());
    } catch (...) {
        // An exception of unknown type has no ClassName to ask, hence the fixed name.
        return ReportFailureToCreate(StartupDisplay::Present, "Exception",
                                     CurrentExceptionMessage());
    }
    frmMain->show();
    if (shown)
        shown(*frmMain);
    QApplication::exec();
    return 0;
}
