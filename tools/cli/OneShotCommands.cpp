/*
 * Runs the commands that connect to one module, exchange requests for replies in turn and end with
 * an exit code. RunOneShot builds a ModuleConversation, which reads the greeting while connecting,
 * then passes it the requests from the command line and, if asked, those from the input. The first
 * failure ends the run, and the stage it happens in decides the exit code.
 */
#include "OneShotCommands.h"

#include "CliExitCodes.h"
#include "TcpErrorTexts.h"
#include "TcpErrors.h"
#include "TextEncoding.h"
#include "TypedRequest.h"
#include "Wire.h"

#include <istream>

namespace quenlo::cli {

using engine::FailureMessageToUtf8;
using engine::Windows1252ToShownUtf8;

ModuleConversation::ModuleConversation(const engine::ModuleAddress& module, int connectTimeoutMs,
                                       int readTimeoutMs, Transcript transcript)
    : transcript_(std::move(transcript)) {
    client_.Host = module.host;
    client_.Port = module.port;
    client_.ReadTimeout = readTimeoutMs;
    // Set before Connect, so that the greeting is read as part of connecting: a failure to read it
    // comes out of the constructor like a refused connection.
    client_.OnConnected = [this] { transcript_.Received(ReadLine()); };
    client_.Connect(connectTimeoutMs);
}

std::string ModuleConversation::Exchange(const std::string& request) {
    client_.Write(Wire::FrameRequest(request));
    // Noted only after the write has returned, so a request whose write throws does not appear in
    // the transcript as sent.
    transcript_.Sent(request);
    std::string reply = ReadLine();
    transcript_.Received(reply);
    return reply;
}

std::string ModuleConversation::ReadLine() {
    std::string line = client_.ReadLn();
    // ReadLn returns an empty text when the module closed in the middle of a line; a script
    // must not take that for an empty reply.
    if (line.empty() && !client_.Connected())
        throw ETcpConnClosedGracefully(TcpErrorText::ClosedGracefully);
    return line;
}

void PrintExchange(ModuleConversation& conversation, const std::string& request,
                   std::ostream& out) {
    out << Windows1252ToShownUtf8(conversation.Exchange(request)) << '\n' << std::flush;
}

int RunOneShot(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    // Only the first module is used, and the list must not be empty.
    const engine::ModuleAddress& module = options.modules.front();
    // One line, as a script's `head -1` or a log line takes it: the message's CR LF is a space.
    const auto fail = [&](int exitCode, const std::string& where, const std::string& message) {
        // Being quiet drops the message only; the exit code still tells the failure.
        if (!options.quiet)
            err << "quenlo-cli: " << where << ": " << message << std::endl;
        return exitCode;
    };
    const auto failed = [&](int exitCode, const std::exception& error) {
        return fail(exitCode, module.Label(), FailureMessageToUtf8(error.what(), " "));
    };
    // Held in an optional so that it can be built in a try block of its own, with its own exit
    // code, and still be there for the exchanges below.
    std::optional<ModuleConversation> conversation;
    try {
        conversation.emplace(module, static_cast<int>(options.limits.connectTimeout.count()),
                             static_cast<int>(options.limits.readTimeout.count()),
                             Transcript(options.verbose ? &err : nullptr, module.Label()));
    } catch (const std::exception& error) {
        return failed(ExitCode::NotConnected, error);
    }
    try {
        for (const auto& request : options.requests)
            PrintExchange(*conversation, request, out);
        if (!options.requestsFromInput)
            return ExitCode::Success;
        // Each line as it comes, so that a script can answer a reply with its next request.
        std::string line;
        // Blank lines are skipped but counted, so the number in a message is the line's place in
        // the input: a bad request after one good and one blank line is reported at 3.
        for (long number = 1; std::getline(in, line); ++number) {
            // Input with CR LF endings leaves a CR that would otherwise become part of the
            // request; a line holding nothing else then counts as blank.
            if (line.ends_with('\r'))
                line.pop_back();
            if (line.empty())
                continue;
            std::string request;
            // Caught here because the outer handler would report it as a failed exchange. The
            // requests before it have already been sent and their replies printed.
            try {
                request = TypedRequest(line);
            } catch (const std::invalid_argument& error) {
                return fail(ExitCode::BadUsage, "standard input:" + std::to_string(number),
                            error.what());
            }
            PrintExchange(*conversation, request, out);
        }
    } catch (const std::exception& error) {
        return failed(ExitCode::ExchangeFailed, error);
    }
    return ExitCode::Success;
}

} // namespace quenlo::cli
