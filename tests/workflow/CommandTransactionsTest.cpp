/*
 * Clicks the command buttons against a scripted module over a socket connection and compares
 * everything the window was told to do, in order. A test first scripts the module's exchanges,
 * then calls Connect, which starts the module and empties the event record, then clicks. A click
 * runs its whole transaction before it returns, so the events can be compared right after it.
 * Events are plain strings that begin with their kind, such as journal, field or box, and the
 * expected lists are put together from the constants and helpers below.
 */
#include "CommandTransactions.h"
#include "ExceptionMessage.h"
#include "OperatorTexts.h"
#include "ScriptedModule.h"
#include "SocketBehaviour.h"
#include "SocketErrors.h"
#include "WiredWindowTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// Followed by the request's exact bytes, its final NUL included, to make a whole event.
const std::string Sends = "journal Client envoie -> ";
const std::string CommunicationError = "journal - Client dit : Erreur communication";
// Split in two because C is a hexadecimal digit and would otherwise be read as part of the \xB0
// escape.
const std::string Degrees = "\xB0"
                            "C";

// A window connected to a scripted module through the connection workflow; each test scripts
// what follows the greeting, then starts from an empty event record.
class CommandTransactionsTest : public WiredWindowTest {
protected:
    // The greeting is scripted before anything a test adds, because connecting consumes one line.
    CommandTransactionsTest() { module.Greet("Module pret\r\n"); }

    // Call it once the script is complete, since it starts the module. Clearing the events at the
    // end keeps the connection's own out of the expected lists. If the ASSERT fails, only this
    // method is left and the test goes on.
    void Connect() {
        module.Start();
        window.inputs[InputField::Port] = std::to_string(module.Port());
        connection.ConnectClick();
        ASSERT_TRUE(client.Connected());
        window.events.clear();
    }

    // The events of a failed click, in order: the journal line, the handling of waiting messages,
    // the command group enabled, and the box last.
    static Events ErrorPath(const std::string& message) {
        return {CommunicationError, "process", "commands 1", "box " + message};
    }

    ScriptedModule module;
    CommandTransactions& commands = link.Commands();
};

// The request includes the NUL that ends it on the wire. The click is a pointer to member, so that
// one test body can serve all four buttons.
struct ButtonCase {
    const char* name;
    void (CommandTransactions::*click)();
    std::string request;
    std::string resultEvent; // empty: the reply goes to the journal only

    // Makes GoogleTest show the case by its name instead of dumping the structure's bytes.
    friend void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.name; }
};

class CommandButtonTest : public CommandTransactionsTest,
                          public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(CommandButtonTest, SendsItsRequestAndShowsTheReply) {
    const ButtonCase& button = GetParam();
    module.Expect(button.request).Send("21.5\r\n");
    Connect();

    (commands.*button.click)();

    Events expected = {Sends + button.request, Replies() + "21.5"};
    // The two OUT4 buttons have no result field, so for them the list must stop at the journal
    // line.
    if (!button.resultEvent.empty()) {
        expected.push_back(button.resultEvent);
    }
    EXPECT_EQ(window.events, expected);
    EXPECT_TRUE(module.Done());
    // Compares the raw bytes, so a missing or doubled NUL fails as well.
    EXPECT_EQ(module.Received(), button.request) << ByteText(module.Received());
}

