// quenlo-exporter against hostile and careless HTTP clients over loopback: clients that give up on
// their probes, one client address holding many trickling connections, paths with bytes that
// must not pass for another path or come back raw, and wrong passwords by the dozen.
#include "BcryptHash.h"
#include "ByteText.h"
#include "DescriptorLimit.h"
#include "ExporterProcess.h"
#include "Exposition.h"
#include "FileDescriptor.h"
#include "LoopbackClient.h"
#include "LoopbackSocket.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string ProbeRequest(std::uint16_t modulePort) {
    return "GET /probe?target=127.0.0.1:" + std::to_string(modulePort) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::optional<std::string> InFlight(std::uint16_t exporterPort) {
    return SampleValue(HttpGet(exporterPort, "/metrics").body, "quenlo_exporter_probes_in_flight");
}

// Polls /metrics until the probes in flight are `count`; false after the timeout.
bool WaitInFlight(std::uint16_t exporterPort, const std::string& count,
                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (InFlight(exporterPort) != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// An exporter asking for "prometheus" and "secret", hashed at the cost given.
struct GuardedExporter {
    explicit GuardedExporter(unsigned long cost) {
        char folder[] = "/tmp/exporter-auth-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        const std::string config = std::string(folder) + "/web.yml";
        std::ofstream(config) << "basic_auth_users:\n  prometheus: " << BcryptHash("secret", cost)
                              << "\n";
        exporter = std::make_unique<ExporterProcess>(
            std::vector<std::string>{"--web.config.file", config});
        std::filesystem::remove_all(folder);
    }
    std::unique_ptr<ExporterProcess> exporter;
};

} // namespace

// Clients that give up while their probe runs, in every way a client can: each probe's place
// comes back, and a live module's probe is answered once they are gone.
TEST(ExporterAbuse, AbandonedProbesGiveBackTheirPlaces) {
    // Connects complete in the queue of a listener that never accepts: a module that never greets.
    const LoopbackSocket silent = BindLoopback("silent module", 128);
    const FileDescriptor silentOwner(silent.fd);
    SimulatorProcess live;
    constexpr int MaxProbes = 4;
    // The probes end by themselves after 1.5 s; the clients give up before that.
    ExporterProcess exporter({"--max-probes", std::to_string(MaxProbes), "--connect-timeout",
                              "1500", "--read-timeout", "1500"});
    struct Case {
        const char* name;
        std::function<void(LoopbackClient&)> giveUp;
    };
    const std::vector<Case> cases{
        {"close", [](LoopbackClient&) {}},
        {"half-close, then close", [](LoopbackClient& client) { client.ShutdownSending(); }},
        {"reset", [](LoopbackClient& client) { client.Reset(); }},
        {"time-out", [](LoopbackClient& client) { client.ReadArrived(); }},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<LoopbackClient>> clients;
            for (int i = 0; i < MaxProbes; ++i) {
                clients.push_back(std::make_unique<LoopbackClient>(exporter.Port()));
                clients.back()->Send(ProbeRequest(silent.port));
            }
            ASSERT_TRUE(WaitInFlight(exporter.Port(), std::to_string(MaxProbes), 5000ms)) << c.name;
            for (auto& client : clients)
                c.giveUp(*client);
            clients.clear();
        }
        EXPECT_TRUE(WaitInFlight(exporter.Port(), "0", 10000ms))
            << c.name << ": " << InFlight(exporter.Port()).value_or("?") << " still in flight";
    }
    const HttpAnswer answer =
        HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(live.Port()));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(SampleValue(answer.body, "quenlo_up"), "1") << answer.body;
}

