#pragma once

#include <string>

// Where a start-up failure can be shown besides standard error.
enum class StartupDisplay { Absent, Present };

// Reports that the window could not be created and returns the process's exit code, 1. The report
// (StartupErrorText) goes to standard error after the caption "Erreur d'application"; with a
// display (the application object built) it is also shown in a modal box with that caption, the
// stop icon and one OK, and the call returns once the operator has closed it.
int ReportStartupFailure(StartupDisplay display, const std::string& className,
                         const std::string& programFile, const void* codeAddress,
                         const std::string& message);
