#include "ConnectionWorkflow.h"

#include "ExceptionMessage.h"
#include "FailureReport.h"
#include "IntegerText.h"
#include "JournalSpeakers.h"

#include <string>

namespace {

// Windows-1252 texts of the journal.
const std::string ConnectRequestPrefix = ClientSends + std::string("Demande connexion Tcp \xE0 ");
constexpr char PortSeparator[] = " Port ";
const std::string PleaseWait = ClientAsks + std::string("Patientez ?");
const std::string ConnectFailedPrefix = ClientSays + std::string("Erreur Tcp sur -> ");
const std::string ConnectionEstablished = ClientSays + std::string("Connexion \xE9tablie");
// The one line whose speaker is followed by an arrow, not a colon.
constexpr char Disconnected[] = "- Client dit -> deconnect\xE9.";

} // namespace

ConnectionWorkflow::ConnectionWorkflow(TIdTCPClient& client, WindowOperations& window)
    : client_(client), window_(window) {}

void ConnectionWorkflow::ConnectClick() {
    window_.ClearJournal();
    client_.Host = window_.ReadFieldText(InputField::Host);
    // Not guarded: a port that is not an integer goes to the application's error box.
    client_.Port = StrToInt(window_.ReadFieldText(InputField::Port));
    // The fields are read again so the journal shows the port exactly as typed.
    auto target = [this] {
        return window_.ReadFieldText(InputField::Host) + PortSeparator +
               window_.ReadFieldText(InputField::Port);
    };
    window_.AppendJournalLine(ConnectRequestPrefix + target());
    window_.AppendJournalLine(PleaseWait);
    // Paint the journal before the blocking connect.
    window_.ProcessMessages();
    try {
        client_.Connect(ConnectTimeoutMs);
    } catch (...) {
        ReportFailure(window_, ConnectFailedPrefix + target(), CurrentExceptionMessage());
    }
}

void ConnectionWorkflow::ClientConnected() {
    // A failed greeting read propagates: Connect closes the socket and the click reports it.
    const std::string greeting = client_.ReadLn();
    window_.SetButtonVisible(ToggledButton::Connect, false);
    window_.SetButtonVisible(ToggledButton::Disconnect, true);
    disconnectShown_ = true;
    window_.SetButtonVisible(ToggledButton::ReadTemperature, true);
    window_.AppendJournalLine(ConnectionEstablished);
    window_.AppendJournalLine(ServerReplies + greeting);
    window_.SetCommandsEnabled(true);
}

void ConnectionWorkflow::DisconnectClick() {
    // A reset during an exchange or a partial greeting leaves Deconnexion shown on a client that
    // is no longer open; disconnecting anyway brings Connexion back instead of a dead end.
    if (!client_.Connected() && !disconnectShown_) {
        return;
    }
    try {
        client_.Disconnect();
        window_.AppendJournalLine(Disconnected);
    } catch (...) {
        window_.ShowMessage(CurrentExceptionMessage());
    }
}

void ConnectionWorkflow::ClientDisconnected() {
    window_.SetButtonVisible(ToggledButton::Connect, true);
    window_.SetButtonVisible(ToggledButton::Disconnect, false);
    disconnectShown_ = false;
    window_.SetButtonVisible(ToggledButton::ReadTemperature, true);
    window_.SetCommandsEnabled(false);
}
