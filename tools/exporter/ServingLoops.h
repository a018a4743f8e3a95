#pragma once

#include "EventLoop.h"
#include "ExporterMetrics.h"
#include "ExporterOptions.h"
#include "HostResolver.h"
#include "HttpFront.h"
#include "ModulePool.h"
#include "Prober.h"
#include "ProcessBounds.h"
#include "StructuredLog.h"

#include <memory>
#include <thread>
#include <vector>

namespace quenlo::exporter {

// The exporter's loops, one per thread, all serving the same ports: each with its own event loop,
// resolver (c-ares channels on that loop, what they find in a cache shared by all), pool, prober
// and HTTP front, so that a probe starts, runs and is answered on the thread that took its
// request. The metrics and the bounds of the process are theirs to share. The first loop turns on
// the thread that made them all (the program's main), which takes the signals as well; with one
// loop the exporter has that one thread.
class ServingLoops {
public:
    // All made on the calling thread, none turning yet: the first listens on the options'
    // addresses, the others on the ports it got. Throws std::runtime_error when one cannot listen.
    ServingLoops(const ExporterOptions& options, std::size_t count, common::StructuredLog& log);
    ~ServingLoops(); // Stop()
    ServingLoops(const ServingLoops&) = delete;
    ServingLoops& operator=(const ServingLoops&) = delete;

    std::vector<sockaddr_storage> Addresses() const; // as HttpFront::Addresses

    // The first loop, for the signals' descriptors: Stop on it ends Run.
    engine::EventLoop& First() { return loops_.front()->events; }
    // Every other loop turning on a thread of its own, the first on this one until it is stopped;
    // then every loop ended, its probes under way answered and its thread joined.
    void Run();
    // HttpFront::Reload, from the first loop's thread: there at once, throwing what it throws and
    // changing nothing then (the others, made of the same options, would throw the same); then on
    // every other loop, at its next turn, waited for (a second at most), so that the requests
    // that follow meet the new configuration whichever loop takes them.
    void Reload(const WebConfig& web);

private:
    void Stop();
    struct Loop {
        Loop(const ExporterOptions& options, HttpFront::Place place,
             const std::shared_ptr<engine::LookupCache>& cache, ExporterMetrics& metrics,
             ProcessBounds& bounds, common::StructuredLog& log);
        engine::EventLoop events;
        engine::HostResolver resolver;
        engine::ModulePool pool;
        Prober prober;
        HttpFront front;
        std::thread thread;
    };

    ExporterMetrics metrics_;
    ProcessBounds bounds_;
    std::shared_ptr<engine::LookupCache> lookups_;
    std::vector<std::unique_ptr<Loop>> loops_;
};

} // namespace quenlo::exporter
