// quenlo-exporter against its speed goals, on loopback only, each ratio measured in one run.
//   - Probes per second at 20 concurrent scrapes of one simulated module, against the blackbox
//     exporter's TCP prober doing the same exchange (greeting, Temp=? with its NUL, the reply):
//     at least 6 times; and its peak resident memory at most 0.35 times the blackbox exporter's.
//   - Rounds of 20 scrapes of live modules started together while silent modules' probes stay
//     in flight: the live probes' p99 against that of the same exchange made directly by this
//     program with the same modules, 20 at a time, in rounds interleaved with the probes' own:
//     at most 1.5 times.
//   - 1,000 simulated modules, 100 of them silent, each scraped at a fixed interval with the
//     scrapes spread over it, as Prometheus does: live probes' p99 against 20 ms, silent ones
//     answered quenlo_up 0 within the scrape time-out, the exporter's CPU against 5 % of a core,
//     its resident memory at the end against after the first round. The interval is shortened
//     from 15 s to 5 s (three times the load) to keep the run short.
//   - On 1, 2, 4 and every core: both exporters pinned to the same cores (the affinity that
//     taskset sets, which the process's loops take as their number), scraped by as many
//     connections for a second and a half each: probes per second at least 4 times the blackbox
//     exporter's, probes per CPU-second at least 10 times, with the CPU of the exchange alone
//     (blocking calls, no HTTP) beside them as the floor under both; and the live probe's
//     latency, one probe at a time, with a loop per core against one loop (--web.threads 1).

#include "BasicAuth.h"
#include "BcryptHash.h"
#include "BenchPeers.h"
#include "DescriptorLimit.h"
#include "ExporterProcess.h"
#include "KeepAliveHttp.h"
#include "LatencyHistogram.h"
#include "MeasuredOnce.h"
#include "ModuleWords.h"
#include "ProcessFigures.h"
#include "ProcessStats.h"
#include "SimulatorProcess.h"
#include "Wire.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ConcurrentScrapes = 20;
// Each probe is a connection, and each closed connection holds its port for a minute
// (TIME_WAIT): counts of probes rather than durations keep that within the loopback's ports.
constexpr int ExporterProbesPerScraper = 80;
constexpr int BlackboxProbesPerScraper = 20;
constexpr int ThroughputRounds = 3; // each side, alternating which goes first

constexpr int SiteModules = 1000;
constexpr int SilentModules = 100; // every tenth target
constexpr auto ScrapeInterval = 5s;
constexpr int SiteRounds = 5;
constexpr const char* ScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds: 3\r\n";
constexpr auto ScrapeTimeout = 3s;
// Enough for the silent modules' probes in flight (100 x 2.5 s every 5 s) and the live ones;
// how late each scrape starts after its due time is reported beside the latencies.
constexpr int ScrapeWorkers = 80;

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// The blackbox exporter with a TCP module doing the module's exchange, on a free loopback port.
class BlackboxExporter {
public:
    BlackboxExporter() {
        char folder[] = "/tmp/blackbox-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = folder;
        // Its prober adds a line feed after each send; the module ignores what follows a reply.
        std::ofstream(folder_ / "blackbox.yml") << R"(modules:
  quenlo:
    prober: tcp
    timeout: 5s
    tcp:
      preferred_ip_protocol: ip4
      ip_protocol_fallback: false
      query_response:
        - expect: "^."
        - send: "Temp=?\0"
        - expect: "^-?[0-9]+\\.[0-9]"
)";
        port_ = FreeLoopbackPort();
        process_ = std::make_unique<ChildProcess>(
            "prometheus-blackbox-exporter",
            std::vector<std::string>{"--config.file=" + (folder_ / "blackbox.yml").string(),
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                     "--log.level=warn"});
        const auto deadline = Clock::now() + 10s;
        while (!Answers()) {
            if (Clock::now() > deadline || process_->WaitForExit(100ms))
                throw std::runtime_error("the blackbox exporter did not start: " +
                                         process_->Errors());
        }
    }
    ~BlackboxExporter() {
        process_.reset();
        std::filesystem::remove_all(folder_);
    }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }

