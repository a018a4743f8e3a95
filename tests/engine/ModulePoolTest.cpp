/*
 * Exercises ModulePool from outside: each test scripts a module on a loopback port, or uses a port
 * that refuses, queues requests on the pool and then turns the event loop until the expected
 * outcome has arrived. Queuing alone runs no handler, so results exist only after the loop has
 * turned. Handlers capture the test's local variables by reference and store what they are told
 * there, and the waits poll those variables. Failures arrive by two routes: to the handler of the
 * request they end, or to the idle-failure handler when no request is being served. Two
 * parameterised suites run one body over tables of failures and of bytes sent unasked.
 */
#include "ModulePool.h"
#include "LoopTurns.h"

#include "ProcessFigures.h"
#include "RefusingPort.h"
#include "SanitizerBuild.h"
#include "ScriptedModule.h"
#include "TcpErrorTexts.h"

#include <gtest/gtest.h>

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

// Limits each wait, not a whole test. A condition that stays false therefore becomes a failed
// assertion after five seconds instead of a hang.
constexpr auto TestBound = 5s;

// The pool's loop, run until a condition holds or TestBound passes.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done, Clock::duration step = 50ms) {
    // The full qualification is needed: an unqualified call would find the wrapper itself, which
    // takes three parameters, and the loop's own namespace is not the one that holds the helper.
    // The step caps how long one turn may wait before the condition is checked again.
    return quenlo::engine::testing::RunUntil(loop, done, TestBound, step);
}

quenlo::engine::ModuleAddress Loopback(std::uint16_t port) {
    return {"127.0.0.1", port};
}

} // namespace

TEST(ModulePool, QueuedRequestsAlternateWithTheirRepliesOnOneConnection) {
    ScriptedModule module;
    // The s suffix keeps the NUL inside each literal, so "Temp=?\0"s is seven bytes. The requests
    // below are given without it: the pool adds the terminator when it writes, and strips the line
    // end, "\r\n" or a bare "\n", from what it reads.
    module.Greet("Bonjour\r\n")
        .Expect("Temp=?\0"s)
        .StaySilent(50ms) // a second request sent before this reply would show here
        .Send("21.5\r\n")
        .Expect("OUT4=1\0"s)
        .Send("OUT4=1\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=1\n");
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::vector<Outcome> outcomes;
    // All three are queued before the loop turns once, so the pool has the chance to send them
    // together. The script would notice, as it expects each one only after the reply before it.
    for (const char* request : {"Temp=?", "OUT4=1", "OUT4=?"})
        pool.Request(id, request, [&](const Outcome& outcome) { outcomes.push_back(outcome); });
    ASSERT_TRUE(RunUntil(loop, [&] { return outcomes.size() == 3; }));
    EXPECT_TRUE(module.Done());
    // Three requests of six characters and a NUL each: 21 bytes in order, with nothing between
    // them.
    EXPECT_EQ(module.Received(), "Temp=?\0OUT4=1\0OUT4=?\0"s);
    ASSERT_TRUE(outcomes[0].Succeeded());
    EXPECT_EQ(*outcomes[0].reply, "21.5");
    // Only the request that caused the connection to be opened carries its duration. The second
    // one reuses the open connection and has none.
    EXPECT_TRUE(outcomes[0].connectDuration.has_value());
    EXPECT_FALSE(outcomes[1].connectDuration.has_value());
    EXPECT_EQ(*outcomes[2].reply, "OUT4=1");
    EXPECT_EQ(module.ConnectionCount(), 1u);
}

