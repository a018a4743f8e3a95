// quenlo-exporter: the modules of a site in Prometheus. Prometheus keeps the list of modules and
// scrapes /probe?target=HOST[:PORT]; each scrape is one exchange with that module. See --help.
#include "DescriptorLimit.h"
#include "ExitCodes.h"
#include "ExporterOptions.h"
#include "FileDescriptor.h"
#include "ListenAddress.h"
#include "ServiceNotification.h"
#include "ServingLoops.h"
#include "StopSignal.h"
#include "StructuredLog.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

namespace quenlo::exporter {
namespace {

using engine::ListenAddressText;

// SIGHUP, as the Prometheus exporters take it: the web configuration file read again, or the one
// in force kept when the file has an error.
void ReloadWebConfig(const std::string& path, ServingLoops& loops, common::StructuredLog& log) {
    using common::LogLevel;
    if (path.empty()) {
        log.Write(LogLevel::Warn, "SIGHUP: nothing to reload (no --web.config.file), serving on");
        return;
    }
    common::NotifyServiceManager("RELOADING=1");
    try {
        loops.Reload(ReadWebConfig(path));
        log.Write(LogLevel::Info, "SIGHUP: web configuration read again", {{"file", path}});
    } catch (const std::invalid_argument& error) {
        log.Write(LogLevel::Error, "SIGHUP: refused; the web configuration in force is kept",
                  {{"file", path}, {"err", error.what()}});
    }
    common::NotifyServiceManager("READY=1");
}

std::string SignalName(int number) {
    const char* abbreviation = sigabbrev_np(number);
    return abbreviation == nullptr ? std::to_string(number) : std::string("SIG") + abbreviation;
}

int Run(int argc, char** argv) {
    const ParsedExporterCommandLine parsed = ParseExporterCommandLine(argc, argv);
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    const ExporterOptions& options = *parsed.options;
    common::StructuredLog log(options.logLevel, options.logFormat);
    using common::LogLevel;
    try {
        // A probe holds a socket to its module and one to Prometheus.
        common::RaiseDescriptorLimit();
        const FileDescriptor stopSignal(common::OpenStopSignalDescriptor());
        const FileDescriptor hangupSignal(common::OpenReloadSignalDescriptor());
        ServingLoops loops(options, WebThreadsFor(options), log);
        log.Write(LogLevel::Info, "Starting quenlo-exporter",
                  {{"version", QUENLO_EXPORTER_VERSION}, {"revision", QUENLO_EXPORTER_REVISION}});
        std::string addresses;
        for (const sockaddr_storage& listening : loops.Addresses()) {
            const std::string address = ListenAddressText(listening);
            log.Write(LogLevel::Info, "Listening on",
                      {{"address", address}, {"tls", options.web.tls ? "true" : "false"}});
            // On standard output as well, for the scripts that start it on port 0.
            std::cout << "listening on " << address << std::endl;
            addresses += (addresses.empty() ? "" : " ") + address;
        }
        // Under systemd (Type=notify) the unit is started once this is sent; elsewhere a no-op.
        common::NotifyServiceManager("READY=1\nSTATUS=listening on " + addresses);
        quenlo::engine::EventLoop& first = loops.First();
        first.WatchReadable(stopSignal.get(), [&first, &stopSignal, &log] {
            log.Write(LogLevel::Info, "Stopping",
                      {{"signal", SignalName(common::DrainSignalDescriptor(stopSignal.get()))}});
            common::NotifyServiceManager("STOPPING=1");
            first.Stop();
        });
        first.WatchReadable(hangupSignal.get(), [&hangupSignal, &loops, &options, &log] {
            common::DrainSignalDescriptor(hangupSignal.get());
            ReloadWebConfig(options.webConfigPath, loops, log);
        });
        loops.Run();
        log.Write(LogLevel::Info, "Stopped");
        return common::ExitCode::Success;
    } catch (const std::exception& error) {
        log.Write(LogLevel::Error, std::string("quenlo-exporter: ") + error.what());
        return common::ExitCode::Failed;
    }
}

} // namespace
} // namespace quenlo::exporter

int main(int argc, char** argv) {
    return quenlo::exporter::Run(argc, argv);
}