private:
    bool Answers() const {
        try {
            return HttpGet(port_, "/").status == 200;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// Successful probes per second of ConcurrentScrapes threads, each on its own kept-alive
// connection, each scraping `probes` times.
double ProbeRate(std::uint16_t port, const std::string& path, const std::string& success,
                 int probes) {
    std::atomic<long> succeeded{0};
    const auto start = Clock::now();
    std::vector<std::thread> scrapers;
    for (int i = 0; i < ConcurrentScrapes; ++i) {
        scrapers.emplace_back([&] {
            KeepAliveHttp http(port);
            for (int probe = 0; probe < probes; ++probe) {
                if (http.Get(path).find(success) != std::string::npos)
                    ++succeeded;
            }
        });
    }
    for (auto& scraper : scrapers)
        scraper.join();
    return static_cast<double>(succeeded) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

struct ThroughputMeasure {
    double exporterRate = 0;
    double blackboxRate = 0;
    double exporterPeakKiB = 0;
    double blackboxPeakKiB = 0;
};

const ThroughputMeasure& MeasureThroughput() {
    static const ThroughputMeasure measure = [] {
        SimulatorProcess simulator(1, {"--quiet"});
        ExporterProcess exporter;
        BlackboxExporter blackbox;
        const std::string module = "127.0.0.1:" + std::to_string(simulator.Port());
        const std::string ours = "/probe?target=" + module;
        const std::string theirs = "/probe?module=quenlo&target=" + module;
        std::vector<double> exporterRates;
        std::vector<double> blackboxRates;
        for (int round = 0; round < ThroughputRounds; ++round) {
            const auto measureOurs = [&] {
                exporterRates.push_back(
                    ProbeRate(exporter.Port(), ours, "quenlo_up 1", ExporterProbesPerScraper));
            };
            const auto measureTheirs = [&] {
                blackboxRates.push_back(ProbeRate(blackbox.Port(), theirs, "probe_success 1",
                                                  BlackboxProbesPerScraper));
            };
            if (round % 2 == 0) {
                measureOurs();
                measureTheirs();
            } else {
                measureTheirs();
                measureOurs();
            }
        }
        ThroughputMeasure result;
        result.exporterRate = Median(exporterRates);
        result.blackboxRate = Median(blackboxRates);
        const auto pid = [](pid_t id) { return std::to_string(id); };
        result.exporterPeakKiB =
            static_cast<double>(MemoryKiB(pid(exporter.Process().Pid()), "VmHWM"));
        result.blackboxPeakKiB = static_cast<double>(MemoryKiB(pid(blackbox.Pid()), "VmHWM"));
        return result;
    }();
    return measure;
}

void BM_ExporterProbesPerSecondVsBlackbox(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureThroughput);
    state.counters["exporter_per_s"] = measure.exporterRate;
    state.counters["blackbox_per_s"] = measure.blackboxRate;
    state.counters["ratio"] =
        measure.blackboxRate > 0 ? measure.exporterRate / measure.blackboxRate : 0;
    state.counters["goal_min"] = 6.0;
}

void BM_ExporterPeakMemoryVsBlackbox(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureThroughput);
    state.counters["exporter_kib"] = measure.exporterPeakKiB;
    state.counters["blackbox_kib"] = measure.blackboxPeakKiB;
    state.counters["ratio"] = measure.exporterPeakKiB / measure.blackboxPeakKiB;
    state.counters["goal_max"] = 0.35;
}

// Connection, greeting, Temp=? with its NUL, reply, close: what the exporter does for a probe.
bool DirectExchange(std::uint16_t port) {
    const FileDescriptor fd = PlainConnect(port);
    constexpr timeval bound{5, 0}; // a stalled module fails the exchange, never the run
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string buffer;
    const std::string request = Wire::FrameRequest(ModuleWords::TemperatureQuery);
    return PlainReadLine(fd.get(), buffer) &&
           send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size()) &&
           PlainReadLine(fd.get(), buffer);
}

double QuantileMs(std::vector<double> millis, double share) {
    if (millis.empty())
        return 0;
    std::sort(millis.begin(), millis.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(millis.size() - 1));
    return millis[at];
}

// What the scheduler did to a process's main thread so far (the exporter's loop runs there).
struct SchedulerFigures {
    double runningMs = 0;
    double waitingMs = 0; // runnable, but another task had the core
    long preempted = 0;   // switched out while it still had work
};