// The s suffix keeps the NUL: "Temp=?\0"s holds seven characters, while a plain literal turned
// into a string would stop at six. Envoyer's request comes from the texts the recording window's
// fields start with.
INSTANTIATE_TEST_SUITE_P(
    FourButtons, CommandButtonTest,
    ::testing::Values(ButtonCase{"Acquisition", &CommandTransactions::ReadTemperatureClick,
                                 "Temp=?\0"s, "field Temperature 21.5" + Degrees},
                      ButtonCase{"MiseA1", &CommandTransactions::Out4OnClick, "OUT4=1\0"s, ""},
                      ButtonCase{"MiseA0", &CommandTransactions::Out4OffClick, "OUT4=0\0"s, ""},
                      ButtonCase{"Envoyer", &CommandTransactions::SendCommandClick,
                                 "commande=donnee\0"s, "field CommandReply 21.5"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Replies are shown as received; only the LF and one CR before it are removed.
TEST_F(CommandTransactionsTest, AcquisitionShowsAnyReplyAsReceived) {
    struct Case {
        std::string line;
        std::string reply;
    };
    // A line of 21.5 CR CR LF loses its LF and one CR, so 21.5 CR is shown. Spaces, tabs and a NUL
    // inside the reply stay. The literal holding the NUL is split because \05 would be read as one
    // octal escape.
    const std::vector<Case> cases = {
        {"\n", ""},
        {"  21.5 \t\r\n", "  21.5 \t"},
        {"chaud\n", "chaud"},
        {"21\0"
         "5\n"s,
         "21\0"
         "5"s},
        {"21.5\r\r\n", "21.5\r"},
    };
    // The whole script is written before connecting; each click in the loop below then uses up one
    // exchange, in the same order.
    for (const Case& c : cases) {
        module.Expect("Temp=?\0"s).Send(c.line);
    }
    Connect();

    for (const Case& c : cases) {
        SCOPED_TRACE(ByteText(c.line));
        window.events.clear();
        commands.ReadTemperatureClick();
        EXPECT_EQ(window.events, (Events{Sends + "Temp=?\0"s, Replies() + c.reply,
                                         "field Temperature " + c.reply + Degrees}));
    }
}

TEST_F(CommandTransactionsTest, FreeRequestIsSentAsTyped) {
    struct Case {
        std::string command;
        std::string data;
        std::string request;
    };
    // Nothing is trimmed, escaped or refused for being empty: two empty fields still give = and
    // the NUL, and a=b with the value c between spaces keeps its second = and both spaces.
    const std::vector<Case> cases = {
        {"", "", "=\0"s},
        {"\xE9", "", "\xE9=\0"s},
        {"a=b", " c ", "a=b= c \0"s},
    };
    for (const Case& c : cases) {
        module.Expect(c.request).Send("ok\n");
    }
    Connect();

    for (const Case& c : cases) {
        SCOPED_TRACE(ByteText(c.request));
        window.events.clear();
        window.inputs[InputField::CommandName] = c.command;
        window.inputs[InputField::CommandValue] = c.data;
        commands.SendCommandClick();
        EXPECT_EQ(window.events,
                  (Events{Sends + c.request, Replies() + "ok", "field CommandReply ok"}));
    }
    EXPECT_TRUE(module.Done());
}

// A NUL typed in a field would end the request early and send the rest as a second request.
TEST_F(CommandTransactionsTest, FreeRequestHoldingANulTakesTheErrorPathWithoutSending) {
    // Scripts only the valid request sent later; the refused one must not reach the module.
    module.Expect("OUT4=?\0"s).Send("0\n");
    Connect();
    window.inputs[InputField::CommandName] = "OUT4";
    window.inputs[InputField::CommandValue] = "1\0OUT4=0"s;

    commands.SendCommandClick();

    // There is no "Client envoie" line, so the request is refused before it is written to the
    // journal.
    EXPECT_EQ(window.events, ErrorPath("La requ\xEAte contient un octet nul."));
    EXPECT_TRUE(client.Connected());
    // The connection is still usable: the corrected request gets its own reply, and the bytes
    // received below show that nothing was sent earlier.
    window.events.clear();
    window.inputs[InputField::CommandValue] = "?";
    commands.SendCommandClick();
    EXPECT_EQ(window.events,
              (Events{Sends + "OUT4=?\0"s, Replies() + "0", "field CommandReply 0"}));
    EXPECT_EQ(module.Received(), "OUT4=?\0"s);
}

TEST_F(CommandTransactionsTest, ExtraLineAnswersTheNextRequestWhateverItIs) {
    // Replies are taken in order of arrival, not matched to requests. Temp=? takes 21.5, OUT4=1
    // takes the surplus line, and OUT4=0, for which nothing is scripted, takes the 1 meant for
    // OUT4=1.
    module.Expect("Temp=?\0"s).Send("21.5\nsurplus\n").Expect("OUT4=1\0"s).Send("1\n");
    Connect();

    commands.ReadTemperatureClick();
    commands.Out4OnClick();
    commands.Out4OffClick();

    EXPECT_EQ(window.events, (Events{Sends + "Temp=?\0"s, Replies() + "21.5",
                                     "field Temperature 21.5" + Degrees, Sends + "OUT4=1\0"s,
                                     Replies() + "surplus", Sends + "OUT4=0\0"s, Replies() + "1"}));
}

TEST_F(CommandTransactionsTest, SecondGreetingLineIsTheReplyToTheFirstCommand) {
    // Connecting reads a single greeting line, so the second one is still waiting when the first
    // command looks for its reply.
    module.Send("Bienvenue\r\n").Expect("Temp=?\0"s).Send("21.5\r\n");
    Connect();

    commands.ReadTemperatureClick();

    EXPECT_EQ(window.events, (Events{Sends + "Temp=?\0"s, Replies() + "Bienvenue",
                                     "field Temperature Bienvenue" + Degrees}));
}

// The error path handles the clicks that waited: a command click runs its whole transaction
// there, before the failing one enables the group and shows its box.
TEST_F(CommandTransactionsTest, ClickQueuedDuringAFailureRunsBeforeItsBox) {
    // Lets the hook click only once. The inner click fails too and runs the same hook, so without
    // the flag it would click again without end.
    bool queued = true;
    window.onProcessMessages = [&] {
        if (std::exchange(queued, false)) {
            commands.Out4OnClick();
        }
    };

    commands.ReadTemperatureClick();

    // There is no connection, so both clicks fail. The outer one stops after "process" while the
    // inner one runs its four steps, then finishes with its own "commands 1" and box.
    EXPECT_EQ(window.events,
              (Events{CommunicationError, "process", CommunicationError, "process", "commands 1",
                      "box " + NotConnected, "commands 1", "box " + NotConnected}));
}

TEST_F(CommandTransactionsTest, ModuleClosingBeforeReplyingRunsDisconnectedHandlerFirst) {
    module.Expect("Temp=?\0"s).Close();
    Connect();

    commands.ReadTemperatureClick();

    // The close is noticed during the read, so the disconnected look falls between the request and
    // the error.
    EXPECT_EQ(window.events,
              Concat({{Sends + "Temp=?\0"s}, DisconnectedLook(), ErrorPath(ClosedGracefully)}));
}

TEST_F(CommandTransactionsTest, ModuleClosingAfterPartOfAReplyEndsWithAnEmptyReply) {
    module.Expect("Temp=?\0"s).Send("21.").Close();
    Connect();

    commands.ReadTemperatureClick();

    // The received 21. is dropped and the reply counts as empty, so the field shows the degree
    // suffix alone. No error path follows, hence no "commands 1".
    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s},
                                     DisconnectedLook(),
                                     {Replies(), "field Temperature " + Degrees}}))
        << "success path: the command group stays disabled";
}

