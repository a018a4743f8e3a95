/*
 * Builds the report once, writes it to standard error, then shows it in a box if there is a
 * display; the written copy does not wait for the box to close.
 */
#include "StartupFailure.h"

#include "ErrorText.h"
#include "MessageBox.h"
#include "Windows1252.h"

#include <cstdio>

namespace {

constexpr char Caption[] = "Erreur d'application";

} // namespace

int ReportStartupFailure(StartupDisplay display, const std::string& className,
                         const std::string& programFile, const void* codeAddress,
                         const std::string& message) {
    const std::string text = StartupErrorText(className, programFile, codeAddress, message);
    std::fprintf(stderr, "%s\n%s", Caption, FromWindows1252(text).toLocal8Bit().constData());
    // A caller may end the process with _Exit, which need not flush streams.
    std::fflush(stderr);
    if (display == StartupDisplay::Present)
        ShowMessageBox(QMessageBox::Critical, text, QString::fromLatin1(Caption));
    return 1;
}
