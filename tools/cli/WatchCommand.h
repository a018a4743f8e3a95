#pragma once

#include "CliOptions.h"

// watch: opens the outputs (exit 2 when one cannot be used), samples until the end asked for or
// SIGINT/SIGTERM, then prints the summary on stderr. Returns the exit code.
int RunWatch(const CliOptions& options);
