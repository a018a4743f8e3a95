// The simulator as a real process facing clients that misbehave: whatever they do, a client
// that behaves beside them is served at once, the simulator's memory stays bounded and it does
// not burn CPU while nothing useful happens.
#include "LoopbackClient.h"
#include "ProcessStats.h"
#include "SanitizerBuild.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<LoopbackClient>>;

const std::string Greeting = "Module Quenlo LM335 pret\r\n";
// Generous: a bound on a stall, not a speed measure.
constexpr LoopbackClient::Duration Prompt{1000};
// CPU ticks the simulator may use over IdleWindow while it only waits; a loop polling a socket
// it cannot serve takes the whole window.
constexpr auto IdleWindow = 1000ms;
constexpr long IdleTicksAllowed = 20;

std::function<bool(const std::string&)> Containing(const std::string& text) {
    return [text](const std::string& line) { return line.find(text) != std::string::npos; };
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != text.npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Greeting and three exchanges, each within Prompt. Replies are checked by their start, as
// --long-reply pads them.
void ExpectServedPromptly(std::uint16_t port) {
    LoopbackClient client(port);
    EXPECT_EQ(client.ReadLine(Prompt), Greeting);
    for (const auto& [request, reply] : std::vector<std::pair<std::string, std::string>>{
             {"OUT4=1", "OUT4=1"}, {"OUT4=?", "OUT4=1"}, {"OUT4=0", "OUT4=0"}}) {
        client.Send(request + '\0');
        const std::string line = client.ReadLine(Prompt);
        EXPECT_TRUE(line.starts_with(reply) && line.ends_with("\r\n")) << line.substr(0, 40);
    }
}

void ExpectIdle(pid_t pid) {
    const long before = CpuTicks(pid);
    std::this_thread::sleep_for(IdleWindow);
    EXPECT_LT(CpuTicks(pid) - before, IdleTicksAllowed);
}

// Raises our soft descriptor limit (which the simulator inherits) to hold `needed`; false when
// the hard limit is too low.
bool AllowDescriptors(rlim_t needed) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= needed) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        return false;
    }
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

Clients Connect(std::uint16_t port, int count) {
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(port));
    }
    return clients;
}

// What a misbehaving crowd leaves behind while the well-behaved client talks: open
// connections, and a thread for the one that keeps trickling.
struct Crowd {
    Clients clients;
    std::jthread trickle;
};

struct Misbehaviour {
    const char* name;
    int descriptors;
    std::function<Crowd(std::uint16_t port)> start;
};

const std::vector<Misbehaviour> Misbehaviours{
    {"2000 connections at once, never reading", 2000,
     [](std::uint16_t port) {
         return Crowd{Connect(port, 2000), {}};
     }},
    {"silent clients", 50,
     [](std::uint16_t port) {
         return Crowd{Connect(port, 50), {}};
     }},
    {"one byte a second", 1,
     [](std::uint16_t port) {
         auto client = std::make_shared<LoopbackClient>(port);
         // Ends by itself after a few bytes, or sooner when the test is over.
         return Crowd{{}, std::jthread([client](std::stop_token stop) {
                          for (const char byte : "Temp=?"s) {
                              client->Send(std::string(1, byte));
                              for (int slice = 0; slice < 20 && !stop.stop_requested(); ++slice) {
                                  std::this_thread::sleep_for(50ms);
                              }
                          }
                      })};
     }},
    {"64 KiB + 1 bytes without NUL", 5,
     [](std::uint16_t port) {
         Clients clients = Connect(port, 5);
         for (auto& client : clients) {
             client->Send(std::string(64 * 1024 + 1, 'a'));
         }
         return Crowd{std::move(clients), {}};
     }},
    {"resets mid-request", 50,
     [](std::uint16_t port) {
         for (auto& client : Connect(port, 50)) {
             client->Send("Tem");
             client->Reset();
         }
         return Crowd{};
     }},
    {"half-closed clients that never read", 50,
     [](std::uint16_t port) {
         Clients clients = Connect(port, 50);
         for (auto& client : clients) {
             client->Send("Temp=?\0OUT4=?\0"s);
             client->ShutdownSending();
         }
         return Crowd{std::move(clients), {}};
     }},
};