SchedulerFigures SchedulerFiguresOf(pid_t pid) {
    SchedulerFigures figures;
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double runningNs = 0;
    double waitingNs = 0;
    if (!(schedstat >> runningNs >> waitingNs))
        throw std::runtime_error("no schedstat for process " + std::to_string(pid));
    figures.runningMs = runningNs / 1e6;
    figures.waitingMs = waitingNs / 1e6;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string field = "nonvoluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            figures.preempted = std::stol(line.substr(field.size()));
    }
    return figures;
}

constexpr int LiveModules = 100;
constexpr int SilentScrapers = 20; // each keeps one silent module's probe in flight
constexpr const char* SilentScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n";
constexpr int WarmUpRounds = 10;    // each kind; their connections and caches, not counted
constexpr int MeasuredRounds = 200; // each kind; 20 new module connections a round
constexpr auto PauseBetweenRounds = 5ms;

struct ConcurrentMeasure {
    double liveP50Ms = 0;
    double liveP99Ms = 0;
    double directP50Ms = 0;
    double directP99Ms = 0;
    std::size_t live = 0;
    std::size_t direct = 0;
    std::size_t failed = 0;
    std::size_t silentDown = 0;
    // The median over rounds of each round's slowest exchange.
    double liveSlowestP50Ms = 0;
    double directSlowestP50Ms = 0;
    // The exporter's thread over the measured rounds, per round of probes.
    double exporterRunningMsPerRound = 0;
    double exporterWaitingMsPerRound = 0;
    double exporterPreemptedPerRound = 0;
};

// Rounds of ConcurrentScrapes exchanges started together, in turn through the exporter (each
// scraper on its own kept-alive connection, as Prometheus scrapes) and directly with the same
// modules, so both see the same machine; silent modules' probes stay in flight throughout.
const ConcurrentMeasure& MeasureConcurrent() {
    static const ConcurrentMeasure measure = [] {
        SimulatorProcess live(LiveModules, {"--quiet"});
        SimulatorProcess silent(SilentScrapers, {"--quiet", "--silent"});
        ExporterProcess exporter;
        ConcurrentMeasure result;

        std::atomic<bool> stopSilent{false};
        std::atomic<std::size_t> silentDown{0};
        std::vector<std::thread> silentScrapers;
        for (int i = 0; i < SilentScrapers; ++i) {
            const std::string path = "/probe?target=127.0.0.1:" +
                                     std::to_string(silent.Ports()[static_cast<std::size_t>(i)]);
            silentScrapers.emplace_back([&, path] {
                KeepAliveHttp http(exporter.Port());
                while (!stopSilent) {
                    try {
                        if (http.Get(path, SilentScrapeTimeoutHeader).find("quenlo_up 0\n") !=
                            std::string::npos)
                            ++silentDown;
                    } catch (const std::runtime_error&) {
                    }
                }
            });
        }
        std::this_thread::sleep_for(200ms); // the silent probes are in flight

        constexpr int rounds = 2 * (WarmUpRounds + MeasuredRounds);
        std::barrier roundStart(ConcurrentScrapes + 1);
        std::barrier roundEnd(ConcurrentScrapes + 1);
        // Each exchange's time by round and scraper, negative when it failed.
        std::vector<double> tookMs(static_cast<std::size_t>(rounds * ConcurrentScrapes), -1.0);
        std::vector<std::thread> scrapers;
        for (int w = 0; w < ConcurrentScrapes; ++w) {
            scrapers.emplace_back([&, w] {
                KeepAliveHttp http(exporter.Port());
                for (int round = 0; round < rounds; ++round) {
                    // Rounds alternate: even ones through the exporter, odd ones direct, each
                    // pair with the same modules.
                    const bool direct = round % 2 == 1;
                    const auto port = live.Ports()[static_cast<std::size_t>(
                        (round / 2 * ConcurrentScrapes + w) % LiveModules)];
                    roundStart.arrive_and_wait();
                    const auto sent = Clock::now();
                    bool answered = false;
                    try {
                        answered = direct
                                       ? DirectExchange(port)
                                       : http.Get("/probe?target=127.0.0.1:" + std::to_string(port))
                                                 .find("quenlo_up 1\n") != std::string::npos;
                    } catch (const std::runtime_error&) {
                    }
                    if (answered)
                        tookMs[static_cast<std::size_t>(round * ConcurrentScrapes + w)] =
                            std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                    roundEnd.arrive_and_wait();
                }
            });
        }
        const pid_t pid = exporter.Process().Pid();
        SchedulerFigures before;
        for (int round = 0; round < rounds; ++round) {
            if (round == 2 * WarmUpRounds)
                before = SchedulerFiguresOf(pid);
            std::this_thread::sleep_for(PauseBetweenRounds);
            roundStart.arrive_and_wait();
            roundEnd.arrive_and_wait();
        }
        const SchedulerFigures after = SchedulerFiguresOf(pid);
        for (auto& scraper : scrapers)
            scraper.join();
        stopSilent = true;
        for (auto& scraper : silentScrapers)
            scraper.join();

        std::vector<double> allLive;
        std::vector<double> allDirect;
        std::vector<double> liveSlowest; // of each round: when its last answer was in
        std::vector<double> directSlowest;
        for (int round = 2 * WarmUpRounds; round < rounds; ++round) {
            const bool direct = round % 2 == 1;
            double slowest = 0;
            for (int w = 0; w < ConcurrentScrapes; ++w) {
                const double ms = tookMs[static_cast<std::size_t>(round * ConcurrentScrapes + w)];
                if (ms < 0) {
                    ++result.failed;
                    continue;
                }
                (direct ? allDirect : allLive).push_back(ms);
                slowest = std::max(slowest, ms);
            }
            (direct ? directSlowest : liveSlowest).push_back(slowest);
        }
        result.live = allLive.size();
        result.direct = allDirect.size();
        result.silentDown = silentDown;
        result.liveP50Ms = QuantileMs(allLive, 0.5);
        result.liveP99Ms = QuantileMs(allLive, 0.99);
        result.directP50Ms = QuantileMs(allDirect, 0.5);
        result.directP99Ms = QuantileMs(allDirect, 0.99);
        result.liveSlowestP50Ms = QuantileMs(liveSlowest, 0.5);
        result.directSlowestP50Ms = QuantileMs(directSlowest, 0.5);
        result.exporterRunningMsPerRound = (after.runningMs - before.runningMs) / MeasuredRounds;
        result.exporterWaitingMsPerRound = (after.waitingMs - before.waitingMs) / MeasuredRounds;
        result.exporterPreemptedPerRound =
            static_cast<double>(after.preempted - before.preempted) / MeasuredRounds;
        return result;
    }();
    return measure;
}

