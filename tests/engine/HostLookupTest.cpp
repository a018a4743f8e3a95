// The module pool's look-ups of host names, each run inside a private network namespace with
// its own hosts file and name server settings: no system name server is ever asked.
#include "LoopTurns.h"
#include "ModulePool.h"

#include "DescriptorLimit.h"
#include "FileDescriptor.h"
#include "PrivateNetwork.h"
#include "ScriptedModule.h"
#include "SimulatorProcess.h"
#include "SocketErrors.h"
#include "StubNameServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/socket.h>
#include <thread>

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

constexpr auto TestBound = 10s;

bool RunUntil(EventLoop& loop, const std::function<bool()>& done) {
    return quenlo::engine::testing::RunUntil(loop, done, TestBound, 10ms);
}

// Names go to the name server on the namespace's loopback, whose own time-out (10 s) is beyond
// every attempt's: an attempt that gives up on a name ends its look-up itself.
const std::map<std::string, std::string> NameServerFiles{
    {"hosts", "127.0.0.1 localhost\n"},
    {"nsswitch.conf", "hosts: files dns\n"},
    {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n"}};

in_addr Loopback() {
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::size_t OpenDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

} // namespace

// A name that is not found at start (a hosts file or a name server not ready at boot) is looked
// up again at each connection, so the module comes online once the name resolves.
TEST(HostLookup, ANameNotFoundAtStartComesOnlineOnceItResolves) {
    RUN_IN_PRIVATE_NETWORK(
        {{"hosts", "127.0.0.1 localhost\n"}, {"nsswitch.conf", "hosts: files\n"}});
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n");
    module.Start();
    EventLoop loop;
    // "Not found" is kept a short while, as any answer: asked again after it.
    HostResolver resolver(loop, {.failuresFor = 100ms});
    ModulePool pool(loop, resolver, {}, {20ms, 20ms});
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
        if (outcome && outcome->error.errorNumber == WSAHOST_NOT_FOUND)
            outcome.reset(); // still the kept answer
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
    RUN_IN_PRIVATE_NETWORK({{"hosts", "127.0.0.1 localhost\n"},
                            {"nsswitch.conf", "hosts: dns\n"},
                            {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 "
                                            "attempts:1\n"}});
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
    HostResolver resolver(loop);

    ModulePool pool(loop, resolver, {300ms, 300ms}, {});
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

// A site where 1,000 names have a name server that never answers for them, beside 20 live named
// modules: the live ones answer from the start, and after their simulator restarts they are back
// within their reconnect delay, each name asked again (the answers are kept only 200 ms here).
TEST(HostLookup, AThousandDeadNamesLeaveTheLiveOnesAnsweringAndBackSoonAfterARestart) {
    RUN_IN_PRIVATE_NETWORK(NameServerFiles);
    quenlo::common::RaiseDescriptorLimit();
    constexpr int Live = 20;
    constexpr int Dead = 1000;
    constexpr std::uint16_t FirstPort = 20000; // the namespace's loopback is the test's alone
    const auto liveName = [](int i) { return "live-" + std::to_string(i) + ".site"; };
    std::map<std::string, in_addr> answers;
    for (int i = 0; i < Live; ++i)
        answers[liveName(i)] = Loopback();
    const StubNameServer nameServer(answers);
    const std::vector<std::string> ports{"--port", std::to_string(FirstPort)};
    std::optional<SimulatorProcess> simulator(std::in_place, Live, ports);

    EventLoop loop;
    HostResolver resolver(loop, {.answersFor = 200ms});
    ModulePool pool(loop, resolver, {300ms, 1s}, {250ms, 1s});
    struct Watched {
        ModuleId id = 0;
        bool live = false;
        bool asking = false;
        Clock::time_point nextAsk{};
        std::optional<Clock::time_point> answeredAt;
        int lastError = 0;
    };
    std::vector<Watched> modules(Dead + Live);
    for (int i = 0; i < Dead; ++i)
        modules[i].id = pool.Add({"dead-" + std::to_string(i) + ".site", 2000});
    for (int i = 0; i < Live; ++i) {
        modules[Dead + i].id = pool.Add({liveName(i), static_cast<std::uint16_t>(FirstPort + i)});
        modules[Dead + i].live = true;
    }
    // Every module asked every 100 ms when it may be, as a sampler would.
    const auto askAll = [&] {
        const auto now = Clock::now();
        for (Watched& module : modules) {
            const ModuleState state = pool.State(module.id);
            if (module.asking || now < module.nextAsk ||
                (state != ModuleState::Closed && state != ModuleState::Ready))
                continue;
            module.asking = true;
            module.nextAsk = now + 100ms;
            pool.Request(module.id, "Temp=?", [&module](const Outcome& outcome) {
                module.asking = false;
                if (outcome.Succeeded())
                    module.answeredAt = Clock::now();
                else
                    module.lastError = outcome.error.errorNumber;
            });
        }
    };
    const auto liveAnsweredSince = [&](Clock::time_point since) {
        return std::all_of(modules.begin(), modules.end(), [&](const Watched& module) {
            return !module.live || (module.answeredAt && *module.answeredAt >= since);
        });
    };
    const auto deadFailedWith = [&](int number) {
        return std::count_if(modules.begin(), modules.end(), [&](const Watched& module) {
            return !module.live && module.lastError == number;
        });
    };
    const auto start = Clock::now();
    std::optional<Clock::duration> firstAnswers;
    ASSERT_TRUE(RunUntil(loop,
                         [&] {
                             askAll();
                             if (!firstAnswers && liveAnsweredSince(start))
                                 firstAnswers = Clock::now() - start;
                             return firstAnswers && deadFailedWith(WSATRY_AGAIN) == Dead;
                         }))
        << deadFailedWith(WSATRY_AGAIN) << " dead names failed as unanswered";

    simulator.reset();
    ASSERT_TRUE(RunUntil(loop, [&] {
        askAll();
        return std::all_of(modules.begin(), modules.end(), [](const Watched& module) {
            return !module.live || module.lastError != 0;
        });
    })) << "the live modules see their simulator go";
    simulator.emplace(Live, ports);
    const auto restarted = Clock::now();
    ASSERT_TRUE(RunUntil(loop, [&] {
        askAll();
        return liveAnsweredSince(restarted);
    }));
    const auto back = Clock::now() - restarted;
    std::cout << "live modules answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*firstAnswers).count()
              << " ms, and back "
              << std::chrono::duration_cast<std::chrono::milliseconds>(back).count()
              << " ms after the restart\n";

    EXPECT_EQ(deadFailedWith(WSATRY_AGAIN), Dead);
    for (int i = 0; i < Live; ++i)
        EXPECT_GE(nameServer.Queries(liveName(i)), 2u) << liveName(i) << " asked again";
    EXPECT_GE(nameServer.Queries("dead-0.site"), 1u);
}

// What the name server said is kept a short while and shared: a thousand look-ups of one name,
// at once or one after the other, ask it once, and so do those of a name it does not know; once
// the time is over it is asked again. The names kept are bounded.
TEST(HostLookup, AnswersAreSharedAndKeptAShortBoundedWhile) {
    RUN_IN_PRIVATE_NETWORK(NameServerFiles);
    std::map<std::string, in_addr> answers{{"hall.site", Loopback()}};
    for (int i = 0; i < 40; ++i)
        answers["name-" + std::to_string(i) + ".site"] = Loopback();
    const StubNameServer nameServer(answers, {"gone.site"});
    EventLoop loop;
    HostResolver resolver(loop, {.answersFor = 300ms, .failuresFor = 300ms, .mostNames = 16});

    int found = 0;
    int notFound = 0;
    const auto askBoth = [&](int times) {
        for (int i = 0; i < times; ++i) {
            resolver.Resolve("hall.site", [&](const LookupResult& result) {
                found += std::holds_alternative<in_addr>(result) &&
                         std::get<in_addr>(result).s_addr == htonl(INADDR_LOOPBACK);
            });
            resolver.Resolve("GONE.site", [&](const LookupResult& result) {
                const auto* failure = std::get_if<LinkFailure>(&result);
                notFound += failure != nullptr && failure->errorNumber == WSAHOST_NOT_FOUND &&
                            failure->text == LookupErrorMessage(WSAHOST_NOT_FOUND);
            });
        }
    };
    askBoth(1000);
    ASSERT_TRUE(RunUntil(loop, [&] { return found == 1000 && notFound == 1000; }));
    askBoth(1000);
    ASSERT_TRUE(RunUntil(loop, [&] { return found == 2000 && notFound == 2000; }));
    EXPECT_EQ(nameServer.Queries("hall.site"), 1u);
    EXPECT_EQ(nameServer.Queries("gone.site"), 1u);

    const auto expired = Clock::now() + 300ms;
    RunUntil(loop, [&] { return Clock::now() > expired; });
    askBoth(1);
    ASSERT_TRUE(RunUntil(loop, [&] { return found == 2001 && notFound == 2001; }));
    EXPECT_EQ(nameServer.Queries("hall.site"), 2u);
    EXPECT_EQ(nameServer.Queries("gone.site"), 2u);

    int answered = 0;
    for (int i = 0; i < 40; ++i)
        resolver.Resolve("name-" + std::to_string(i) + ".site",
                         [&](const LookupResult&) { ++answered; });
    ASSERT_TRUE(RunUntil(loop, [&] { return answered == 40; }));
    EXPECT_LE(resolver.CachedNames(), 16u);
}

// A look-up is part of its attempt: it ends (its socket with it) when the attempt times out or
// its module is removed, and goes on while another module of the same name still waits for it.
TEST(HostLookup, ALookUpEndsWithTheLastAttemptThatWaitsForIt) {
    RUN_IN_PRIVATE_NETWORK(NameServerFiles);
    const StubNameServer nameServer({});
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver, {300ms, 300ms}, {});
    const std::size_t descriptors = OpenDescriptors();

    const ModuleId timedOut = pool.Add({"boiler.site", 2000});
    std::optional<Outcome> failed;
    pool.Request(timedOut, "Temp=?", [&](const Outcome& outcome) { failed = outcome; });
    ASSERT_TRUE(RunUntil(loop, [&] { return failed.has_value(); }));
    EXPECT_EQ(failed->error.errorNumber, WSATRY_AGAIN);
    EXPECT_EQ(resolver.LookupsUnderWay(), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    const ModuleId removed = pool.Add({"pump.site", 2000});
    const ModuleId staying = pool.Add({"pump.site", 2001});
    std::optional<Outcome> gone;
    std::optional<Outcome> stayed;
    pool.Request(removed, "Temp=?", [&](const Outcome& outcome) { gone = outcome; });
    pool.Request(staying, "Temp=?", [&](const Outcome& outcome) { stayed = outcome; });
    ASSERT_TRUE(RunUntil(loop, [&] { return nameServer.Queries("pump.site") > 0; }));
    pool.Remove(removed);
    EXPECT_EQ(resolver.LookupsUnderWay(), 1u);
    ASSERT_TRUE(RunUntil(loop, [&] { return gone && stayed; }));
    EXPECT_EQ(gone->failure, FailureKind::Removed);
    EXPECT_EQ(stayed->error.errorNumber, WSATRY_AGAIN);
    EXPECT_EQ(nameServer.Queries("pump.site"), 1u);

    const ModuleId last = pool.Add({"tank.site", 2000});
    pool.Request(last, "Temp=?", [](const Outcome&) {});
    ASSERT_TRUE(RunUntil(loop, [&] { return nameServer.Queries("tank.site") > 0; }));
    pool.Remove(last);
    EXPECT_EQ(resolver.LookupsUnderWay(), 0u);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// The resolvers of a process's loops share one cache: what one loop's resolver found, another's
// finds on its own thread without asking the name server again.
TEST(HostLookup, AnotherLoopsResolverFindsWhatOneFound) {
    RUN_IN_PRIVATE_NETWORK(NameServerFiles);
    const StubNameServer nameServer({{"hall.site", Loopback()}}, {});
    const auto cache = std::make_shared<LookupCache>(16);
    EventLoop first;
    HostResolver firstResolver(first, {}, cache);
    bool foundFirst = false;
    firstResolver.Resolve("hall.site", [&](const LookupResult& result) {
        foundFirst = std::holds_alternative<in_addr>(result);
    });
    ASSERT_TRUE(RunUntil(first, [&] { return foundFirst; }));

    bool foundSecond = false;
    std::thread([&] {
        EventLoop second;
        HostResolver secondResolver(second, {}, cache);
        secondResolver.Resolve("HALL.site", [&](const LookupResult& result) {
            foundSecond = std::holds_alternative<in_addr>(result) &&
                          std::get<in_addr>(result).s_addr == htonl(INADDR_LOOPBACK);
        });
        RunUntil(second, [&] { return foundSecond; });
    }).join();
    EXPECT_TRUE(foundSecond);
    EXPECT_EQ(nameServer.Queries("hall.site"), 1u);
}
