#pragma once

#include "WindowOperations.h"

#include <string>

// The error path of a guarded click: the journal line, the window messages that waited (a click
// among them runs its whole handler here), the command group enabled even without a connection,
// then the modal box with the error's message.
void ReportFailure(WindowOperations& window, const std::string& journalLine,
                   const std::string& message);
