// The module pool's look-ups of host names, each run inside a private network namespace with
// its own hosts file and name server settings: no system name server is ever asked.
#include "LoopTurns.h"
#include "ModulePool.h"

#include "FileDescriptor.h"
#include "PrivateNetwork.h"
#include "ScriptedModule.h"
#include "SocketErrors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sys/socket.h>

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

constexpr auto TestBound = 10s;

bool RunUntil(EventLoop& loop, const std::function<bool()>& done) {
    return quenlo::engine::testing::RunUntil(loop, done, TestBound, 10ms);
}

const char* const Unavailable = "no private network namespace here (unshare -rmn)";

} // namespace

// A name that is not found at start (a hosts file or a name server not ready at boot) is looked
// up again at each connection, so the module comes online once the name resolves.
TEST(HostLookup, ANameNotFoundAtStartComesOnlineOnceItResolves) {
    switch (EnterPrivateNetwork(
        {{"hosts", "127.0.0.1 localhost\n"}, {"nsswitch.conf", "hosts: files\n"}})) {
    case PrivateNetwork::Unavailable:
        GTEST_SKIP() << Unavailable;
    case PrivateNetwork::RanInside:
        return;
    case PrivateNetwork::Inside:
        break;
    }
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n");
    module.Start();
    EventLoop loop;
    ModulePool pool(loop, {}, {20ms, 20ms});
    const ModuleId id = pool.Add({"boiler", module.Port()});

    std::optional<Outcome> outcome;
    pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
    ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->sent);
    EXPECT_EQ(outcome->error.errorNumber, WSAHOST_NOT_FOUND);
    EXPECT_EQ(outcome->error.text, LookupErrorMessage(WSAHOST_NOT_FOUND));
    EXPECT_EQ(outcome->error.text, "Erreur de socket # 11001\r\nH\xF4te non trouv\xE9.");

    std::ofstream(PrivateEtcFile("hosts"), std::ios::app) << "127.0.0.1 boiler\n";
    outcome.reset();
    ASSERT_TRUE(RunUntil(loop, [&] {
        if (!outcome && pool.State(id) == ModuleState::Closed)
            pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
        return outcome.has_value();
    }));
    ASSERT_TRUE(outcome->Succeeded()) << outcome->error.text;
    EXPECT_EQ(*outcome->reply, "21.5");
    EXPECT_TRUE(module.Done());
}

// A name server that never answers: the look-up is bounded by the read time-out and fails with
// the text of its number, while the loop's timers and the other modules go on meanwhile.
TEST(HostLookup, ASilentNameServerHoldsNeitherTheLoopNorTheOtherModules) {
    switch (EnterPrivateNetwork({{"hosts", "127.0.0.1 localhost\n"},
                                 {"nsswitch.conf", "hosts: dns\n"},
                                 {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 "
                                                 "attempts:1\n"}})) {
    case PrivateNetwork::Unavailable:
        GTEST_SKIP() << Unavailable;
    case PrivateNetwork::RanInside:
        return;
    case PrivateNetwork::Inside:
        break;
    }
    // Takes the queries and never answers them.
    const FileDescriptor silent(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in nameServer{};
    nameServer.sin_family = AF_INET;
    nameServer.sin_port = htons(53);
    nameServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent.get(), reinterpret_cast<const sockaddr*>(&nameServer), sizeof nameServer),
              0);
    ScriptedModule other;
    other.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n");
    other.Start();

    EventLoop loop;

    ModulePool pool(loop, {300ms, 300ms}, {});
    const ModuleId named = pool.Add({"boiler.site", 2000});
    const ModuleId addressed = pool.Add({"127.0.0.1", other.Port()});
    const auto start = Clock::now();
    std::optional<Outcome> lookedUp;
    std::optional<Outcome> answered;
    std::optional<Clock::time_point> timerRan;
    pool.Request(named, "Temp=?", [&](const Outcome& done) { lookedUp = done; });
    loop.At(start + 50ms, [&] {
        timerRan = Clock::now();
        pool.Request(addressed, "Temp=?", [&](const Outcome& done) { answered = done; });
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return lookedUp && answered; }));
    EXPECT_LT(*timerRan, lookedUp->endedAt) << "the loop's timer waited for the look-up";
    ASSERT_TRUE(answered->Succeeded()) << answered->error.text;
    EXPECT_LT(answered->endedAt, lookedUp->endedAt);
    EXPECT_EQ(lookedUp->error.errorNumber, WSATRY_AGAIN);
    EXPECT_EQ(lookedUp->error.text, "Erreur de socket # 11002\r\nLe serveur de noms n'a pas "
                                    "r\xE9pondu ; nouvel essai plus tard.");
    EXPECT_GE(lookedUp->endedAt - start, 300ms);
    EXPECT_LT(lookedUp->endedAt - start, 5s) << "the name server's own time-out, not the pool's";
}
