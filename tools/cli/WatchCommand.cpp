#include "WatchCommand.h"

#include "ExitCodes.h"
#include "LiveStatus.h"
#include "RowOutput.h"
#include "WatchEngine.h"

#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM become readable on a descriptor the engine watches, so that a watch ends
// between two events, with every row whole and the summary printed.
FileDescriptor StopSignalDescriptor() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return FileDescriptor(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
}

// One socket per module: a site of a thousand modules needs more descriptors than the usual
// soft limit of 1024, and the hard limit is ours to take.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int RunWatch(const CliOptions& options) {
    std::optional<RowOutput> output;
    try {
        output.emplace(options.watch.csvPath, options.watch.jsonPath);
    } catch (const UnusableOutput& error) {
        std::cerr << "quenlo-cli: " << error.what() << std::endl;
        return ExitCode::BadUsage;
    }
    if (output->Failure()) {
        std::cerr << "quenlo-cli: " << *output->Failure() << std::endl;
        return ExitCode::LogUnwritable;
    }
    RaiseDescriptorLimit();
    const FileDescriptor stop = StopSignalDescriptor();
    // The trace would tear the status apart; with --verbose the trace wins.
    LiveStatus status(STDERR_FILENO, isatty(STDERR_FILENO) && !options.verbose);
    const bool sharedTerminal = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    output->beforeStandardOutput = [&] {
        if (sharedTerminal)
            status.Erase();
    };
    // A log that cannot take a row ends the watch as SIGTERM does: every exchange still running
    // is closed, and the summary tells what was sampled.
    output->onFailure = [] { raise(SIGTERM); };
    WatchEngine engine(options, *output, status, options.verbose ? &std::cerr : nullptr);
    engine.Run(stop.get());
    std::cerr << SummaryText(engine.Statistics()) << std::flush;
    if (output->Failure()) {
        std::cerr << "quenlo-cli: " << *output->Failure() << "; the log ends at its last whole row"
                  << std::endl;
        return ExitCode::LogUnwritable;
    }
    return ExitCode::Success;
}
