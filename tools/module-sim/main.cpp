// quenlo-module-sim: a simulated Quenlo I/O module to try, demonstrate and test the client
// without the hardware. See --help.
#include "ExchangeLog.h"
#include "ExitCodes.h"
#include "FileDescriptor.h"
#include "ModuleServer.h"
#include "SimOptions.h"
#include "SimulatedModule.h"
#include "StopSignal.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <random>
#include <vector>

namespace quenlo::sim {
namespace {

// Returns the exit code, with setup failures and those of the serving loop reported alike on
// standard error.
int Run(int argc, char** argv) {
    const ParsedSimCommandLine parsed = ParseSimCommandLine({argv + 1, argv + argc});
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    const SimOptions& options = *parsed.options;
    try {
        const FileDescriptor stop(common::OpenStopSignalDescriptor());
        // A client that vanishes must not end the module.
        std::signal(SIGPIPE, SIG_IGN);
        // Declared before the server, which keeps a reference to this vector, so that it is
        // destroyed after it. No module may be added once the server exists.
        std::vector<SimulatedModule> modules;
        modules.reserve(std::size_t(options.modules));
        std::random_device entropy;
        for (int i = 0; i < options.modules; ++i) {
            // Seed 7 with three modules gives 7, 8 and 9; the unsigned sum wraps to 0 past
            // 4294967295. Without a seed each module draws its own.
            modules.emplace_back(options.seed ? *options.seed + std::uint32_t(i) : entropy(),
                                 options.ambientCelsius, options.faults.stuckOut4);
        }
        ExchangeLog log(stdout, options.quiet);
        ModuleServer server(options, modules, log);
        // Must come before LocalAddresses, since a port picked by the system is known only once
        // bound.
        server.Listen();
        for (const std::string& address : server.LocalAddresses()) {
            log.Plain("listening on " + address);
        }
        log.Plain("ready");
        server.Serve(stop.get());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenlo-module-sim: %s\n", error.what());
        return common::ExitCode::Failed;
    }
    return common::ExitCode::Success;
}

} // namespace
} // namespace quenlo::sim

int main(int argc, char** argv) {
    return quenlo::sim::Run(argc, argv);
}
