// quenlo-module-sim: a simulated Quenlo I/O module to try, demonstrate and test the client
// without the hardware. See --help.
#include "ExchangeLog.h"
#include "ModuleServer.h"
#include "SimOptions.h"
#include "SimulatedModule.h"
#include "StopSignal.h"

#include <cstdio>
#include <exception>
#include <random>

int main(int argc, char** argv) {
    const OptionsResult parsed = ParseSimOptions({argv + 1, argv + argc});
    if (!parsed.options) {
        std::fprintf(stderr, "quenlo-module-sim: %s\n%s\n", parsed.error.c_str(),
                     UsageLine().c_str());
        return 2;
    }
    const SimOptions& options = *parsed.options;
    if (options.showHelp) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    try {
        const int stopFd = InstallStopSignals();
        SimulatedModule module(options.seed.value_or(std::random_device{}()));
        ExchangeLog log(stdout);
        ModuleServer server(options, module, log);
        server.Listen();
        log.Plain("listening on " + server.LocalAddress());
        server.Serve(stopFd);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quenlo-module-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
