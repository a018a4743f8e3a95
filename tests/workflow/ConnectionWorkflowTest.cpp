#include "FullAcceptQueueListener.h"
#include "IntegerText.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "TcpErrors.h"
#include "WiredWindowTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string Hex(unsigned value, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%X" : "%x", value);
    return text;
}

class ConnectionWorkflowTest : public WiredWindowTest {
protected:
    void TypePort(const std::string& port) { window.inputs[InputField::edtPort] = port; }
    void TypePort(int port) { TypePort(std::to_string(port)); }

    Events Attempt(const std::string& port) {
        return {"clear",
                "journal " +
                    Windows1252("Client envoie -> Demande connexion Tcp à 127.0.0.1 Port ") + port,
                "journal - Client demande : Patientez ?", "process"};
    }
    static Events Established(const std::string& greeting) {
        return {"visible btnConnect 0",
                "visible btnDisconnect 1",
                "visible btnSendCommand 1",
                "journal " + Windows1252("- Client dit : Connexion établie"),
                Replies() + greeting,
                "commands 1"};
    }
    static Events Failed(const std::string& port, const std::string& message) {
        return {"journal - Client dit : Erreur Tcp sur -> 127.0.0.1 Port " + port, "process",
                "commands 1", "box " + message};
    }
};

TEST_F(ConnectionWorkflowTest, ConnectsAndShowsTheGreeting) {
    ScriptedModule module;
    module.Greet("Module pret\r\n");
    module.Start();
    TypePort(module.Port());

    connection.btnConnectClick();

    const std::string port = std::to_string(module.Port());
    EXPECT_EQ(window.events, Concat({Attempt(port), Established("Module pret")}));
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(module.Done());
    EXPECT_EQ(module.Received(), "") << "the client must not speak first";
}

TEST_F(ConnectionWorkflowTest, EmptyGreetingIsAccepted) {
    ScriptedModule module;
    module.Greet("\n");
    module.Start();
    TypePort(module.Port());

    connection.btnConnectClick();

    EXPECT_EQ(window.events, Concat({Attempt(std::to_string(module.Port())), Established("")}));
}

// Every way an attempt fails ends the same: the error line, the group enabled, the box.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedModule&)> script;
    const char* message;    // UTF-8; the box shows it in Windows-1252
    bool moduleClosedFirst; // the disconnected handler ran during the greeting read

    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectionFailureTest : public ConnectionWorkflowTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionFailureTest, IsReportedInJournalAndBox) {
    const FailureCase& failure = GetParam();
    client.ReadTimeout = 300;
    ScriptedModule module;
    failure.script(module);
    module.Start();
    TypePort(module.Port());

    connection.btnConnectClick();

    const std::string port = std::to_string(module.Port());
    EXPECT_EQ(window.events,
              Concat({Attempt(port), failure.moduleClosedFirst ? DisconnectedLook() : Events{},
                      Failed(port, Windows1252(failure.message))}));
    EXPECT_FALSE(client.Connected());
}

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

    connection.btnConnectClick();

    const std::string port = std::to_string(refusing.Port());
    EXPECT_EQ(window.events,
              Concat({Attempt(port), Failed(port, "Erreur de socket # 10061\r\nConnexion refus"
                                                  "\xE9"
                                                  "e.")}));
}