TEST(ModulePool, AFailureDelaysTheNextAttemptFromTheFailedRequestsIssueTime) {
    RefusingPort refusing;
    EventLoop loop;
    HostResolver resolver(loop);
    // The last argument holds the back-off delays: the first failure costs 2s and the next one 4s,
    // which is still below the 30s.
    ModulePool pool(loop, resolver, {}, {2s, 30s});
    const ModuleId id = pool.Add(Loopback(refusing.Port()));
    // Taken before the request and passed in as its issue time, so the retry time can be compared
    // exactly, however long the refusal takes to come back.
    const auto issued = Clock::now();
    std::optional<Outcome> first;
    RequestOptions atIssue;
    atIssue.issuedAt = issued;
    pool.Request(
        id, "Temp=?", [&](const Outcome& outcome) { first = outcome; }, atIssue);
    ASSERT_TRUE(RunUntil(loop, [&] { return first.has_value(); }));
    EXPECT_EQ(first->failure, FailureKind::Exchange);
    // Socket errors are reported under their Winsock numbers: 10061 is a refused connection, which
    // Linux itself numbers 111.
    EXPECT_EQ(first->error.errorNumber, 10061);
    EXPECT_FALSE(first->sent);
    EXPECT_EQ(pool.State(id), ModuleState::BackingOff);
    EXPECT_EQ(pool.RetryAt(id), issued + 2s);

    // No issue time or override is given here, so the back-off applies and the request is refused
    // without an attempt. This relies on less than the 2s delay having passed since the first
    // issue time.
    std::optional<Outcome> refused;
    pool.Request(id, "Temp=?", [&](const Outcome& outcome) { refused = outcome; });
    EXPECT_FALSE(refused) << "handlers never run inside the call that queued them";
    ASSERT_TRUE(RunUntil(loop, [&] { return refused.has_value(); }));
    EXPECT_EQ(refused->failure, FailureKind::BackingOff);

    // A second failure doubles the delay; an operator's command still gets its attempt.
    std::optional<Outcome> urgent;
    RequestOptions options;
    options.ignoreBackoff = true;
    // Dated one second after the first request whatever the clock says, so the expected retry time
    // can be worked out from the issue time alone.
    options.issuedAt = issued + 1s;
    pool.Request(
        id, "OUT4=1", [&](const Outcome& outcome) { urgent = outcome; }, options);
    ASSERT_TRUE(RunUntil(loop, [&] { return urgent.has_value(); }));
    EXPECT_EQ(urgent->error.errorNumber, 10061);
    // The delay has doubled from 2s to 4s and runs from this request's issue time, which gives
    // issued + 5s. The refused request in between did not count as a failure; had it done so, the
    // delay would have doubled once more, to 8s.
    EXPECT_EQ(pool.RetryAt(id), issued + 1s + 4s);
}

TEST(ModulePool, TimeOutsAndDeadlinesEndARequestWithTheClientsTexts) {
    ScriptedModule silent;
    silent.Greet("Bonjour\n").StaySilent(2s);
    silent.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    // The second figure is the read time-out. At 200ms it ends the request well inside the
    // module's two seconds of silence, so the failure comes from the client and not from the
    // module.
    ModulePool pool(loop, resolver, {300ms, 200ms}, {});
    const ModuleId id = pool.Add(Loopback(silent.Port()));
    std::optional<Outcome> outcome;
    const auto start = Clock::now();
    pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
    ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error.text, TcpErrorText::ReadTimeout);
    EXPECT_TRUE(outcome->sent);
    EXPECT_LT(Clock::now() - start, 1s);

    // A deadline shorter than the read time-out wins.
    ModulePool patient(loop, resolver, {300ms, 5000ms}, {});
    const ModuleId again = patient.Add(Loopback(silent.Port()));
    // Without this the next wait would end at once on the first pool's outcome.
    outcome.reset();
    RequestOptions options;
    options.deadline = Clock::now() + 100ms;
    patient.Request(
        again, "Temp=?", [&](const Outcome& done) { outcome = done; }, options);
    ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
    // A passed deadline is told with the same text as a read time-out, so the text does not show
    // which of the two limits ended the request; the elapsed time does.
    EXPECT_EQ(outcome->error.text, TcpErrorText::ReadTimeout);
    // Still measured from the first request, so the two seconds cover both halves. Had the 5000ms
    // read time-out decided the second one, this would fail.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ModulePool, AModuleStreamingUnaskedIsCutOffAtOneLinesWorth) {
    ScriptedModule streaming;
    // After the reply come 1,048,576 bytes without a line end. The request is already answered by
    // then, so the failure belongs to no request and goes to the idle-failure handler.
    streaming.Greet("Bonjour\n").Expect("Temp=?\0"s).Send("21.5\n").Send(std::string(1 << 20, 'x'));
    streaming.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add(Loopback(streaming.Port()));
    std::optional<LinkFailure> idleError;
    pool.OnIdleFailure([&](ModuleId failed, const LinkFailure& error) {
        EXPECT_EQ(failed, id);
        idleError = error;
    });
    std::optional<Outcome> outcome;
    pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
    ASSERT_TRUE(RunUntil(loop, [&] { return idleError.has_value(); }));
    EXPECT_EQ(*outcome->reply, "21.5");
    EXPECT_EQ(idleError->text, TcpErrorText::MaxLineLength);
    // Zero because the client's own limit ended the connection and no socket call failed.
    EXPECT_EQ(idleError->errorNumber, 0);
    EXPECT_EQ(pool.OpenConnections(), 0u);
}