// One client address opens more connections than the exporter takes and trickles a header line
// into each now and then: another address still gets /metrics and a probe, and the trickling
// connections are cut once their headers have taken the whole-request deadline (10 s).
TEST(ExporterAbuse, TricklingClientAddressLeavesRoomForOthers) {
    quenlo::common::RaiseDescriptorLimit();
    SimulatorProcess live;
    // 16 probes: 272 connections in all, one address at most 144 of them.
    ExporterProcess exporter({"--max-probes", "16"});
    const auto opened = std::chrono::steady_clock::now();
    std::vector<FileDescriptor> trickling;
    for (int i = 0; i < 300; ++i) {
        trickling.push_back(ConnectFrom("127.0.0.2", exporter.Port()));
        send(trickling.back().get(), "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
    }
    const auto trickle = [&trickling] {
        for (const auto& fd : trickling)
            send(fd.get(), "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
    };

    // Another address, meanwhile: answered while the trickle goes on, not after it.
    auto other = std::async(std::launch::async, [&] {
        std::vector<HttpAnswer> answers;
        for (int scrape = 0; scrape < 3; ++scrape) {
            answers.push_back(HttpGet(exporter.Port(), "/metrics"));
            answers.push_back(
                HttpGet(exporter.Port(), "/probe?target=127.0.0.1:" + std::to_string(live.Port())));
        }
        return answers;
    });
    for (int second = 0; second < 5 && other.wait_for(1s) != std::future_status::ready; ++second)
        trickle();
    ASSERT_EQ(other.wait_for(0s), std::future_status::ready) << "another address was kept out";
    for (const HttpAnswer& answer : other.get())
        EXPECT_EQ(answer.status, 200) << answer.body;

    // A header line every second, never the end of the headers, until the exporter cuts them.
    std::size_t open = trickling.size();
    while (open > 0 && std::chrono::steady_clock::now() - opened < 20s) {
        open = 0;
        for (const auto& fd : trickling) {
            if (!ClosedByServer(fd.get())) {
                ++open;
                send(fd.get(), "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
            }
        }
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(open, 0u) << "connections still open 20 s after their first byte";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 9s) << "cut before the deadline";
}

// A path is matched as a whole: an escaped NUL does not end it, and the 404 names it in
// printable ASCII on one line, whatever bytes it holds.
TEST(ExporterAbuse, PathsWithEscapedBytesAreNotFoundAndNotEchoedRaw) {
    SimulatorProcess live;
    ExporterProcess exporter;
    const std::string module = "127.0.0.1:" + std::to_string(live.Port());
    struct Case {
        std::string path;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"/probe%00x?target=" + module, "/probe%00x"},
        {"/metrics%00", "/metrics%00"},
        {"/a%0D%0ASet-Cookie:%20x%FF%C3", "/a%0D%0ASet-Cookie:%20x%FF%C3"},
        {"/caf\xC3\xA9\x01", "/caf%C3%A9%01"},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = HttpGet(exporter.Port(), c.path);
        EXPECT_EQ(answer.status, 404) << c.path;
        EXPECT_EQ(answer.body, "no such page: " + c.shown + "\n") << c.path;
    }
    const HttpAnswer nulInTarget =
        HttpGet(exporter.Port(), "/probe?target=127.0.0.1%00:" + std::to_string(live.Port()));
    EXPECT_EQ(nulInTarget.status, 400) << nulInTarget.body;
}

// bcrypt is slow on purpose: wrong passwords by the dozen are checked off the HTTP thread, one
// after another, while a client whose credentials matched before is answered at once.
TEST(ExporterAbuse, WrongPasswordsHoldUpNoOtherRequest) {
    char folder[] = "/tmp/exporter-auth-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string config = std::string(folder) + "/web.yml";
    // Cost 12: about a quarter of a second per check here.
    std::ofstream(config) << "basic_auth_users:\n  prometheus: " << BcryptHash("secret", 12)
                          << "\n";
    ExporterProcess exporter({"--web.config.file", config});
    std::filesystem::remove_all(folder);
    const std::string right = "Authorization: Basic cHJvbWV0aGV1czpzZWNyZXQ=\r\n";
    const std::string wrong = "Authorization: Basic cHJvbWV0aGV1czp3cm9uZw==\r\n";
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics").status, 401);
    EXPECT_EQ(HttpGet(exporter.Port(), "/metrics", right).status, 200);

    std::vector<std::future<HttpAnswer>> guesses;
    for (int i = 0; i < 8; ++i)
        guesses.push_back(std::async(std::launch::async,
                                     [&] { return HttpGet(exporter.Port(), "/metrics", wrong); }));
    std::this_thread::sleep_for(100ms); // the checks are under way
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer = HttpGet(exporter.Port(), "/metrics", right);
    // The eight checks take two seconds; one that matched before is answered well within one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "held up by the checks";
    EXPECT_EQ(answer.status, 200);
    for (auto& guess : guesses)
        EXPECT_EQ(guess.get().status, 401);
}

// The scheme's name in any case (RFC 7617), the password whole: a NUL in it is not its end.
TEST(ExporterAbuse, CredentialsAreReadAsTheBasicSchemeSaysAndWhole) {
    GuardedExporter guarded(4);
    using namespace std::string_literals;
    struct Case {
        std::string scheme;
        std::string pair;
        int status;
    };
    const std::vector<Case> cases{
        {"Basic", "prometheus:secret", 200},
        {"basic", "prometheus:secret", 200},
        {"BASIC", "prometheus:secret", 200},
        {"Basic", "prometheus:secret\0junk"s, 401},
        {"Basic", "prometheus\0x:secret"s, 401},
        {"Basic", "prometheus:wrong", 401},
        {"Basic", "prometheus", 401},
        {"Bearer", "prometheus:secret", 401},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer =
            HttpGet(guarded.exporter->Port(), "/metrics", AuthorizationHeader(c.scheme, c.pair));
        EXPECT_EQ(answer.status, c.status) << c.scheme << " " << ByteText(c.pair);
    }
}

// 100 connections of wrong passwords, each a different one, from one address: that address gets
// its share of the checks and 503 beyond it, and another address's first authentication waits
// for one check at most, not for the whole flood.
TEST(ExporterAbuse, AWrongPasswordFloodLeavesOtherAddressesTheirChecks) {
    // Cost 12: about a quarter of a second per check here.
    GuardedExporter guarded(12);
    const std::uint16_t port = guarded.exporter->Port();
    std::vector<FileDescriptor> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(ConnectFrom("127.0.0.2", port));
        const std::string request =
            "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            AuthorizationHeader("Basic", "prometheus:guess" + std::to_string(i)) + "\r\n";
        send(flood.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    // The flood is read once some of it is answered (503 past its share, at once).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::size_t answered = 0;
    while ((answered = std::count_if(flood.begin(), flood.end(),
                                     [](const FileDescriptor& fd) {
                                         pollfd events{fd.get(), POLLIN, 0};
                                         return poll(&events, 1, 0) > 0;
                                     })) < 30 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(answered, 30u);
    const HttpAnswer first =
        HttpGet(port, "/metrics", AuthorizationHeader("Basic", "prometheus:secret"));
    EXPECT_EQ(first.status, 200) << first.body;
}

// A pair refused is refused again at once for a while: ten tries of one wrong password cost one
// bcrypt check.
TEST(ExporterAbuse, ARefusedPairCostsNoSecondCheck) {
    GuardedExporter guarded(4);
    const std::uint16_t port = guarded.exporter->Port();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            HttpGet(port, "/metrics", AuthorizationHeader("Basic", "prometheus:wrong")).status,
            401);
    const HttpAnswer answer =
        HttpGet(port, "/metrics", AuthorizationHeader("Basic", "prometheus:secret"));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(SampleValue(answer.body, "quenlo_exporter_password_checks_total"), "2")
        << "one check for the wrong pair, one for the right one";
}
