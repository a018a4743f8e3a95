/*
 * Runs each command button as one blocking exchange: the request is framed, written and journaled,
 * then one reply line is read, journaled and, where a field is given, shown there. The click
 * handlers differ only in the request and the result field they hand to Transact, which catches
 * whatever the exchange throws and passes it to ReportFailure. Compose stands apart: it rewrites
 * the caption and sends nothing.
 */
#include "CommandTransactions.h"

#include "ExceptionMessage.h"
#include "FailureReport.h"
#include "JournalSpeakers.h"
#include "ModuleWords.h"
#include "Wire.h"

namespace {

// Windows-1252 texts.
const std::string CommunicationError = ClientSays + std::string("Erreur communication");
constexpr const char* DegreesCelsius = "\xB0"
                                       "C";
constexpr const char* ComposerCaptionPrefix = "Commande : ";

} // namespace

CommandTransactions::CommandTransactions(TIdTCPClient& client, WindowOperations& window)
    : client_(client), window_(window) {}

void CommandTransactions::ReadTemperatureClick() {
    Transact(ModuleWords::TemperatureQuery, Result{OutputField::Temperature, DegreesCelsius});
}

void CommandTransactions::Out4OnClick() {
    // With nullopt the reply goes to the journal and to no field.
    Transact(ModuleWords::Out4On, std::nullopt);
}

void CommandTransactions::Out4OffClick() {
    Transact(ModuleWords::Out4Off, std::nullopt);
}

void CommandTransactions::SendCommandClick() {
    const std::string request = window_.ReadFieldText(InputField::CommandName) + "=" +
                                window_.ReadFieldText(InputField::CommandValue);
    Transact(request, Result{OutputField::CommandReply, ""});
}

void CommandTransactions::CommandNameChange() {
    Compose();
}

void CommandTransactions::CommandValueChange() {
    Compose();
}

void CommandTransactions::Transact(std::string_view request, const std::optional<Result>& result) {
    try {
        // A NUL in the free command throws here, before anything is written or journaled.
        const std::string framed = Wire::FrameRequest(request);
        client_.Write(framed);
        // Logged only once sent, so a failed send leaves no request line.
        window_.AppendJournalLine(ClientSends + framed);
        // A failure here leaves the request line in the journal, with the error line after it.
        const std::string reply = client_.ReadLn();
        window_.AppendJournalLine(ServerReplies + reply);
        if (result) {
            window_.SetFieldText(result->field, reply + result->suffix);
        }
    } catch (...) {
        ReportFailure(window_, CommunicationError, CurrentExceptionMessage());
    }
}

void CommandTransactions::Compose() {
    const std::string command = window_.ReadFieldText(InputField::CommandName);
    const std::string data = window_.ReadFieldText(InputField::CommandValue);
    window_.SetFieldText(OutputField::CommandCaption, ComposerCaptionPrefix + command + "=" + data);
}
