#include "CliExitCodes.h"
#include "WatchCommand.h"

#include <cstdio>

namespace quenlo::cli {

// The watch runs on the Linux event loop; this build has the one-shot commands alone.
int RunWatch(const CliOptions&) {
    std::fputs("quenlo-cli: watch runs on Linux only; temp, out4 and send work here\n", stderr);
    return ExitCode::BadUsage;
}

} // namespace quenlo::cli
