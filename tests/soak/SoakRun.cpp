// soak: many exchanges on one connection, then many short connections, against the real
// simulator; the open descriptors and resident memory of both processes are sampled before,
// during and after each phase, printed, and any growth fails the run.
#include "ProcessFigures.h"
#include "SimulatorUnderSoak.h"
#include "TIdTCPClient.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// Doubles, because main multiplies them by the scale: 0.01 gives 1000 exchanges and 10 cycles.
constexpr double FullExchanges = 100000;
constexpr double FullCycles = 1000;
// Warm-up before the baseline, so that buffers and allocator pools that are filled once are not
// taken for growth.
constexpr std::size_t WarmUpExchanges = 200;
// Resident memory moves by a few pages whatever the program does; more than this is growth.
constexpr std::int64_t RssNoiseKiB = 1024;
// The longest that a sample waits for the simulator's descriptor count to come down.
constexpr auto SettleTimeout = std::chrono::seconds(2);

// One printed row: "client" is this process, "module" the simulator's.
struct Sample {
    std::string when;
    std::size_t clientFds;
    std::uint64_t clientRssKiB;
    std::size_t moduleFds;
    std::uint64_t moduleRssKiB;
};

// Drives the client and keeps the samples in the order taken. Exchanges must run before Cycles,
// because its last sample is the baseline of the second phase. Each phase leaves the client
// disconnected, ready for the next Connect.
class Soak {
public:
    explicit Soak(SimulatorUnderSoak& simulator) : simulator_(simulator) {
        client_.Host = "127.0.0.1";
        client_.Port = simulator.Port();
        client_.ReadTimeout = 5000;
    }

    void Exchanges(std::size_t count) {
        client_.Connect(1000);
        client_.ReadLn(); // greeting
        Exchange(WarmUpExchanges);
        // The baseline is taken with the long connection open, so its socket is part of the
        // descriptor counts.
        Take("before " + std::to_string(count) + " exchanges");
        Exchange(count / 2);
        Take("halfway");
        // The second half takes the odd one: a count of 5 is split into 2 and 3.
        Exchange(count - count / 2);
        client_.Disconnect();
        Take("after the exchanges");
    }

    void Cycles(std::size_t count) {
        Cycle(count / 2);
        Take("halfway");
        Cycle(count - count / 2);
        Take("after " + std::to_string(count) + " cycles");
    }

    void Take(const std::string& when) {
        // The simulator closes its side of a finished connection when its loop next runs.
        const std::string module = simulator_.ProcessName();
        const auto deadline = std::chrono::steady_clock::now() + SettleTimeout;
        // The first sample has nothing to compare with and is taken at once. Later ones wait until
        // the count is no higher than in the first, and are recorded at the deadline whatever it
        // is.
        while (!samples_.empty() && OpenDescriptorCount(module) > samples_.front().moduleFds &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        samples_.push_back({when, OpenDescriptorCount("self"), MemoryKiB("self", "VmRSS"),
                            OpenDescriptorCount(module), MemoryKiB(module, "VmRSS")});
        const Sample& s = samples_.back();
        std::printf("%-28s %10zu %15llu %10zu %15llu\n", s.when.c_str(), s.clientFds,
                    static_cast<unsigned long long>(s.clientRssKiB), s.moduleFds,
                    static_cast<unsigned long long>(s.moduleRssKiB));
        // Shows each row as it is taken, even when the output is a pipe or a file.
        std::fflush(stdout);
    }

    // Growth from the baseline sample to each later one before `end`; the failures, as text.
    std::vector<std::string> Growth(std::size_t baseline, std::size_t end) const {
        std::vector<std::string> failures;
        const Sample& base = samples_.at(baseline);
        // Each sample is compared with the baseline, not with the one before it, so slow growth
        // adds up: 600 KiB per sample passes at first and fails at 1200.
        for (std::size_t i = baseline + 1; i < end; ++i) {
            const Sample& s = samples_[i];
            // The limit itself is allowed: 1024 KiB of growth passes, 1025 fails.
            const auto check = [&](const char* what, std::int64_t grown, std::int64_t allowed) {
                if (grown > allowed)
                    failures.push_back(std::string(what) + " grew by " + std::to_string(grown) +
                                       " from \"" + base.when + "\" to \"" + s.when + "\"");
            };
            check("client descriptors", Diff(s.clientFds, base.clientFds), 0);
            check("client RSS (KiB)", Diff(s.clientRssKiB, base.clientRssKiB), RssNoiseKiB);
            check("module descriptors", Diff(s.moduleFds, base.moduleFds), 0);
            check("module RSS (KiB)", Diff(s.moduleRssKiB, base.moduleRssKiB), RssNoiseKiB);
        }
        return failures;
    }

    std::size_t SampleCount() const { return samples_.size(); }

private:
    static std::int64_t Diff(std::uint64_t now, std::uint64_t before) {
        // Converted before subtracting, so that a fall from 3900 to 3800 gives -100 and not a huge
        // unsigned number.
        return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(before);
    }

    void Exchange(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The s suffix keeps the \0 as part of the string, so 7 bytes are sent; as a plain C
            // string the text would end before it.
            client_.Write(i % 2 == 0 ? "Temp=?\0"s : "OUT4=?\0"s);
            // Reading each reply before the next request keeps the two in step. An empty line
            // counts as a failure and ends the run through main's catch.
            if (client_.ReadLn().empty())
                throw std::runtime_error("empty reply at exchange " + std::to_string(i));
        }
    }

