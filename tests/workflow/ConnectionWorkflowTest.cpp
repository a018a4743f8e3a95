/*
 * Clicks connect and disconnect on the workflow and compares the exact sequence of window events
 * with the expected one, against a module that greets, stays silent, closes, resets or cannot be
 * reached. Each test scripts the module and types the port before the click, because the attempt
 * reads both the window's fields and the module's answer during that one call. Many tests also
 * check whether the client is left open, since the look of the window and the state of the client
 * can differ. Tests with several clicks empty window.events in between, so that only the last step
 * is compared.
 */
#include "ConnectionWorkflowFixture.h"
#include "FullAcceptQueueListener.h"
#include "IntegerText.h"
#include "OperatorTexts.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Digits only, without a prefix: 2000 gives "7D0" or "7d0". A 32-bit value takes at most 8 digits
// and the NUL, well within the 16 bytes.
std::string Hex(unsigned value, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%X" : "%x", value);
    return text;
}

TEST_F(ConnectionWorkflowTest, ConnectsAndShowsTheGreeting) {
    module.Greet("Module pret\r\n");
    StartModule();

    connection.ConnectClick();

    const std::string port = ModulePort();
    EXPECT_EQ(window.events, Concat({Attempt(port), Established("Module pret")}));
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "") << "the client must not speak first";
}

TEST_F(ConnectionWorkflowTest, EmptyGreetingIsAccepted) {
    // A lone line feed is a complete line with no text, so the attempt succeeds and its journal
    // line ends right after the reply prefix.
    module.Greet("\n");
    StartModule();

    connection.ConnectClick();

    EXPECT_EQ(window.events, Concat({Attempt(ModulePort()), Established("")}));
}

// Every way an attempt fails ends the same: the error line, the group enabled, the box.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedModule&)> script;
    const char* message;    // UTF-8; the box shows it in Windows-1252
    bool moduleClosedFirst; // the disconnected handler ran during the greeting read

    // GoogleTest finds this function by argument-dependent lookup and prints the case by its name
    // instead of dumping the bytes of the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectionFailureTest : public ConnectionWorkflowTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionFailureTest, IsReportedInJournalAndBox) {
    const FailureCase& failure = GetParam();
    // Must stay below the 1000 ms that ModuleSilent keeps quiet: with the fixture's 2000 ms the
    // silence would end before the read timed out.
    client.ReadTimeout = 300;
    failure.script(module);
    StartModule();

    connection.ConnectClick();

    const std::string port = ModulePort();
    // When the module closes during the greeting read, the disconnected look comes between the
    // attempt and the error lines, so its place in the list matters as much as its presence.
    EXPECT_EQ(window.events,
              Concat({Attempt(port), failure.moduleClosedFirst ? DisconnectedLook() : Events{},
                      Failed(port, Windows1252(failure.message))}));
    EXPECT_FALSE(client.Connected());
}