TEST_F(CommandTransactionsTest, ClickAfterTheModuleClosedFailsAtOnceWithoutSending) {
    module.Expect("OUT4=1\0"s).Close();
    Connect();
    // This click discovers the close and runs the disconnected handler; its events are cleared to
    // leave only what later clicks do.
    commands.Out4OnClick();
    window.events.clear();

    commands.Out4OffClick();
    commands.SendCommandClick();

    // Neither click writes a "Client envoie" line, and the disconnected look does not come back.
    EXPECT_EQ(window.events, Concat({ErrorPath(ClosedGracefully), ErrorPath(ClosedGracefully)}));
    EXPECT_EQ(module.Received(), "OUT4=1\0"s);
}

TEST_F(CommandTransactionsTest, OverlongReplyFailsEveryExchangeUntilTheNextConnection) {
    module.Expect("Temp=?\0"s)
        .Send(std::string(16385, 'x') + "\n")
        .Expect("OUT4=1\0"s)
        .NextConnection()
        .Greet("encore\n")
        .Expect("OUT4=0\0"s)
        .Send("0\n");
    Connect();

    commands.ReadTemperatureClick();
    commands.Out4OnClick();

    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s},
                                     ErrorPath(LineTooLong),
                                     {Sends + "OUT4=1\0"s},
                                     ErrorPath(LineTooLong)}));
    EXPECT_TRUE(client.Connected());

    // Only a new connection gets rid of the overlong line; the client still counts as connected
    // until then.
    connection.DisconnectClick();
    connection.ConnectClick();
    window.events.clear();
    commands.Out4OffClick();
    EXPECT_EQ(window.events, (Events{Sends + "OUT4=0\0"s, Replies() + "0"}));
    EXPECT_TRUE(module.Done());
}