    void Cycle(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            client_.Connect(1000);
            client_.ReadLn(); // greeting
            // The index starts at 0 in each call, so a cycle sends the "Temp=?" request each time.
            Exchange(1);
            client_.Disconnect();
        }
    }

    // Held by reference: the simulator must outlive this object, which main ensures by declaring
    // it first.
    SimulatorUnderSoak& simulator_;
    TIdTCPClient client_;
    std::vector<Sample> samples_;
};

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Soak run of the client against the simulated module"};
    double scale = 1.0;
    app.add_option("--scale", scale, "fraction of 100,000 exchanges and 1,000 connections")
        ->check(CLI::PositiveNumber);
    // Returns from main on a bad option or on --help, before any process is started.
    CLI11_PARSE(app, argc, argv);

    // Rounded to the nearest whole number: a scale of 0.0001 gives 10 exchanges and 0 cycles.
    const auto exchanges = static_cast<std::size_t>(std::lround(FullExchanges * scale));
    const auto cycles = static_cast<std::size_t>(std::lround(FullCycles * scale));
    try {
        SimulatorUnderSoak simulator(QUENLO_MODULE_SIM);
        Soak soak(simulator);
        std::printf("%-28s %10s %15s %10s %15s\n", "sample", "client fds", "client RSS KiB",
                    "module fds", "module RSS KiB");
        const auto start = std::chrono::steady_clock::now();
        soak.Exchanges(exchanges);
        const auto exchangesEnd = std::chrono::steady_clock::now();
        // Exchanges takes three samples, so this is index 2: the end of the first phase and the
        // baseline of the second.
        const std::size_t cyclesBaseline = soak.SampleCount() - 1;
        soak.Cycles(cycles);
        const auto end = std::chrono::steady_clock::now();

        const auto seconds = [](auto duration) {
            return std::chrono::duration<double>(duration).count();
        };
        std::printf("%zu exchanges in %.1f s (%.0f/s), %zu connect cycles in %.1f s (%.0f/s)\n",
                    exchanges, seconds(exchangesEnd - start),
                    static_cast<double>(exchanges) / seconds(exchangesEnd - start), cycles,
                    seconds(end - exchangesEnd),
                    static_cast<double>(cycles) / seconds(end - exchangesEnd));

        // Each phase against its own start: the one long connection is open through the first.
        std::vector<std::string> failures = soak.Growth(0, cyclesBaseline + 1);
        // The end index is exclusive. Of the five samples, the call above compares 1 and 2 with 0,
        // and this one 3 and 4 with 2.
        for (const std::string& failure : soak.Growth(cyclesBaseline, soak.SampleCount()))
            failures.push_back(failure);
        for (const std::string& failure : failures)
            std::printf("FAIL: %s\n", failure.c_str());
        if (!failures.empty())
            return 1;
        std::printf("soak passed: no descriptor growth, RSS within %lld KiB\n",
                    static_cast<long long>(RssNoiseKiB));
        return 0;
    } catch (const std::exception& error) {
        // By now the simulator object, if it was built, has been destroyed and its process
        // stopped.
        std::printf("FAIL: %s\n", error.what());
        return 1;
    }
}