TEST(SimulatorUnderStress, ServesAWellBehavedClientBesideMisbehavingOnes) {
    for (const auto& misbehaviour : Misbehaviours) {
        SCOPED_TRACE(misbehaviour.name);
        if (!AllowDescriptors(2 * rlim_t(misbehaviour.descriptors) + 100)) {
            GTEST_SKIP() << "the hard limit on descriptors is too low for: " << misbehaviour.name;
        }
        SimulatorProcess simulator;
        const Crowd crowd = misbehaviour.start(simulator.Port());
        ExpectServedPromptly(simulator.Port());
        ExpectIdle(simulator.Process().Pid());
    }
}

// Sends requests as fast as the simulator takes them, reads nothing, for `duration`; returns
// the bytes sent.
std::size_t Flood(std::uint16_t port, const std::string& request,
                  std::chrono::milliseconds duration) {
    LoopbackClient client(port);
    std::string burst;
    while (burst.size() < 64 * 1024) {
        burst += request;
    }
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        sent += client.SendSome(burst, 50ms);
    }
    return sent;
}

TEST(SimulatorUnderStress, AClientThatNeverReadsItsRepliesCostsBoundedMemory) {
    if (UnderSanitizer) {
        GTEST_SKIP() << "the sanitizer keeps freed memory resident: the simulator's size says "
                        "nothing of what it holds";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string request;
    };
    for (const auto& c :
         std::vector<Case>{{"short replies", {}, "Temp=?\0"s},
                           {"20 KB replies to 1-byte requests", {"--long-reply"}, "\0"s}}) {
        SCOPED_TRACE(c.name);
        SimulatorProcess simulator(1, c.args);
        const pid_t pid = simulator.Process().Pid();
        const std::size_t residentBefore = ResidentKiB(pid);
        std::atomic<std::size_t> flooded = 0;
        {
            const std::jthread flooder([&] {
                try {
                    flooded = Flood(simulator.Port(), c.request, 1500ms);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "flood: " << error.what();
                }
            });
            std::this_thread::sleep_for(300ms);
            ExpectServedPromptly(simulator.Port());
        }
        // The bound is 64 KiB of replies; the rest is allocator slack.
        EXPECT_LT(ResidentKiB(pid), residentBefore + 8 * 1024) << "flooded " << flooded << " bytes";
        ExpectIdle(pid);
    }
}

TEST(SimulatorUnderStress, RunningOutOfDescriptorsIsLoggedOnceAndDoesNotSpin) {
    SimulatorProcess simulator;
    ChildProcess& process = simulator.Process();
    // Room for a few dozen connections beside the simulator's own descriptors.
    const rlimit low{32, 32};
    ASSERT_EQ(prlimit(process.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    Clients crowd = Connect(simulator.Port(), 40);
    ASSERT_TRUE(process.WaitForOutputLine(Containing("accept failed: Too many open files"), 3s))
        << process.Output();
    ExpectIdle(process.Pid());
    EXPECT_EQ(Occurrences(process.Output(), "accept failed"), 1u);

    crowd.clear();
    EXPECT_TRUE(process.WaitForOutputLine(Containing("accepting connections again"), 3s));
    ExpectServedPromptly(simulator.Port());
    // The crowd's closes and the connections still queued behind them may come in one turn, the
    // queued ones first: a second, short episode then, logged as one too, and ended as well.
    const auto episodesEnded = [&process] {
        const std::string output = process.Output();
        return Occurrences(output, "accept failed") ==
               Occurrences(output, "accepting connections again");
    };
    for (const auto deadline = std::chrono::steady_clock::now() + 3s;
         !episodesEnded() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    const std::string output = process.Output();
    EXPECT_LE(Occurrences(output, "accept failed"), 2u) << output;
    EXPECT_EQ(Occurrences(output, "accept failed"),
              Occurrences(output, "accepting connections again"))
        << output;
}

} // namespace
