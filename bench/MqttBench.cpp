// quenlo-mqtt against its goals, on loopback only: 1,000 simulated modules sampled every second
// through one local Mosquitto broker, with an OUT4 command going out every 100 ms meanwhile. The
// bridge, the simulator and the broker are processes of their own, as on a site. Every benchmark
// reports `ratio` with `goal_max`: the goal holds while ratio stays at or below it.
//   - publication lateness from each module's own slot, p99, against 10 ms (ticks fall on whole
//     seconds of the wall clock and each module has its fixed offset in the default spread, so a
//     temperature's lateness is its arrival's fraction of a second less that offset);
//   - out4/set to the module's out4 state, round trip p99, against 3 × a direct OUT4=1 exchange
//     on an idle connection to the same simulator, measured between the commands, and 20 ms;
//   - the bridge's share of one core against 10 %;
//   - resident memory growth over the measured run against 1 MiB (flat).
// And 10,000 modules (two simulator processes) on one bridge sampled every 10 s: every module's
// status and temperature published within a minute, then the bridge's share of one core and its
// resident memory over the next minute.

#include "BridgeRun.h"
#include "DescriptorLimit.h"
#include "LatencyHistogram.h"
#include "LoopbackClient.h"
#include "MeasuredOnce.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "ProcessFigures.h"
#include "Sampler.h"
#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// Where the bridge's own topics are, its status among them: not a module's.
constexpr std::string_view BridgeLevel = "quenlo/bridge/";

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Modules = 1000;
constexpr auto MeasuredRun = 30s;
constexpr auto CommandGap = 100ms;
constexpr auto CommandWait = 2s;
constexpr auto ReadyWait = 30s;

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) // utime, stime
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the probe sees, on its network thread.
class Observations {
public:
    // Each module's offset from the tick at --every 1 and the default spread, by temperature topic.
    explicit Observations(const std::vector<std::uint16_t>& ports) {
        const auto spread = quenlo::engine::Sampler::DefaultSpread(1s);
        for (const auto port : ports)
            offsets_.emplace(TopicOf(port, "temperature"),
                             quenlo::engine::Sampler::OffsetOf(ModuleArgument(port), spread));
    }

    void OnMessage(const ProbeMessage& message) {
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (message.topic.ends_with("/status") && message.payload == "online" &&
            !message.topic.starts_with(BridgeLevel)) {
            online_.insert(message.topic);
        } else if (message.topic.ends_with("/temperature") && measuring_) {
            const auto offset = offsets_.find(message.topic);
            const auto slot = offset == offsets_.end() ? Clock::duration{} : offset->second;
            const auto late = ((wall - slot) % 1s + 1s) % 1s;
            lateness_.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(late));
        } else if (message.topic == awaitedTopic_ && message.payload == awaitedPayload_) {
            roundTrip_.Add(now - commandSentAt_);
            awaitedTopic_.clear();
            changed_.notify_all();
        }
        changed_.notify_all();
    }

    bool WaitAllOnline() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, ReadyWait, [&] { return online_.size() >= Modules; });
    }
    void StartMeasuring() {
        std::lock_guard lock(mutex_);
        measuring_ = true;
    }
    void Awaiting(const std::string& topic, const std::string& payload) {
        std::lock_guard lock(mutex_);
        awaitedTopic_ = topic;
        awaitedPayload_ = payload;
        commandSentAt_ = Clock::now();
    }
    bool WaitCommandDone() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, CommandWait, [&] { return awaitedTopic_.empty(); });
    }
    quenlo::engine::LatencyHistogram Lateness() const {
        std::lock_guard lock(mutex_);
        return lateness_;
    }
    quenlo::engine::LatencyHistogram RoundTrip() const {
        std::lock_guard lock(mutex_);
        return roundTrip_;
    }

private:
    std::unordered_map<std::string, Clock::duration> offsets_; // written before the probe starts
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_set<std::string> online_;
    bool measuring_ = false;
    quenlo::engine::LatencyHistogram lateness_;
    quenlo::engine::LatencyHistogram roundTrip_;
    std::string awaitedTopic_;
    std::string awaitedPayload_;
    Clock::time_point commandSentAt_;
};

struct BridgeMeasure {
    double latenessP50Ms = 1e9;
    double latenessP99Ms = 1e9;
    double roundTripP99Ms = 1e9;
    double directP99Ms = 1e9; // the floor: OUT4=1 straight to a module on an idle connection
    double cpuShare = 1;
    double rssGrowthKiB = 1e9;
    double rssKiB = 0;
    std::uint64_t samples = 0;
    std::uint64_t commands = 0;
    std::uint64_t undelivered = 0;
};

