// quenlo-exporter: the modules of a site in Prometheus. Prometheus keeps the list of modules and
// scrapes /probe?target=HOST[:PORT]; each scrape is one exchange with that module. See --help.
#include "ExporterOptions.h"
#include "HttpFront.h"
#include "StopSignal.h"

#include <arpa/inet.h>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sys/resource.h>

namespace {

// A probe holds a socket to its module and one to Prometheus: a thousand probes in flight need
// more descriptors than the usual soft limit of 1024, and the hard limit is ours to take.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string AddressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

int main(int argc, char** argv) {
    const ParsedExporterCommandLine parsed = ParseExporterCommandLine(argc, argv);
    if (!parsed.options) {
        std::fputs(parsed.standardOutput.c_str(), stdout);
        std::fputs(parsed.standardError.c_str(), stderr);
        return parsed.exitCode;
    }
    const ExporterOptions& options = *parsed.options;
    try {
        RaiseDescriptorLimit();
        const int stopSignal = InstallStopSignals();
        ExporterMetrics metrics;
        quenlo::engine::ModulePool pool({options.connectTimeout, options.readTimeout});
        Prober prober(pool);
        HttpFront front(options, pool, prober, metrics);
        std::cout << "listening on " << AddressText(front.Address()) << std::endl;
        pool.WatchReadable(stopSignal, [&pool] { pool.Stop(); });
        pool.Run();
        front.Stop();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "quenlo-exporter: " << error.what() << std::endl;
        return 1;
    }
}
