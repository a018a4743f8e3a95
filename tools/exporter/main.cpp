// quenlo-exporter: the modules of a site in Prometheus. Prometheus keeps the list of modules and
// scrapes /probe?target=HOST[:PORT]; each scrape is one exchange with that module. See --help.
#include "DescriptorLimit.h"
#include "ExitCodes.h"
#include "ExporterOptions.h"
#include "FileDescriptor.h"
#include "HttpFront.h"
#include "ListenAddress.h"
#include "ServiceNotification.h"
#include "StopSignal.h"

#include <cstdio>
#include <exception>
#include <iostream>

namespace quenlo::exporter {
namespace {

using engine::ListenAddressText;

// SIGHUP, as the Prometheus exporters take it: the web configuration file read again, or the one
// in force kept when the file has an error.
void ReloadWebConfig(const std::string& path, HttpFront& front) {
    if (path.empty()) {
        std::cerr << "quenlo-exporter: SIGHUP: nothing to reload (no --web.config.file), serving on"
                  << std::endl;
        return;
    }
    common::NotifyServiceManager("RELOADING=1");
    try {
        front.Reload(ReadWebConfig(path));
        std::cerr << "quenlo-exporter: SIGHUP: web configuration read again from " << path
                  << std::endl;
    } catch (const std::invalid_argument& error) {
        std::cerr << "quenlo-exporter: SIGHUP: " << error.what()
                  << "; the web configuration in force is kept" << std::endl;
    }
    common::NotifyServiceManager("READY=1");
}

int Run(int argc, char** argv) {
    const ParsedExporterCommandLine parsed = ParseExporterCommandLine(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.standardOutput.c_str(), stdout);
        std::fputs(parsed.standardError.c_str(), stderr);
        return parsed.exitCode;
    }
    const ExporterOptions& options = *parsed.options;
    try {
        // A probe holds a socket to its module and one to Prometheus.
        common::RaiseDescriptorLimit();
        const FileDescriptor stopSignal(common::OpenStopSignalDescriptor());
        const FileDescriptor hangupSignal(common::OpenReloadSignalDescriptor());
        ExporterMetrics metrics;
        quenlo::engine::EventLoop loop;
        quenlo::engine::HostResolver resolver(loop);
        quenlo::engine::ModulePool pool(loop, resolver, options.limits);
        Prober prober(pool);
        HttpFront front(options, loop, prober, metrics);
        std::string addresses;
        for (const sockaddr_storage& listening : front.Addresses()) {
            const std::string address = ListenAddressText(listening);
            std::cout << "listening on " << address << std::endl;
            addresses += (addresses.empty() ? "" : " ") + address;
        }
        // Under systemd (Type=notify) the unit is started once this is sent; elsewhere a no-op.
        common::NotifyServiceManager("READY=1\nSTATUS=listening on " + addresses);
        loop.WatchReadable(stopSignal.get(), [&loop] { loop.Stop(); });
        loop.WatchReadable(hangupSignal.get(), [&hangupSignal, &front, &options] {
            common::DrainSignalDescriptor(hangupSignal.get());
            ReloadWebConfig(options.webConfigPath, front);
        });
        loop.Run();
        common::NotifyServiceManager("STOPPING=1");
        front.Stop();
        return common::ExitCode::Success;
    } catch (const std::exception& error) {
        std::cerr << "quenlo-exporter: " << error.what() << std::endl;
        return common::ExitCode::Failed;
    }
}

} // namespace
} // namespace quenlo::exporter

int main(int argc, char** argv) {
    return quenlo::exporter::Run(argc, argv);
}
