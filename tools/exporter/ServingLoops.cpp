#include "ServingLoops.h"

#include <chrono>
#include <future>
#include <pthread.h>
#include <string>

namespace quenlo::exporter {

namespace {

constexpr std::chrono::seconds ReloadBound{1};

} // namespace

ServingLoops::Loop::Loop(const ExporterOptions& options, HttpFront::Place place,
                         const std::shared_ptr<engine::LookupCache>& cache,
                         ExporterMetrics& metrics, ProcessBounds& bounds,
                         common::StructuredLog& log)
    : resolver(events, {}, cache), pool(events, resolver, options.limits), prober(pool, log),
      front(options, std::move(place), events, prober, metrics, bounds, log) {}

ServingLoops::ServingLoops(const ExporterOptions& options, std::size_t count,
                           common::StructuredLog& log)
    : metrics_(count), bounds_(HttpFront::BoundsFor(options.maxProbes), options.listen.size()),
      lookups_(std::make_shared<engine::LookupCache>(engine::LookupCachePolicy{}.mostNames)) {
    HttpFront::Place place{0, count, options.listen,
                           std::make_shared<BasicAuth>(options.web.users)};
    for (std::size_t i = 0; i < count; ++i) {
        place.loop = i;
        loops_.push_back(std::make_unique<Loop>(options, place, lookups_, metrics_, bounds_, log));
        if (i == 0)
            place.listen = loops_.front()->front.Addresses();
    }
}

ServingLoops::~ServingLoops() {
    Stop();
}

std::vector<sockaddr_storage> ServingLoops::Addresses() const {
    return loops_.front()->front.Addresses();
}

void ServingLoops::Run() {
    for (std::size_t i = 1; i < loops_.size(); ++i)
        loops_[i]->thread = std::thread([&served = *loops_[i], i] {
            // As top -H and /proc show it; the first loop is the program's main thread.
            pthread_setname_np(pthread_self(), ("loop " + std::to_string(i)).c_str());
            served.events.Run();
            // Once the loop has ended, on its thread, as the front asks.
            served.front.Stop();
        });
    First().Run();
    Stop();
}

void ServingLoops::Reload(const WebConfig& web) {
    const auto users = std::make_shared<BasicAuth>(web.users);
    loops_.front()->front.Reload(web, users);
    std::vector<std::future<void>> reloaded;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        auto done = std::make_shared<std::promise<void>>();
        reloaded.push_back(done->get_future());
        loops_[i]->events.Post([&front = loops_[i]->front, web, users, done] {
            front.Reload(web, users);
            done->set_value();
        });
    }
    // Each takes it at its next turn, in microseconds: once this returns, every loop serves the
    // new configuration. A loop that does not turn is not waited for past the bound.
    const auto until = std::chrono::steady_clock::now() + ReloadBound;
    for (auto& each : reloaded)
        each.wait_until(until);
}

void ServingLoops::Stop() {
    for (const auto& loop : loops_)
        loop->events.Stop();
    // The loops whose thread never started, the first among them, on this thread, which made them.
    for (const auto& loop : loops_) {
        if (loop->thread.joinable())
            loop->thread.join();
        else
            loop->front.Stop();
    }
}

} // namespace quenlo::exporter