// A module that goes away while nothing is asked of it: the failure handed over carries its
// socket error number as well as its text, as an exchange's failure does.
TEST(ModulePool, AnIdleFailureCarriesItsNumberAndText) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").Reset();
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::optional<LinkFailure> idleError;
    pool.OnIdleFailure([&](ModuleId, const LinkFailure& error) { idleError = error; });
    std::optional<Outcome> outcome;
    pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
    ASSERT_TRUE(RunUntil(loop, [&] { return idleError.has_value(); }));
    ASSERT_TRUE(outcome && outcome->Succeeded());
    // 10054 is Winsock's number for a connection reset by the peer. Only the number is looked for
    // in the text here; the full wording is compared in the ExchangeFailures cases.
    EXPECT_EQ(idleError->errorNumber, 10054);
    EXPECT_NE(idleError->text.find("10054"), std::string::npos) << idleError->text;
}

TEST(ModulePool, RemovingAModuleFromItsOwnHandlerFailsWhatWaitsAndFreesTheSlot) {
    ScriptedModule module;
    module.Greet("Bonjour\n").Expect("Temp=?\0"s).Send("21.5\n");
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::vector<FailureKind> kinds;
    // The module is removed while the pool is still delivering this outcome, with a second request
    // waiting behind it. That request must be told Removed, not dropped silently or sent.
    pool.Request(id, "Temp=?", [&](const Outcome& outcome) {
        kinds.push_back(outcome.failure);
        pool.Remove(id);
    });
    pool.Request(id, "OUT4=?", [&](const Outcome& outcome) { kinds.push_back(outcome.failure); });
    ASSERT_TRUE(RunUntil(loop, [&] { return kinds.size() == 2; }));
    EXPECT_EQ(kinds, (std::vector{FailureKind::None, FailureKind::Removed}));
    EXPECT_EQ(pool.OpenConnections(), 0u);
    // The freed slot is handed out again under the same id. An id kept after Remove can therefore
    // come to name another module.
    EXPECT_EQ(pool.Add(Loopback(module.Port())), id);
}

// The loop outlives the pool: what the pool left on it (a connection's descriptor and deadline,
// a refusal owed) goes with the pool, and the loop turns on without it.
TEST(ModulePool, APoolGoneLeavesNothingOnItsLoop) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").StaySilent(1s);
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    // Declared outside the inner block because the handlers refer to it and it is read after the
    // pool has gone.
    bool told = false;
    {
        ModulePool pool(loop, resolver, {300ms, 100ms}, {});
        const ModuleId connected = pool.Add(Loopback(module.Port()));
        pool.Request(connected, "Temp=?", [&](const Outcome&) { told = true; });
        // Waits until the request is in progress, so that the pool is destroyed with a watched
        // descriptor and a running deadline and not just a queued request.
        ASSERT_TRUE(
            RunUntil(loop, [&] { return pool.State(connected) == ModuleState::Exchanging; }));
        const ModuleId removed = pool.Add(Loopback(module.Port()));
        pool.Remove(removed);
        // A request to a removed module is owed a refusal on a later turn. The block ends before
        // the loop turns again, so the pool is destroyed with that refusal pending.
        pool.Request(removed, "Temp=?", [&](const Outcome&) { told = true; });
    }
    bool turned = false;
    // 200ms is beyond the destroyed pool's 100ms read time-out, so a deadline left on the loop
    // would have come due by the time this runs.
    loop.At(Clock::now() + 200ms, [&] { turned = true; }); // past the read time-out
    ASSERT_TRUE(RunUntil(loop, [&] { return turned; }));
    EXPECT_FALSE(told);
}

