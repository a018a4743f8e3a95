#pragma once

#include "CliOptions.h"

namespace quenlo::cli {

// watch: opens the outputs (exit 2 when one cannot be used), samples until the end asked for,
// SIGINT/SIGTERM or a row that cannot be written (exit 5), then prints the summary on stderr.
// Returns the exit code.
int RunWatch(const CliOptions& options);

} // namespace quenlo::cli
