#include "WatchCommand.h"

#include "CliExitCodes.h"
#include "DescriptorLimit.h"
#include "LiveStatus.h"
#include "PidFile.h"
#include "RowOutput.h"
#include "StopSignal.h"
#include "WatchEngine.h"

#include <iostream>
#include <unistd.h>

namespace quenlo::cli {

int RunWatch(const CliOptions& options) {
    // --quiet: what happened is told by the exit code alone, but for a usage error.
    std::ostream discarded(nullptr);
    std::ostream& report = options.quiet ? discarded : std::cerr;
    std::optional<RowOutput> output;
    try {
        output.emplace(options.watch.csvPath, options.watch.jsonPath);
    } catch (const UnusableOutput& error) {
        std::cerr << "quenlo-cli: " << error.what() << std::endl;
        return ExitCode::BadUsage;
    }
    if (output->Failure()) {
        report << "quenlo-cli: " << *output->Failure() << std::endl;
        return ExitCode::LogUnwritable;
    }
    std::optional<PidFile> pidFile;
    try {
        if (options.watch.pidPath)
            pidFile.emplace(*options.watch.pidPath);
    } catch (const UnusablePidFile& error) {
        std::cerr << "quenlo-cli: " << error.what() << std::endl;
        return ExitCode::BadUsage;
    }
    common::RaiseDescriptorLimit();
    // A signal ends the watch between two events, with every row whole and the summary printed;
    // SIGHUP opens the log files again, after a rotation.
    const FileDescriptor stop(common::OpenStopSignalDescriptor());
    const FileDescriptor reopen(common::OpenReloadSignalDescriptor());
    // The trace would tear the status apart; with --verbose the trace wins.
    LiveStatus status(STDERR_FILENO, isatty(STDERR_FILENO) && !options.verbose && !options.quiet);
    const bool sharedTerminal = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    output->beforeStandardOutput = [&] {
        if (sharedTerminal)
            status.Erase();
    };
    WatchEngine engine(options, *output, status, options.verbose ? &std::cerr : nullptr);
    // A log that cannot take a row ends the watch as a stop signal does: every exchange still
    // running is closed, and the summary tells what was sampled.
    output->onFailure = [&engine] { engine.Stop(); };
    engine.WatchReadable(reopen.get(), [&] {
        common::DrainSignalDescriptor(reopen.get());
        for (const std::string& problem : output->Reopen()) {
            status.Erase();
            report << "quenlo-cli: SIGHUP: " << problem << "; the rows go on into the file"
                   << " opened before" << std::endl;
        }
    });
    engine.Run(stop.get());
    report << SummaryText(engine.Statistics()) << std::flush;
    if (output->Failure()) {
        report << "quenlo-cli: " << *output->Failure() << "; the log ends at its last whole row"
               << std::endl;
        return ExitCode::LogUnwritable;
    }
    return ExitCode::Success;
}

} // namespace quenlo::cli