double QuantileMs(const quenlo::engine::LatencyHistogram& histogram, double share) {
    const auto quantile = histogram.Quantile(share);
    return quantile ? std::chrono::duration<double, std::milli>(*quantile).count() : 1e9;
}

double P99Ms(const quenlo::engine::LatencyHistogram& histogram) {
    return QuantileMs(histogram, 0.99);
}

const BridgeMeasure& MeasureBridge() {
    static const BridgeMeasure measure = [] {
        quenlo::common::RaiseDescriptorLimit();
        MosquittoBroker broker;
        SimulatorProcess simulator(Modules, {"--quiet"});
        const std::string targets = "/tmp/quenlo-mqtt-bench-" + std::to_string(getpid());
        {
            std::ofstream file(targets);
            for (const auto port : simulator.Ports())
                file << ModuleArgument(port) << "\n";
        }
        Observations seen(simulator.Ports());
        MqttProbe probe(broker.Port(),
                        [&](const ProbeMessage& message) { seen.OnMessage(message); });
        probe.Subscribe("quenlo/#", 0); // the probe's acknowledgements must not pace the stream
        const auto bridge =
            StartBridge(broker, {"--every", "1", "--commands", "--targets", targets});
        BridgeMeasure result;
        if (!seen.WaitAllOnline()) {
            std::fprintf(stderr, "mqtt_bench: the modules did not all come online: %s\n",
                         bridge->Errors().c_str());
            unlink(targets.c_str());
            return result;
        }
        seen.StartMeasuring();
        // The floor, between the commands: the same simulator under the same load, one exchange
        // at a time on a connection of the bench's own.
        LoopbackClient direct(simulator.Ports().front());
        direct.ReadLine(); // the greeting
        quenlo::engine::LatencyHistogram directTimes;
        const pid_t pid = bridge->Pid();
        const std::string process = std::to_string(pid);
        const double cpuBefore = ProcessCpuSeconds(pid);
        const auto start = Clock::now();
        std::uint64_t rssSettledKiB = 0;
        bool on = false;
        for (std::size_t index = 0; Clock::now() - start < MeasuredRun; ++index) {
            if (rssSettledKiB == 0 && Clock::now() - start > MeasuredRun / 4)
                rssSettledKiB = MemoryKiB(process, "VmRSS");
            const std::uint16_t port = simulator.Ports()[index % simulator.Ports().size()];
            on = index % simulator.Ports().size() == 0 ? !on : on;
            seen.Awaiting(TopicOf(port, "out4"), on ? "ON" : "OFF");
            probe.Publish(TopicOf(port, "out4/set"), on ? "ON" : "OFF");
            ++result.commands;
            if (!seen.WaitCommandDone())
                ++result.undelivered;
            const auto sentAt = Clock::now();
            direct.Send(std::string_view("OUT4=1\0", 7));
            direct.ReadLine();
            directTimes.Add(Clock::now() - sentAt);
            std::this_thread::sleep_for(CommandGap); // the pace of the commands, not a wait
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        result.cpuShare = (ProcessCpuSeconds(pid) - cpuBefore) / wall;
        result.rssKiB = static_cast<double>(MemoryKiB(process, "VmRSS"));
        result.rssGrowthKiB = result.rssKiB - static_cast<double>(rssSettledKiB);
        result.latenessP99Ms = P99Ms(seen.Lateness());
        result.latenessP50Ms = QuantileMs(seen.Lateness(), 0.5);
        result.roundTripP99Ms = P99Ms(seen.RoundTrip());
        result.directP99Ms = P99Ms(directTimes);
        result.samples = seen.Lateness().Count();
        unlink(targets.c_str());
        return result;
    }();
    return measure;
}

void BM_MqttLatenessP99At1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureBridge);
    state.counters["p99_ms"] = measure.latenessP99Ms;
    state.counters["p50_ms"] = measure.latenessP50Ms;
    state.counters["samples"] = static_cast<double>(measure.samples);
    state.counters["ratio"] = measure.latenessP99Ms / 10.0;
    state.counters["goal_max"] = 1.0;
}

void BM_MqttOut4RoundTripP99WhileSampling(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureBridge);
    state.counters["p99_ms"] = measure.roundTripP99Ms;
    state.counters["floor_p99_ms"] = measure.directP99Ms;
    state.counters["commands"] = static_cast<double>(measure.commands);
    state.counters["undelivered"] = static_cast<double>(measure.undelivered);
    // Both goals at once: 3 × the floor and 20 ms.
    state.counters["ratio"] =
        std::max(measure.roundTripP99Ms / (3 * measure.directP99Ms), measure.roundTripP99Ms / 20.0);
    state.counters["goal_max"] = 1.0;
}