// The long greeting does end with a line feed, so that case fails on its length and not on a
// missing line end. A close runs the disconnected handler, a reset does not. The last lambda turns
// each name into part of a test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Greeting, ConnectionFailureTest,
    ::testing::Values(
        FailureCase{"ModuleClosesAtOnce", [](ScriptedModule& m) { m.Close(); },
                    "La connexion s'est terminée proprement.", true},
        FailureCase{"GreetingTooLong",
                    [](ScriptedModule& m) { m.Greet(std::string(16385, 'g') + "\n"); },
                    "Longueur de ligne maximum dépassée.", false},
        FailureCase{"ModuleSilent",
                    [](ScriptedModule& m) { m.StaySilent(ScriptedModule::Duration{1000}); },
                    "Délai de lecture", false},
        FailureCase{"ModuleResets", [](ScriptedModule& m) { m.Reset(); },
                    "Erreur de socket # 10054\r\nConnexion réinitialisée par l'homologue (peer).",
                    false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ConnectionWorkflowTest, RefusedConnectionIsReported) {
    RefusingPort refusing;
    TypePort(refusing.Port());

    connection.ConnectClick();

    const std::string port = std::to_string(refusing.Port());
    // The literal is cut around \xE9 because a hex escape takes every hex digit that follows: in
    // one piece, the "e" of "refusée" would be read as part of the escape.
    EXPECT_EQ(window.events,
              Concat({Attempt(port), Failed(port, "Erreur de socket # 10061\r\nConnexion refus"
                                                  "\xE9"
                                                  "e.")}));
}

TEST_F(ConnectionWorkflowTest, SilentNetworkTimesOutAfterThreeHundredMilliseconds) {
    FullAcceptQueueListener listener;
    TypePort(listener.Port());

    const auto start = std::chrono::steady_clock::now();
    connection.ConnectClick();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const std::string port = std::to_string(listener.Port());
    EXPECT_EQ(window.events,
              Concat({Attempt(port), Failed(port, Windows1252("Délai de connexion."))}));
    // The lower bound leaves 10 ms of tolerance under the 300 ms expected. The upper one leaves
    // room for a slow machine, yet stays below the fixture's ReadTimeout of 2000 ms, so a wait
    // ruled by that value would fail here.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(ConnectionWorkflowTest, PartialGreetingThenCloseLeavesConnectedLookOnAClosedClient) {
    // "Bonj" has no line end. Unlike a close with nothing sent, which is reported as a failure,
    // this attempt counts as established, with an empty greeting and the four letters dropped.
    module.Send("Bonj").Close();
    StartModule();

    connection.ConnectClick();

    // The disconnected handler runs during the read, before the success events. These come last
    // and so decide the final look, although the client is already closed.
    EXPECT_EQ(window.events, Concat({Attempt(ModulePort()), DisconnectedLook(), Established("")}));
    EXPECT_FALSE(client.Connected());

    window.events.clear();
    connection.DisconnectClick();
    EXPECT_EQ(window.events, Concat({DisconnectedLook(), {DisconnectedLine()}}))
        << "Deconnexion on a closed client still brings Connexion back";
}

// A name in the reserved .invalid domain is answered "not found" without asking a name server.
TEST_F(ConnectionWorkflowTest, UnknownHostIsReportedWithItsLookUpError) {
    window.inputs[InputField::Host] = "module.invalid";

    connection.ConnectClick();

    const std::string target = "module.invalid Port 2000";
    // Written out in full because Attempt and Failed name 127.0.0.1. The port 2000 is the
    // recording window's initial text.
    EXPECT_EQ(
        window.events,
        (Events{"clear",
                "journal " + Windows1252("Client envoie -> Demande connexion Tcp à ") + target,
                "journal - Client demande : Patientez ?", "process",
                "journal - Client dit : Erreur Tcp sur -> " + target, "process", "commands 1",
                "box " + Windows1252("Erreur de socket # 11001\r\nHôte non trouvé.")}));
    EXPECT_FALSE(client.Connected());
}

// Only the port's low 16 bits count: the module's port P is reached by P - 65536 too, as "-1"
// is port 65535.
TEST_F(ConnectionWorkflowTest, NegativePortTextConnectsToItsLow16Bits) {
    module.Greet("G\n");
    module.Start();
    // For port 40000 the text is "-25536", whose low 16 bits are 40000 again.
    const std::string text = std::to_string(static_cast<int>(module.Port()) - 65536);
    TypePort(text);

    connection.ConnectClick();

    EXPECT_EQ(window.events, Concat({Attempt(text), Established("G")}));
}

TEST_F(ConnectionWorkflowTest, FailedAttemptLeavesClientClosedForCommands) {
    module.Close();
    StartModule();
    connection.ConnectClick();

    // The s suffix keeps the final NUL in the string, 7 bytes in all; a plain literal converted to
    // std::string would stop after the 6 of "Temp=?".
    EXPECT_THROW(client.Write("Temp=?\0"s), ETcpConnClosedGracefully);
}

// Port texts the operator may type; the journal shows each as typed.
TEST_F(ConnectionWorkflowTest, PortTextsInEveryAcceptedForm) {
    module.Greet("G\n");
    // Six more connections after the first greeting make seven, one for each text below. A text
    // added there needs another connection here.
    for (int i = 0; i < 6; ++i) {
        module.NextConnection().Greet("G\n");
    }
    module.Start();
    const unsigned port = module.Port();
    // For port 2000 these are "$7D0", "x7d0", "0X7D0", "+2000", "02000", "  2000" and "67536". The
    // leading zero does not make the number octal, and 67536 - 65536 is 2000.
    const std::vector<std::string> texts = {
        "$" + Hex(port, true),       "x" + Hex(port, false),     "0X" + Hex(port, true),
        "+" + std::to_string(port),  "0" + std::to_string(port), "  " + std::to_string(port),
        std::to_string(port + 65536)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        window.events.clear();
        TypePort(text);

        connection.ConnectClick();

        EXPECT_EQ(window.events, Concat({Attempt(text), Established("G")}));
        // Closes the client before the next text is tried, since an attempt on an open client
        // fails as already connected.
        connection.DisconnectClick();
    }
}

TEST_F(ConnectionWorkflowTest, PortTextThatIsNotAnIntegerEscapesWithJournalCleared) {
    // A trailing space is refused, although the leading spaces of the previous test are accepted.
    for (const std::string text : {"2000 ", "", "-", "$", "20 00", "deux mille"}) {
        SCOPED_TRACE(text);
        window.events.clear();
        TypePort(text);
        try {
            connection.ConnectClick();
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(),
                      "'" + text + Windows1252("' n'est pas une valeur entière correcte"));
        }
        // The conversion error leaves ConnectClick after the journal is cleared and before the
        // attempt is announced: no error line, no box.
        EXPECT_EQ(window.events, Events{"clear"});
        EXPECT_FALSE(client.Connected());
    }
}