void BM_ExporterLiveP99VsDirectAt20Concurrent(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureConcurrent);
    state.counters["p50_ms"] = measure.liveP50Ms;
    state.counters["p99_ms"] = measure.liveP99Ms;
    state.counters["direct_p50_ms"] = measure.directP50Ms;
    state.counters["direct_p99_ms"] = measure.directP99Ms;
    state.counters["round_slowest_p50_ms"] = measure.liveSlowestP50Ms;
    state.counters["direct_round_slowest_p50_ms"] = measure.directSlowestP50Ms;
    state.counters["live_probes"] = static_cast<double>(measure.live);
    state.counters["direct_exchanges"] = static_cast<double>(measure.direct);
    state.counters["failed"] = static_cast<double>(measure.failed);
    state.counters["silent_down"] = static_cast<double>(measure.silentDown);
    // What holds a round up: the exporter's one thread working, or waiting for a core.
    state.counters["exporter_running_ms_per_round"] = measure.exporterRunningMsPerRound;
    state.counters["exporter_waiting_ms_per_round"] = measure.exporterWaitingMsPerRound;
    state.counters["exporter_preempted_per_round"] = measure.exporterPreemptedPerRound;
    state.counters["ratio"] = measure.directP99Ms > 0 ? measure.liveP99Ms / measure.directP99Ms : 0;
    state.counters["goal_max"] = 1.5;
}

// A scrape due at a time, for one of the site's modules; or, for the baseline, the same
// exchange made directly by this program on a blocking socket.
struct DueScrape {
    Clock::time_point at;
    std::string path;
    bool silent = false;
    std::uint16_t directPort = 0; // non-zero: the direct exchange with this module
};

struct SiteMeasure {
    double liveP50Ms = 0;
    double liveP99Ms = 0;
    double directP99Ms = 0;
    double latenessP99Ms = 0;
    std::size_t live = 0;
    std::size_t silent = 0;
    std::size_t silentDownInTime = 0;
    std::size_t failedScrapes = 0;
    double cpuShare = 0;
    double residentGrowth = 0;
    double residentKiB = 0;
};

