/*
 * Carries out the window's side of a failed click.
 */
#include "FailureReport.h"

void ReportFailure(WindowOperations& window, const std::string& journalLine,
                   const std::string& message) {
    window.AppendJournalLine(journalLine);
    window.ProcessMessages();
    // Comes after ProcessMessages, so a disconnect handled there does not leave the commands
    // disabled.
    window.SetCommandsEnabled(true);
    window.ShowMessage(message);
}