TEST_F(ConnectionWorkflowTest, DeconnexionClosesAndWritesItsLineLast) {
    module.Greet("G\n").ExpectClose();
    StartModule();
    connection.ConnectClick();
    window.events.clear();

    connection.DisconnectClick();

    EXPECT_EQ(window.events, Concat({DisconnectedLook(), {DisconnectedLine()}}));
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(module.Done());
}

TEST_F(ConnectionWorkflowTest, DeconnexionWithoutConnectionDoesNothing) {
    connection.DisconnectClick();

    // A client that never connected gives no event at all, whereas one closed by the module during
    // its greeting still gets the disconnected look and line.
    EXPECT_EQ(window.events, Events{});
}

TEST_F(ConnectionWorkflowTest, NewAttemptAfterDeconnexionStartsWithAClearedJournal) {
    module.Greet("un\n").NextConnection().Greet("deux\n");
    StartModule();
    connection.ConnectClick();
    connection.DisconnectClick();
    window.events.clear();

    connection.ConnectClick();

    // "un" went to the first connection, so "deux" proves that a second one was opened.
    EXPECT_EQ(window.events, Concat({Attempt(ModulePort()), Established("deux")}));
}

// A click that the handler's own message processing dispatches may open the connection first;
// the outer attempt then reports "Déjà connecté." and leaves that connection open.
TEST_F(ConnectionWorkflowTest, NestedAttemptMakesTheOuterOneFailAsAlreadyConnected) {
    module.Greet("G\n");
    StartModule();
    // The nested attempt processes messages too and runs this hook again. The flag, set before the
    // click, stops the recursion after one level.
    bool nested = false;
    window.onProcessMessages = [&] {
        if (!nested) {
            nested = true;
            connection.ConnectClick();
        }
    };

    connection.ConnectClick();

    // Must be an ASSERT: calling back() on an empty vector is undefined. Only the last event is
    // compared, as those of the inner attempt are mixed in before it.
    ASSERT_FALSE(window.events.empty());
    EXPECT_EQ(window.events.back(), "box " + Windows1252("Déjà connecté."));
    EXPECT_TRUE(client.Connected());
}

} // namespace