const SiteMeasure& MeasureSite() {
    static const SiteMeasure measure = [] {
        quenlo::common::RaiseDescriptorLimit();
        SimulatorProcess live(SiteModules - SilentModules, {"--quiet"});
        SimulatorProcess silent(SilentModules, {"--quiet", "--silent"});
        ExporterProcess exporter;
        const pid_t pid = exporter.Process().Pid();

        // Targets in a fixed order, every tenth silent, spread evenly over the interval; every
        // tenth live one is also reached directly, for the machine's own latency.
        std::vector<DueScrape> targets;
        for (int i = 0, nextLive = 0, nextSilent = 0; i < SiteModules; ++i) {
            const bool isSilent = i % (SiteModules / SilentModules) == 0;
            const auto port = isSilent ? silent.Ports()[static_cast<std::size_t>(nextSilent++)]
                                       : live.Ports()[static_cast<std::size_t>(nextLive++)];
            targets.push_back({{}, "/probe?target=127.0.0.1:" + std::to_string(port), isSilent, 0});
            if (i % 10 == 5)
                targets.push_back({{}, {}, false, port});
        }

        std::mutex mutex;
        std::condition_variable due;
        std::deque<DueScrape> queue;
        bool finished = false;
        quenlo::engine::LatencyHistogram liveLatency;
        quenlo::engine::LatencyHistogram directLatency;
        quenlo::engine::LatencyHistogram lateness;
        SiteMeasure result;

        std::vector<std::thread> workers;
        for (int w = 0; w < ScrapeWorkers; ++w) {
            workers.emplace_back([&] {
                KeepAliveHttp http(exporter.Port());
                for (;;) {
                    DueScrape scrape;
                    {
                        std::unique_lock lock(mutex);
                        due.wait(lock, [&] { return finished || !queue.empty(); });
                        if (queue.empty())
                            return;
                        scrape = std::move(queue.front());
                        queue.pop_front();
                    }
                    const auto sent = Clock::now();
                    std::string body;
                    bool direct = false;
                    try {
                        if (scrape.directPort != 0)
                            direct = DirectExchange(scrape.directPort);
                        else
                            body = http.Get(scrape.path, ScrapeTimeoutHeader);
                    } catch (const std::runtime_error&) {
                    }
                    const auto took = Clock::now() - sent;
                    std::lock_guard lock(mutex);
                    lateness.Add(sent - scrape.at);
                    if (scrape.directPort != 0) {
                        if (direct)
                            directLatency.Add(took);
                    } else if (body.empty()) {
                        ++result.failedScrapes;
                    } else if (scrape.silent) {
                        ++result.silent;
                        if (body.find("quenlo_up 0\n") != std::string::npos && took < ScrapeTimeout)
                            ++result.silentDownInTime;
                    } else {
                        ++result.live;
                        liveLatency.Add(took);
                    }
                }
            });
        }

        const auto start = Clock::now() + 100ms;
        long cpuAfterFirstRound = 0;
        double residentAfterFirstRound = 0;
        Clock::time_point measuredFrom;
        for (int round = 0; round < SiteRounds; ++round) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const auto at =
                    start + round * ScrapeInterval +
                    ScrapeInterval * static_cast<long>(i) / static_cast<long>(targets.size());
                std::this_thread::sleep_until(at);
                {
                    std::lock_guard lock(mutex);
                    queue.push_back(targets[i]);
                    queue.back().at = at;
                }
                due.notify_one();
            }
            if (round == 0) { // the first round warms up; CPU and memory count from here
                std::this_thread::sleep_until(start + ScrapeInterval);
                cpuAfterFirstRound = CpuTicks(pid);
                residentAfterFirstRound = static_cast<double>(ResidentKiB(pid));
                measuredFrom = Clock::now();
            }
        }
        std::this_thread::sleep_until(start + SiteRounds * ScrapeInterval);
        const long cpuTicks = CpuTicks(pid) - cpuAfterFirstRound;
        const double wall = std::chrono::duration<double>(Clock::now() - measuredFrom).count();
        result.residentKiB = static_cast<double>(ResidentKiB(pid));
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        due.notify_all();
        for (auto& worker : workers)
            worker.join();
        result.cpuShare =
            static_cast<double>(cpuTicks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
        result.residentGrowth = result.residentKiB / residentAfterFirstRound;
        const auto quantileMs = [](const quenlo::engine::LatencyHistogram& histogram,
                                   double share) {
            return std::chrono::duration<double, std::milli>(histogram.Quantile(share).value_or(1h))
                .count();
        };
        result.liveP50Ms = quantileMs(liveLatency, 0.5);
        result.liveP99Ms = quantileMs(liveLatency, 0.99);
        result.directP99Ms = quantileMs(directLatency, 0.99);
        result.latenessP99Ms = quantileMs(lateness, 0.99);
        return result;
    }();
    return measure;
}

