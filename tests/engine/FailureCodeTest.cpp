// The failure codes sites route on: every failure the pool reports, from real loopback peers,
// gets its own code; the table itself is a contract of names and numbers.
#include "FailureCode.h"
#include "LoopTurns.h"
#include "ModulePool.h"

#include "FullAcceptQueueListener.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "SocketErrors.h"
#include "TcpErrorTexts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

struct Case {
    LinkFailure failure;
    const char* name;
    int number;
};

// The contract itself: a change here breaks the sites' alert routes and the gateway's readers.
const Case cases[] = {
    {{0, TcpErrorText::ReadTimeout}, "read_timeout", 2},
    {{0, TcpErrorText::ConnectTimeout}, "connect_timeout", 3},
    {{WSAECONNREFUSED, SocketErrorMessage(WSAECONNREFUSED)}, "connection_refused", 4},
    {{0, TcpErrorText::ClosedGracefully}, "closed", 5},
    {{WSAESHUTDOWN, SocketErrorMessage(WSAESHUTDOWN)}, "closed", 5},
    {{WSAECONNRESET, SocketErrorMessage(WSAECONNRESET)}, "reset", 6},
    {{WSAECONNABORTED, SocketErrorMessage(WSAECONNABORTED)}, "reset", 6},
    {{0, TcpErrorText::MaxLineLength}, "line_too_long", 7},
    {{0, TcpErrorText::UnaskedBytes}, "unasked_bytes", 8},
    {{WSAHOST_NOT_FOUND, LookupErrorMessage(WSAHOST_NOT_FOUND)}, "name_not_found", 9},
    {{WSATRY_AGAIN, LookupErrorMessage(WSATRY_AGAIN)}, "name_server_timeout", 10},
    {{WSANO_RECOVERY, LookupErrorMessage(WSANO_RECOVERY)}, "name_server_failure", 11},
    {{WSANO_DATA, LookupErrorMessage(WSANO_DATA)}, "name_without_address", 12},
    {{WSAEHOSTUNREACH, SocketErrorMessage(WSAEHOSTUNREACH)}, "host_unreachable", 13},
    {{WSAENETUNREACH, SocketErrorMessage(WSAENETUNREACH)}, "network_unreachable", 14},
    {{WSAETIMEDOUT, SocketErrorMessage(WSAETIMEDOUT)}, "timed_out", 15},
    {{WSAEACCES, SocketErrorMessage(WSAEACCES)}, "access_denied", 16},
    {{WSAEADDRNOTAVAIL, SocketErrorMessage(WSAEADDRNOTAVAIL)}, "address_unavailable", 17},
    {{WSAEMFILE, SocketErrorMessage(WSAEMFILE)}, "out_of_resources", 18},
    {{0, TcpErrorText::CannotAllocateSocket}, "out_of_resources", 18},
    {{0, TcpErrorText::NotConnected}, "not_connected", 19},
    // Told by its message alone, as an idle failure is.
    {{0, SocketErrorMessage(WSAECONNREFUSED)}, "connection_refused", 4},
    {{0, LookupErrorMessage(WSATRY_AGAIN)}, "name_server_timeout", 10},
    // Whatever else: a number the table lacks, a text of another part, a text that only
    // resembles one of the client's.
    {{WSAEINVAL, SocketErrorMessage(WSAEINVAL)}, "other", 1},
    {{0, "the exporter is stopping"}, "other", 1},
    {{0, "D\xE9lai de lecture."}, "other", 1},
};

// The code of one request's failure.
FailureCode Reached(ModulePool& pool, EventLoop& loop, ModuleId id) {
    std::optional<Outcome> outcome;
    pool.Request(id, "Temp=?", [&](const Outcome& ended) { outcome = ended; });
    EXPECT_TRUE(quenlo::engine::testing::RunUntil(
        loop, [&] { return outcome.has_value(); }, 5s, 20ms));
    if (!outcome || outcome->Succeeded())
        return FailureCode::None;
    return FailureCodeOf(outcome->error);
}

} // namespace

TEST(FailureCode, EachFailureHasItsFixedNameAndNumber) {
    for (const auto& [failure, name, number] : cases) {
        const FailureCode code = FailureCodeOf(failure);
        EXPECT_EQ(FailureCodeName(code), name) << failure.errorNumber << " " << failure.text;
        EXPECT_EQ(static_cast<int>(code), number) << name;
    }
}

TEST(FailureCode, TheTableIsFiniteNumberedInOrderAndItsNamesAreLabelSafe) {
    std::set<std::string_view> names;
    int expected = 0;
    for (const auto& [code, name] : FailureCodes()) {
        EXPECT_EQ(static_cast<int>(code), expected++) << name;
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_FALSE(name.empty());
        for (const char c : name)
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '_') << name;
        EXPECT_EQ(FailureCodeName(code), name);
    }
    EXPECT_EQ(FailureCodeName(FailureCode::None), "none");
}

// The texts the pool really reports, from real peers, each reach their code (a text changed in
// one place only would fall to "other" here).
TEST(FailureCode, ThePoolsFailuresFromRealPeersReachTheirCodes) {
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver, {100ms, 200ms}, {1ms, 1ms});
    RefusingPort refusing;
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", refusing.Port()})),
              FailureCode::ConnectionRefused);

    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").Expect("Temp=?\0"s).StaySilent(1s);
    silent.Start();
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", silent.Port()})),
              FailureCode::ReadTimeout);

    ScriptedModule mute; // connected, never greets: the greeting's wait is a read
    mute.StaySilent(1s);
    mute.Start();
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", mute.Port()})), FailureCode::ReadTimeout);

    FullAcceptQueueListener unanswered;
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", unanswered.Port()})),
              FailureCode::ConnectTimeout);

    ScriptedModule closing;
    closing.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Close();
    closing.Start();
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", closing.Port()})), FailureCode::Closed);

    ScriptedModule resetting;
    resetting.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Reset();
    resetting.Start();
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", resetting.Port()})), FailureCode::Reset);

    ScriptedModule endless;
    endless.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send(std::string(20000, '2'));
    endless.Start();
    EXPECT_EQ(Reached(pool, loop, pool.Add({"127.0.0.1", endless.Port()})),
              FailureCode::LineTooLong);
}