// A greeting followed by unasked bytes is told before the connection ends; a connection its
// handler opens meanwhile takes the closed descriptor's number, and stays watched.
TEST(ModulePool, AConnectionOpenedByAGreetingsHandlerOutlivesTheFailureThatFollows) {
    ScriptedModule chatty;
    chatty.Greet("Bonjour\r\nEncore\r\n");
    chatty.Start();
    ScriptedModule other;
    other.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n");
    other.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    // Both delays exceed TestBound, so a module that fails stays in back-off for the rest of the
    // wait.
    ModulePool pool(loop, resolver, {}, {10s, 10s});
    const ModuleId first = pool.Add(Loopback(chatty.Port()));
    const ModuleId second = pool.Add(Loopback(other.Port()));
    std::optional<Outcome> outcome;
    pool.OnGreeting([&](ModuleId id, const std::string&) {
        // The greeting handler serves the whole pool. Without this check the second module's own
        // greeting would queue a further request to it, for which its script has no step.
        if (id == first)
            pool.Request(second, "Temp=?", [&](const Outcome& done) { outcome = done; });
    });
    // Opens a connection with no request behind it, so the greeting handler is what sets the rest
    // in motion.
    pool.Connect(first);
    ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->Succeeded()) << outcome->error.text;
    EXPECT_EQ(*outcome->reply, "21.5");
}

namespace {

// One way of sending more than was asked for. The extra bytes follow either the greeting or the
// first reply, and that decides who is told of the failure: the waiting request or the
// idle-failure handler.
struct UnaskedCase {
    const char* name;
    std::string greeting;
    std::string answer; // to the first Temp=?, in one send
    const char* failure;
};

// The leading :: is needed. The using directive for quenlo::engine also makes that namespace's own
// testing visible, so a bare testing would be ambiguous.
class UnaskedBytes : public ::testing::TestWithParam<UnaskedCase> {};

} // namespace

// Bytes after the awaited line in the same receive are never the next request's reply: the
// connection ends with the failure's text, and the next request gets a fresh one.
TEST_P(UnaskedBytes, EndTheConnectionAndNeverBecomeTheNextReply) {
    const UnaskedCase& unasked = GetParam();
    ScriptedModule module;
    module.Greet(unasked.greeting);
    const bool afterReply = unasked.answer != "";
    if (afterReply)
        module.Expect("Temp=?\0"s).Send(unasked.answer);
    // Scripts the connection that follows the one the client drops. Its reply, 21.0, differs from
    // everything sent on the first, so a leftover 20.5 taken for the second reply would show.
    module.NextConnection().Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.0\r\n");
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver, {}, {10ms, 10ms});
    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::optional<std::string> idleError;
    pool.OnIdleFailure([&](ModuleId, const LinkFailure& error) { idleError = error.text; });
    std::optional<Outcome> first;
    pool.Request(id, "Temp=?", [&](const Outcome& outcome) { first = outcome; });
    // With a reply, two events are awaited: the first outcome, then the idle failure caused by the
    // extra bytes. After a bad greeting the request itself fails, so its outcome is all there is
    // to wait for.
    ASSERT_TRUE(RunUntil(loop, [&] { return first && (idleError || !afterReply); }));
    if (afterReply) {
        ASSERT_TRUE(first->Succeeded()) << first->error.text;
        EXPECT_EQ(*first->reply, "20.0");
        EXPECT_EQ(*idleError, unasked.failure);
    } else {
        // The greeting is checked before the request is written, so the request fails unsent.
        EXPECT_FALSE(first->sent);
        EXPECT_EQ(first->error.text, unasked.failure);
    }
    EXPECT_EQ(pool.OpenConnections(), 0u);

    std::optional<Outcome> second;
    // The dropped connection counts as a failure and starts the 10ms back-off. A request made
    // before it ends would be refused instead of opening the second connection.
    ASSERT_TRUE(RunUntil(loop, [&] { return pool.State(id) != ModuleState::BackingOff; }));
    pool.Request(id, "Temp=?", [&](const Outcome& outcome) { second = outcome; });
    ASSERT_TRUE(RunUntil(loop, [&] { return second.has_value(); }));
    ASSERT_TRUE(second->Succeeded()) << second->error.text;
    EXPECT_EQ(*second->reply, "21.0");
    EXPECT_TRUE(module.Done());
}