void BM_ExporterLiveP99At1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureSite);
    state.counters["p50_ms"] = measure.liveP50Ms;
    state.counters["p99_ms"] = measure.liveP99Ms;
    state.counters["direct_p99_ms"] = measure.directP99Ms; // the machine's share of it
    state.counters["start_lateness_p99_ms"] = measure.latenessP99Ms;
    state.counters["live_probes"] = static_cast<double>(measure.live);
    state.counters["failed_scrapes"] = static_cast<double>(measure.failedScrapes);
    state.counters["ratio"] = measure.liveP99Ms / 20.0;
    state.counters["goal_max"] = 1.0;
}

void BM_ExporterSilentDownInTimeAt1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureSite);
    state.counters["silent_probes"] = static_cast<double>(measure.silent);
    state.counters["ratio"] = measure.silent > 0 ? static_cast<double>(measure.silentDownInTime) /
                                                       static_cast<double>(measure.silent)
                                                 : 0;
    state.counters["goal_min"] = 1.0;
}

void BM_ExporterCpuAt1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureSite);
    state.counters["cpu_percent"] = measure.cpuShare * 100.0;
    state.counters["ratio"] = measure.cpuShare / 0.05;
    state.counters["goal_max"] = 1.0;
}

void BM_ExporterResidentGrowthAt1000Modules(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureSite);
    state.counters["resident_kib"] = measure.residentKiB;
    state.counters["ratio"] = measure.residentGrowth;
    state.counters["goal_max"] = 1.10;
}

} // namespace

// A check of an unknown user's password against a check of a known user's wrong one, for a site
// whose hashes cost 5 (bcrypt's cost is the site's choice): the unknown user must cost the same,
// so that the time an answer takes does not tell which users exist. Interleaved, seven of each.
void BM_ExporterUnknownUserCheckVsKnownUsers(benchmark::State& state) {
    quenlo::exporter::BasicAuth auth({{"prometheus", BcryptHash("secret", 5)}});
    std::vector<double> unknown;
    std::vector<double> known;
    for (auto _ : state) {
        for (int i = 0; i < 7; ++i) {
            for (const char* user : {"nobody", "prometheus"}) {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(auth.Check(user, "guess" + std::to_string(i), start));
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                (user[0] == 'n' ? unknown : known).push_back(ms);
            }
        }
    }
    const double u = Median(unknown);
    const double k = Median(known);
    state.counters["unknown_user_ms"] = u;
    state.counters["known_user_ms"] = k;
    state.counters["ratio"] = std::max(u / k, k / u);
    state.counters["goal_max"] = 1.25;
}

// Both exporters on the same cores: the calling thread pinned while it starts them, as taskset
// would, so that each child inherits the affinity; the load and the simulator run anywhere.
class PinnedWhileStarting {
public:
    explicit PinnedWhileStarting(const std::vector<int>& cores) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (const int core : cores)
            CPU_SET(core, &pinned);
        sched_setaffinity(0, sizeof pinned, &pinned);
    }
    ~PinnedWhileStarting() { sched_setaffinity(0, sizeof saved_, &saved_); }
    PinnedWhileStarting(const PinnedWhileStarting&) = delete;
    PinnedWhileStarting& operator=(const PinnedWhileStarting&) = delete;

private:
    cpu_set_t saved_;
};

std::vector<int> AllowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &allowed))
            cores.push_back(core);
    return cores;
}

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

constexpr auto CorePointTime = 1500ms;

struct TimedRate {
    double perSecond = 0;
    double cpuMicrosPerProbe = 0;
};