TEST_F(ConnectionWorkflowTest, SilentNetworkTimesOutAfterThreeHundredMilliseconds) {
    FullAcceptQueueListener listener;
    TypePort(listener.Port());

    const auto start = std::chrono::steady_clock::now();
    connection.btnConnectClick();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const std::string port = std::to_string(listener.Port());
    EXPECT_EQ(window.events,
              Concat({Attempt(port), Failed(port, Windows1252("Délai de connexion."))}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(ConnectionWorkflowTest, PartialGreetingThenCloseLeavesConnectedLookOnAClosedClient) {
    ScriptedModule module;
    module.Send("Bonj").Close();
    module.Start();
    TypePort(module.Port());

    connection.btnConnectClick();

    EXPECT_EQ(window.events, Concat({Attempt(std::to_string(module.Port())), DisconnectedLook(),
                                     Established("")}));
    EXPECT_FALSE(client.Connected());

    window.events.clear();
    connection.btnDisconnectClick();
    EXPECT_EQ(window.events, Events{}) << "Deconnexion does nothing on a closed client";
}

TEST_F(ConnectionWorkflowTest, FailedAttemptLeavesClientClosedForCommands) {
    ScriptedModule module;
    module.Close();
    module.Start();
    TypePort(module.Port());
    connection.btnConnectClick();

    EXPECT_THROW(client.Write("Temp=?\0"s), ETcpConnClosedGracefully);
}

// Port texts the operator may type; the journal shows each as typed.
TEST_F(ConnectionWorkflowTest, PortTextsInEveryAcceptedForm) {
    ScriptedModule module;
    module.Greet("G\n");
    for (int i = 0; i < 6; ++i) {
        module.NextConnection().Greet("G\n");
    }
    module.Start();
    const unsigned port = module.Port();
    const std::vector<std::string> texts = {
        "$" + Hex(port, true),       "x" + Hex(port, false),     "0X" + Hex(port, true),
        "+" + std::to_string(port),  "0" + std::to_string(port), "  " + std::to_string(port),
        std::to_string(port + 65536)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        window.events.clear();
        TypePort(text);

        connection.btnConnectClick();

        EXPECT_EQ(window.events, Concat({Attempt(text), Established("G")}));
        connection.btnDisconnectClick();
    }
}

TEST_F(ConnectionWorkflowTest, PortTextThatIsNotAnIntegerEscapesWithJournalCleared) {
    for (const std::string text : {"2000 ", "", "-", "$", "20 00", "deux mille"}) {
        SCOPED_TRACE(text);
        window.events.clear();
        TypePort(text);
        try {
            connection.btnConnectClick();
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(),
                      "'" + text + Windows1252("' n'est pas une valeur entière correcte"));
        }
        EXPECT_EQ(window.events, Events{"clear"});
        EXPECT_FALSE(client.Connected());
    }
}

TEST_F(ConnectionWorkflowTest, DeconnexionClosesAndWritesItsLineLast) {
    ScriptedModule module;
    module.Greet("G\n").ExpectClose();
    module.Start();
    TypePort(module.Port());
    connection.btnConnectClick();
    window.events.clear();

    connection.btnDisconnectClick();

    Events expected = DisconnectedLook();
    expected.push_back("journal " + Windows1252("- Client dit -> deconnecté."));
    EXPECT_EQ(window.events, expected);
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(module.Done());
}

TEST_F(ConnectionWorkflowTest, DeconnexionWithoutConnectionDoesNothing) {
    connection.btnDisconnectClick();

    EXPECT_EQ(window.events, Events{});
}

TEST_F(ConnectionWorkflowTest, NewAttemptAfterDeconnexionStartsWithAClearedJournal) {
    ScriptedModule module;
    module.Greet("un\n").NextConnection().Greet("deux\n");
    module.Start();
    TypePort(module.Port());
    connection.btnConnectClick();
    connection.btnDisconnectClick();
    window.events.clear();

    connection.btnConnectClick();

    EXPECT_EQ(window.events, Concat({Attempt(std::to_string(module.Port())), Established("deux")}));
}

// A click that the handler's own message processing dispatches may open the connection first;
// the outer attempt then reports "Déjà connecté." and leaves that connection open.
TEST_F(ConnectionWorkflowTest, NestedAttemptMakesTheOuterOneFailAsAlreadyConnected) {
    ScriptedModule module;
    module.Greet("G\n");
    module.Start();
    TypePort(module.Port());
    bool nested = false;
    window.onProcessMessages = [&] {
        if (!nested) {
            nested = true;
            connection.btnConnectClick();
        }
    };

    connection.btnConnectClick();

    ASSERT_FALSE(window.events.empty());
    EXPECT_EQ(window.events.back(), "box " + Windows1252("Déjà connecté."));
    EXPECT_TRUE(client.Connected());
}

} // namespace