void BM_MqttBridgeCpuAt1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureBridge);
    state.counters["cpu_percent"] = measure.cpuShare * 100.0;
    state.counters["ratio"] = measure.cpuShare / 0.10;
    state.counters["goal_max"] = 1.0;
}

void BM_MqttBridgeRssGrowth(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureBridge);
    state.counters["rss_kib"] = measure.rssKiB;
    state.counters["growth_kib"] = measure.rssGrowthKiB;
    state.counters["ratio"] = measure.rssGrowthKiB / 1024.0;
    state.counters["goal_max"] = 1.0;
}

constexpr int ManyModules = 10000;
constexpr auto ManyReadyWait = 60s;
constexpr auto ManyMeasuredRun = 60s;

struct ManyMeasure {
    double onlineSeconds = 1e9;  // every module's status published
    double sampledSeconds = 1e9; // every module's temperature published
    double cpuShare = 1;
    double rssKiB = 0;
    std::size_t online = 0;  // modules whose status was published
    std::size_t sampled = 0; // modules whose temperature was published within the wait
};

const ManyMeasure& MeasureManyModules() {
    static const ManyMeasure measure = [] {
        quenlo::common::RaiseDescriptorLimit();
        MosquittoBroker broker;
        // Two simulators: one would need 20,000 descriptors (a listener and an accepted socket
        // per module), a common hard limit.
        SimulatorProcess first(ManyModules / 2, {"--quiet"}, ChildProcess::Duration{120000});
        SimulatorProcess second(ManyModules / 2, {"--quiet"}, ChildProcess::Duration{120000});
        const std::string targets = "/tmp/quenlo-mqtt-bench-many-" + std::to_string(getpid());
        {
            std::ofstream file(targets);
            for (const auto* simulator : {&first, &second})
                for (const auto port : simulator->Ports())
                    file << ModuleArgument(port) << "\n";
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::unordered_set<std::string> stated; // modules with a status, online or not
        std::unordered_set<std::string> sampled;
        MqttProbe probe(broker.Port(), [&](const ProbeMessage& message) {
            const auto leaf = message.topic.rfind('/');
            const std::string module = message.topic.substr(0, leaf);
            std::lock_guard lock(mutex);
            if (message.topic.ends_with("/status") && !message.topic.starts_with(BridgeLevel))
                stated.insert(module);
            else if (message.topic.ends_with("/temperature"))
                sampled.insert(module);
            changed.notify_all();
        });
        probe.Subscribe("quenlo/#", 0);
        const auto start = Clock::now();
        // Two simulators accept the 10,000 connections that a site's modules would each accept.
        const auto bridge = StartBridge(
            broker, {"--every", "10", "--connect-timeout", "5000", "--targets", targets});
        ManyMeasure result;
        const auto all = static_cast<std::size_t>(ManyModules);
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, ManyReadyWait, [&] { return stated.size() >= all; });
            result.online = stated.size();
            if (result.online >= all)
                result.onlineSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            changed.wait_until(lock, start + ManyReadyWait, [&] { return sampled.size() >= all; });
            result.sampled = sampled.size();
            if (result.sampled >= all)
                result.sampledSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (result.online < all) {
            std::fprintf(stderr, "mqtt_bench: %zu of %d modules published: %s\n", result.online,
                         ManyModules, bridge->Errors().c_str());
            unlink(targets.c_str());
            return result;
        }
        const pid_t pid = bridge->Pid();
        const double cpuBefore = ProcessCpuSeconds(pid);
        const auto measured = Clock::now();
        std::this_thread::sleep_for(ManyMeasuredRun); // the run measured, not a wait for an event
        const double wall = std::chrono::duration<double>(Clock::now() - measured).count();
        result.cpuShare = (ProcessCpuSeconds(pid) - cpuBefore) / wall;
        result.rssKiB = static_cast<double>(MemoryKiB(std::to_string(pid), "VmRSS"));
        unlink(targets.c_str());
        return result;
    }();
    return measure;
}

void BM_MqttBridgeAt10000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureManyModules);
    state.counters["modules_published"] = static_cast<double>(measure.online);
    state.counters["modules_sampled"] = static_cast<double>(measure.sampled);
    state.counters["all_published_s"] = measure.onlineSeconds;
    state.counters["all_sampled_s"] = measure.sampledSeconds;
    state.counters["cpu_percent"] = measure.cpuShare * 100.0;
    state.counters["rss_kib"] = measure.rssKiB;
    state.counters["ratio"] = measure.sampledSeconds / 60.0;
    state.counters["goal_max"] = 1.0;
}

BENCHMARK(BM_MqttLatenessP99At1000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttOut4RoundTripP99WhileSampling)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttBridgeCpuAt1000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttBridgeRssGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqttBridgeAt10000Modules)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