// Successful probes per second of `scrapers` kept-alive connections for CorePointTime, each
// asking for one of the paths in turn, and the server's CPU per probe over that time.
TimedRate RateFor(pid_t server, std::uint16_t port, const std::vector<std::string>& paths,
                  const std::string& success, int scrapers) {
    std::atomic<long> succeeded{0};
    const long ticksBefore = CpuTicks(server);
    const auto start = Clock::now();
    const auto end = start + CorePointTime;
    std::vector<std::thread> threads;
    for (int i = 0; i < scrapers; ++i) {
        threads.emplace_back([&, i] {
            KeepAliveHttp http(port);
            while (Clock::now() < end) {
                if (http.Get(paths[static_cast<std::size_t>(i) % paths.size()]).find(success) !=
                    std::string::npos)
                    ++succeeded;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuSeconds = static_cast<double>(CpuTicks(server) - ticksBefore) /
                              static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto probes = static_cast<double>(succeeded.load());
    return {probes / seconds, probes > 0 ? cpuSeconds / probes * 1e6 : 0};
}

// The module exchange alone (DirectExchange): blocking calls on one thread pinned to the first
// of the cores, no HTTP, no loop. Its CPU per exchange, the kernel's loopback TCP for the most
// part, is a floor under any exporter's probe.
double ExchangeFloorMicros(int core, const std::vector<std::uint16_t>& ports) {
    double micros = 0;
    std::thread([&] {
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        CPU_SET(core, &pinned);
        sched_setaffinity(0, sizeof pinned, &pinned);
        // Counted as the exporters' CPU is, in ticks: the kernel's precise clock would also
        // count work that the ticks leave to the soft interrupts.
        const auto cpuNow = [] {
            return static_cast<double>(ThisThreadCpuTicks()) * 1e6 /
                   static_cast<double>(sysconf(_SC_CLK_TCK));
        };
        const double cpuBefore = cpuNow();
        long exchanges = 0;
        const auto end = Clock::now() + CorePointTime;
        for (std::size_t i = 0; Clock::now() < end; ++i) {
            try {
                exchanges += DirectExchange(ports[i % ports.size()]) ? 1 : 0;
            } catch (const std::runtime_error&) {
            }
        }
        micros = exchanges > 0 ? (cpuNow() - cpuBefore) / static_cast<double>(exchanges) : 0;
    }).join();
    return micros;
}

struct CorePoint {
    TimedRate ours;
    TimedRate theirs;
    double floorCpuMicros = 0; // the exchange alone
    double load = 0;           // the one-minute load average as the point ended
};

// By the number of cores; 0: every core the benchmark may use.
const std::map<int, CorePoint>& MeasureCores() {
    static const std::map<int, CorePoint> measure = [] {
        quenlo::common::RaiseDescriptorLimit();
        const std::vector<int> allowed = AllowedCores();
        // One simulator process answers some 17,000 probes a second on its one thread: enough of
        // them, unpinned, that the exporters are what is measured; both probe the same ones.
        std::vector<std::unique_ptr<SimulatorProcess>> simulators;
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        std::vector<std::uint16_t> modulePorts;
        for (std::size_t i = 0; i < std::max<std::size_t>(2, allowed.size() / 2); ++i) {
            simulators.push_back(
                std::make_unique<SimulatorProcess>(1, std::vector<std::string>{"--quiet"}));
            modulePorts.push_back(simulators.back()->Port());
            const std::string module = "127.0.0.1:" + std::to_string(modulePorts.back());
            ours.push_back("/probe?target=" + module);
            theirs.push_back("/probe?module=quenlo&target=" + module);
        }
        std::map<int, CorePoint> points;
        for (const int count : {1, 2, 4, 0}) {
            const std::size_t cores =
                count == 0 ? allowed.size() : std::min<std::size_t>(count, allowed.size());
            const std::vector<int> pinned(allowed.begin(),
                                          allowed.begin() + static_cast<long>(cores));
            std::unique_ptr<ExporterProcess> exporter;
            std::unique_ptr<BlackboxExporter> blackbox;
            {
                const PinnedWhileStarting pin(pinned);
                exporter = std::make_unique<ExporterProcess>();
                blackbox = std::make_unique<BlackboxExporter>();
            }
            // Enough probes in flight that on one core the exporter, not the round trip, is
            // what bounds the rate.
            const int scrapers = std::max(64, 8 * static_cast<int>(cores));
            CorePoint point;
            point.ours =
                RateFor(exporter->Process().Pid(), exporter->Port(), ours, "quenlo_up 1", scrapers);
            point.theirs =
                RateFor(blackbox->Pid(), blackbox->Port(), theirs, "probe_success 1", scrapers);
            point.floorCpuMicros = ExchangeFloorMicros(pinned.front(), modulePorts);
            point.load = LoadAverage();
            points[count] = point;
        }
        return points;
    }();
    return measure;
}

void BM_ExporterCoresProbesPerSecondVsBlackbox(benchmark::State& state) {
    const CorePoint& point = MeasuredOnce(state, MeasureCores).at(static_cast<int>(state.range(0)));
    state.counters["exporter_per_s"] = point.ours.perSecond;
    state.counters["blackbox_per_s"] = point.theirs.perSecond;
    state.counters["load_average"] = point.load;
    state.counters["ratio"] =
        point.theirs.perSecond > 0 ? point.ours.perSecond / point.theirs.perSecond : 0;
    state.counters["goal_min"] = 4.0;
}

void BM_ExporterCoresProbesPerCpuSecondVsBlackbox(benchmark::State& state) {
    const CorePoint& point = MeasuredOnce(state, MeasureCores).at(static_cast<int>(state.range(0)));
    state.counters["exporter_cpu_us"] = point.ours.cpuMicrosPerProbe;
    state.counters["blackbox_cpu_us"] = point.theirs.cpuMicrosPerProbe;
    state.counters["exchange_floor_cpu_us"] = point.floorCpuMicros;
    state.counters["load_average"] = point.load;
    state.counters["ratio"] = point.ours.cpuMicrosPerProbe > 0
                                  ? point.theirs.cpuMicrosPerProbe / point.ours.cpuMicrosPerProbe
                                  : 0;
    state.counters["goal_min"] = 10.0;
}

struct LatencyMeasure {
    double oneLoopP50 = 0;
    double oneLoopP99 = 0;
    double everyLoopP50 = 0;
    double everyLoopP99 = 0;
    double load = 0;
};

// One probe at a time on a kept-alive connection, in rounds alternating the two exporters.
const LatencyMeasure& MeasureLatency() {
    static const LatencyMeasure measure = [] {
        SimulatorProcess simulator(1, {"--quiet"});
        const std::string path = "/probe?target=127.0.0.1:" + std::to_string(simulator.Port());
        ExporterProcess oneLoop({"--web.threads", "1"});
        ExporterProcess everyLoop;
        KeepAliveHttp one(oneLoop.Port());
        KeepAliveHttp every(everyLoop.Port());
        std::vector<double> oneMs;
        std::vector<double> everyMs;
        const auto time = [&path](KeepAliveHttp& http, std::vector<double>& into) {
            const auto start = Clock::now();
            if (http.Get(path).find("quenlo_up 1") != std::string::npos)
                into.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 100; ++i) {
                time(round % 2 == 0 ? one : every, round % 2 == 0 ? oneMs : everyMs);
                time(round % 2 == 0 ? every : one, round % 2 == 0 ? everyMs : oneMs);
            }
        }
        LatencyMeasure result;
        result.oneLoopP50 = QuantileMs(oneMs, 0.5);
        result.oneLoopP99 = QuantileMs(oneMs, 0.99);
        result.everyLoopP50 = QuantileMs(everyMs, 0.5);
        result.everyLoopP99 = QuantileMs(everyMs, 0.99);
        result.load = LoadAverage();
        return result;
    }();
    return measure;
}

void BM_ExporterLiveProbeLatencyEveryLoopVsOne(benchmark::State& state) {
    const auto& measure = MeasuredOnce(state, MeasureLatency);
    state.counters["one_loop_p50_ms"] = measure.oneLoopP50;
    state.counters["one_loop_p99_ms"] = measure.oneLoopP99;
    state.counters["every_loop_p50_ms"] = measure.everyLoopP50;
    state.counters["every_loop_p99_ms"] = measure.everyLoopP99;
    state.counters["load_average"] = measure.load;
    state.counters["ratio"] =
        measure.oneLoopP50 > 0 ? measure.everyLoopP50 / measure.oneLoopP50 : 0;
    state.counters["goal_max"] = 1.1;
}

BENCHMARK(BM_ExporterProbesPerSecondVsBlackbox)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterPeakMemoryVsBlackbox)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterLiveP99VsDirectAt20Concurrent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterLiveP99At1000Modules)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterSilentDownInTimeAt1000Modules)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterCpuAt1000Modules)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterResidentGrowthAt1000Modules)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterUnknownUserCheckVsKnownUsers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExporterCoresProbesPerSecondVsBlackbox)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0) // every core
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterCoresProbesPerCpuSecondVsBlackbox)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ExporterLiveProbeLatencyEveryLoopVsOne)->Iterations(1)->Unit(benchmark::kSecond);