// Two limits show in these cases. An extra line of 8192 characters with its line end is still
// reported as unasked bytes, while 20000 characters without one hit the line limit. An unfinished
// "20" is enough to end the connection, so the pool does not wait for the rest of the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnaskedBytes,
    ::testing::Values(
        UnaskedCase{"SecondLine", "Bonjour\r\n", "20.0\r\n20.5\r\n", TcpErrorText::UnaskedBytes},
        UnaskedCase{"PartOfALine", "Bonjour\r\n", "20.0\r\n20", TcpErrorText::UnaskedBytes},
        UnaskedCase{"EightKilobyteLine", "Bonjour\r\n",
                    "20.0\r\n" + std::string(8192, 'x') + "\r\n", TcpErrorText::UnaskedBytes},
        UnaskedCase{"PastOneLinesLimit", "Bonjour\r\n", "20.0\r\n" + std::string(20000, 'x'),
                    TcpErrorText::MaxLineLength},
        UnaskedCase{"SecondGreetingLine", "Bonjour\r\nEncore\r\n", "", TcpErrorText::UnaskedBytes}),
    [](const auto& test) { return std::string(test.param.name); });

namespace {

// Where an exchange fails, and what its outcome must then carry.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedModule&)> script; // none: a port that refuses the connection
    const char* host;                            // nullptr: the module's loopback address
    // Whether the request had been written before the failure: true only for the cases that fail
    // while awaiting the reply.
    bool sent;
    // A Winsock number, or 0 where no socket call failed: an orderly close by the module, or the
    // client's own line limit.
    int errorNumber;
    std::string text;
};

class ExchangeFailures : public ::testing::TestWithParam<FailureCase> {};

} // namespace

// A failure before the connection, while connecting, awaiting the greeting or awaiting the reply
// reaches the request's handler with its own socket error number and the client's own text.
TEST_P(ExchangeFailures, CarryTheirNumberAndText) {
    const FailureCase& failure = GetParam();
    ScriptedModule module;
    RefusingPort refusing;
    // The refusing port is the default and gives way to the scripted module's port when the case
    // has a script. For the name that cannot be found the port does not matter, since the lookup
    // fails first.
    std::uint16_t port = refusing.Port();
    if (failure.script) {
        failure.script(module);
        module.Start();
        port = module.Port();
    }
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add({failure.host != nullptr ? failure.host : "127.0.0.1", port});
    std::optional<Outcome> outcome;
    pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
    EXPECT_FALSE(outcome) << "handlers never run inside the call that queued them";
    ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->failure, FailureKind::Exchange);
    EXPECT_EQ(outcome->sent, failure.sent);
    EXPECT_EQ(outcome->error.errorNumber, failure.errorNumber);
    EXPECT_EQ(outcome->error.text, failure.text);
    EXPECT_EQ(pool.OpenConnections(), 0u);
    // Each failure in the table, even one before any connection was made, closes what was open and
    // starts the back-off.
    EXPECT_EQ(pool.State(id), ModuleState::BackingOff);
}

