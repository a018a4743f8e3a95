#include "ApplicationIdentity.h"
#include "ErrorText.h"
#include "Exception.h"
#include "Windows1252.h"
#include "fMain.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    return reinterpret_cast<const void*>(&CreateMainWindow);
}

int ReportStartupFailure(const std::string& className, const std::string& message) {
    const std::string text = StartupErrorText(className, ProgramFile, CreationAddress(), message);
    std::fprintf(stderr, "Erreur d'application\n%s",
                 FromWindows1252(text).toLocal8Bit().constData());
    std::fflush(stderr);
    return 1;
}

// Qt ends a failed platform start (no display reachable) with a fatal message and an abort;
// report it like any other failure to create the window and exit with 1 instead.
void ReportFatalStartupMessage(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    if (type == QtFatalMsg)
        std::_Exit(
            ReportStartupFailure(EDisplayError("").ClassName(), ToWindows1252(message.trimmed())));
    if (PreviousMessageHandler)
        PreviousMessageHandler(type, context, message);
}

// Without any of these Qt would look for an X11 display that cannot exist.
bool DisplayConfigured() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[]) {
    ProgramFile = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : ApplicationTitle;
    if (!DisplayConfigured()) {
        const EDisplayError error("Aucun affichage : ni DISPLAY ni WAYLAND_DISPLAY n'est d\xE9"
                                  "fini");
        return ReportStartupFailure(error.ClassName(), error.Message());
    }

    PreviousMessageHandler = qInstallMessageHandler(ReportFatalStartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(PreviousMessageHandler);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("quenlo-client"));
    QApplication::setWindowIcon(ApplicationIcon());

    std::unique_ptr<TfrmMain> frmMain;
    try {
        frmMain = CreateMainWindow();
    } catch (const Exception& error) {
        return ReportStartupFailure(error.ClassName(), error.Message());
    } catch (const std::exception& error) {
        return ReportStartupFailure("Exception", error.what());
    }
    frmMain->show();
    QApplication::exec();
    return 0;
}