TEST_F(CommandTransactionsTest, FailedReadKeepsTheResultField) {
    // The first exchange puts a reading in the field, so that the failing second one has something
    // to keep.
    module.Expect("Temp=?\0"s).Send("20.0\n").Expect("Temp=?\0"s).Reset();
    Connect();
    commands.ReadTemperatureClick();
    window.events.clear();

    commands.ReadTemperatureClick();

    // The message is written out here instead of being taken from SocketErrorMessage, so this test
    // also fixes its wording.
    const std::string reset = "Erreur de socket # 10054\r\n" +
                              Windows1252("Connexion réinitialisée par l'homologue (peer).");
    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s}, ErrorPath(reset)}))
        << "no field event: the temperature keeps its text";
}

// The module resets the connection: the read fails with 10054 and the client stays open, the
// next send fails with 10058 and closes it, with Deconnexion still shown. Deconnexion then still
// disconnects, and Connexion opens a new connection.
TEST_F(CommandTransactionsTest, AfterAResetDeconnexionStillDisconnectsAndConnexionReconnects) {
    module.Expect("Temp=?\0"s).Reset().NextConnection().Greet("encore\n");
    Connect();

    commands.ReadTemperatureClick();
    commands.Out4OnClick();
    // SendAfterResetError is WSAECONNRESET, so both boxes show the same text. The second click has
    // no "Client envoie" line because its failure comes before the journal is written.
    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s},
                                     ErrorPath(SocketErrorMessage(WSAECONNRESET)),
                                     ErrorPath(SocketErrorMessage(SendAfterResetError))}));
    EXPECT_FALSE(client.Connected());

    // The reset closed the client without running the disconnected handler, so its look appears
    // only now, with the click.
    window.events.clear();
    connection.DisconnectClick();
    EXPECT_EQ(window.events, Concat({DisconnectedLook(),
                                     {"journal " + Windows1252("- Client dit -> deconnecté.")}}));

    connection.ConnectClick();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(window.events.back(), "commands 1");
    EXPECT_TRUE(module.Done());
}

// A failure that is no std::exception takes the same error path, with a message of its own.
TEST_F(CommandTransactionsTest, AnErrorOfAnyKindTakesTheErrorPath) {
    module.Expect("Temp=?\0"s).Send("21.5\n");
    Connect();
    // Throws an int from inside the journal call. The error path's own line begins differently, so
    // the hook lets it through. The "Client envoie" event is still expected, as it is recorded
    // despite the throw.
    window.onAppend = [](const std::string& line) {
        if (line.starts_with("Client envoie"))
            throw 42;
    };

    commands.ReadTemperatureClick();

    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s}, ErrorPath(UnknownErrorMessage)}));
}

TEST_F(CommandTransactionsTest, SilentModuleEndsInReadTimeout) {
    // Must run out well before the module's silence ends, or the read would end for another reason
    // than the timeout.
    client.ReadTimeout = 200;
    module.Expect("Temp=?\0"s).StaySilent(ScriptedModule::Duration{1000});
    Connect();

    commands.ReadTemperatureClick();

    EXPECT_EQ(window.events, Concat({{Sends + "Temp=?\0"s}, ErrorPath(ReadTimeoutMessage)}));
}

// Needs no connection, as the caption is built from the two fields alone. After the first change
// the value is still the initial donnee; after the second it is empty, and the = remains.
TEST(CommandComposerTest, CaptionFollowsBothFields) {
    TIdTCPClient client;
    RecordingWindow window;
    CommandTransactions commands{client, window};

    window.inputs[InputField::CommandName] = "OUT4";
    commands.CommandNameChange();
    window.inputs[InputField::CommandValue] = "";
    commands.CommandValueChange();

    EXPECT_EQ(window.events, (Events{"field CommandCaption Commande : OUT4=donnee",
                                     "field CommandCaption Commande : OUT4="}));
}

} // namespace