// The accented letters are single bytes, not UTF-8. Literals are split after \xE9 where an e
// follows, because a hex escape takes every hex digit after it and would swallow that letter.
// Names under .invalid are reserved and never resolve, which gives 11001, Winsock's host not
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFailures,
    ::testing::Values(
        FailureCase{"NeverFoundName",
                    {},
                    "module.invalid",
                    false,
                    11001,
                    "Erreur de socket # 11001\r\nH\xF4te non trouv\xE9."},
        FailureCase{"ConnectionRefused",
                    {},
                    nullptr,
                    false,
                    10061,
                    "Erreur de socket # 10061\r\nConnexion refus\xE9"
                    "e."},
        FailureCase{"ClosedBeforeTheGreeting", [](ScriptedModule& m) { m.Close(); }, nullptr, false,
                    0, TcpErrorText::ClosedGracefully},
        FailureCase{"ClosedBeforeTheReply",
                    [](ScriptedModule& m) { m.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Close(); },
                    nullptr, true, 0, TcpErrorText::ClosedGracefully},
        FailureCase{"ResetBeforeTheReply",
                    [](ScriptedModule& m) { m.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Reset(); },
                    nullptr, true, 10054,
                    "Erreur de socket # 10054\r\nConnexion r\xE9initialis\xE9"
                    "e par l'homologue (peer)."},
        FailureCase{"ReplyPastOneLinesLimit",
                    [](ScriptedModule& m) {
                        m.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send(std::string(20000, 'x'));
                    },
                    nullptr, true, 0, TcpErrorText::MaxLineLength}),
    [](const auto& test) { return std::string(test.param.name); });

// Every step runs from the loop: a call that queues a request (or a connection) returns before
// any handler runs, whether the step would fail at once, expire at once, or is asked from a
// handler.
TEST(ModulePool, NoHandlerRunsInsideTheCallThatQueuedItsRequest) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").StaySilent(1s);
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId never = pool.Add({"module.invalid", 2000});
    std::optional<std::string> idleError;
    pool.OnIdleFailure([&](ModuleId, const LinkFailure& error) { idleError = error.text; });
    // No request is queued, so the failed lookup is told to the idle-failure handler. The state
    // changes to Connecting within the call, but the failure waits for the loop.
    pool.Connect(never);
    EXPECT_FALSE(idleError);
    EXPECT_EQ(pool.State(never), ModuleState::Connecting);
    ASSERT_TRUE(RunUntil(loop, [&] { return idleError.has_value(); }));
    EXPECT_EQ(pool.State(never), ModuleState::BackingOff);

    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::optional<Outcome> first;
    std::optional<Outcome> late;
    std::optional<Outcome> fromHandler;
    pool.Request(id, "Temp=?", [&](const Outcome& outcome) {
        first = outcome;
        // Its deadline has passed: it fails unsent, after this handler, and the connection stays.
        RequestOptions past;
        // Already expired when queued, yet still told on a later turn. It fails unsent with the
        // read time-out's text, and since nothing was written the connection has no reply
        // outstanding and stays usable.
        past.deadline = Clock::now() - 1ms;
        pool.Request(
            id, "OUT4=?", [&](const Outcome& expired) { late = expired; }, past);
        EXPECT_FALSE(late);
        // This module is still backing off from the failed lookup above, so its refusal is known
        // at once; even so, the handler must not be entered from within the one now running.
        pool.Request(never, "Temp=?", [&](const Outcome& refused) { fromHandler = refused; });
        EXPECT_FALSE(fromHandler);
    });
    EXPECT_EQ(pool.State(id), ModuleState::Connecting);
    EXPECT_FALSE(first);
    ASSERT_TRUE(RunUntil(loop, [&] { return late && fromHandler; }));
    ASSERT_TRUE(first->Succeeded()) << first->error.text;
    EXPECT_FALSE(late->sent);
    EXPECT_EQ(late->error.text, TcpErrorText::ReadTimeout);
    EXPECT_EQ(fromHandler->failure, FailureKind::BackingOff);
    EXPECT_EQ(pool.State(id), ModuleState::Ready);
    EXPECT_EQ(pool.OpenConnections(), 1u);
}

// A handler may add modules, and the pool's slots may move as it grows: the step that called the
// handler goes on with the module it was working for.
TEST(ModulePool, AHandlerThatAddsModulesLeavesTheStepItRanFromSound) {
    ScriptedModule module;
    module.Greet("Bonjour\r\n")
        .Expect("Temp=?\0"s)
        .Send("21.5\r\n")
        .Expect("Temp=?\0"s)
        .Send("21.6\r\n");
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    const ModuleId id = pool.Add(Loopback(module.Port()));
    // Growth is forced in the middle of two kinds of step: 100 modules from the greeting, then
    // 1000 from each outcome, which makes 2101 with the first. A reference to a slot held across a
    // handler call could dangle after such growth, so the slot has to be looked up again by id.
    pool.OnGreeting([&](ModuleId, const std::string&) {
        for (int i = 0; i < 100; ++i)
            pool.Add({"127.0.0.1", 2000});
    });
    std::vector<std::string> replies;
    auto keep = [&](const Outcome& outcome) {
        // A failure adds no reply, so the wait below would run out and the test fail there instead
        // of comparing a short list.
        if (outcome.Succeeded())
            replies.push_back(*outcome.reply);
        for (int i = 0; i < 1000; ++i)
            pool.Add({"127.0.0.1", 2000});
    };
    pool.Request(id, "Temp=?", keep);
    pool.Request(id, "Temp=?", keep);
    ASSERT_TRUE(RunUntil(loop, [&] { return replies.size() == 2; }));
    EXPECT_EQ(replies, (std::vector<std::string>{"21.5", "21.6"}));
    EXPECT_TRUE(module.Done());
}

// A module that follows every reply with an 8 KB line: each reply is its own request's and
// nothing of the extra lines is kept.
TEST(ModulePool, ExtraLinesAfterEveryReplyLeaveNoLagAndNoMemory) {
    constexpr int Exchanges = 400;
    constexpr int Settled = 20; // memory is compared from here, once the pool's own is in place
    ScriptedModule module;
    for (int i = 0; i < Exchanges; ++i) {
        // The script starts out on its first connection, so only the later ones need a new one:
        // 399 calls for 400 exchanges.
        if (i > 0)
            module.NextConnection();
        module.Greet("Bonjour\r\n")
            .Expect("Temp=?\0"s)
            .Send(std::to_string(i) + ".0\r\n" + std::string(8192, 'x') + "\r\n");
    }
    module.Start();
    EventLoop loop;
    HostResolver resolver(loop);
    // The extra line ends every connection and each end starts a back-off, so the delay is kept at
    // 1ms for 400 rounds.
    ModulePool pool(loop, resolver, {}, {1ms, 1ms});
    const ModuleId id = pool.Add(Loopback(module.Port()));
    std::uint64_t settledKiB = 0;
    for (int i = 0; i < Exchanges; ++i) {
        // Read after twenty exchanges. The module's whole script, including its 8 KB lines, was
        // built before the loop and so is in both readings.
        if (i == Settled)
            settledKiB = MemoryKiB("self", "VmRSS");
        // Checks every millisecond. With the default step a turn could wait up to 50ms for a 1ms
        // back-off, which might add some 20 seconds over 400 rounds.
        ASSERT_TRUE(RunUntil(
            loop, [&] { return pool.State(id) != ModuleState::BackingOff; }, 1ms));
        std::optional<Outcome> outcome;
        pool.Request(id, "Temp=?", [&](const Outcome& done) { outcome = done; });
        ASSERT_TRUE(RunUntil(loop, [&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->Succeeded()) << i << ": " << outcome->error.text;
        // Each reply carries its round number, so a client lagging one line behind would show the
        // wrong one at once.
        ASSERT_EQ(*outcome->reply, std::to_string(i) + ".0");
    }
    EXPECT_TRUE(module.Done());
    const std::uint64_t endKiB = MemoryKiB("self", "VmRSS");
    if (!UnderSanitizer) { // its runtime keeps freed memory resident
        // The comparison comes first because the figures are unsigned: if memory shrank, the
        // difference would wrap to a huge number. Keeping the extra lines of the remaining 380
        // exchanges would cost about 3040 KiB, roughly three times what is allowed.
        EXPECT_LT(endKiB > settledKiB ? endKiB - settledKiB : 0, 1024u);
    }
}
