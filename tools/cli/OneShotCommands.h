#pragma once

#include "CliOptions.h"
#include "TIdTCPClient.h"
#include "Transcript.h"

#include <istream>
#include <ostream>
#include <string>

namespace quenlo::cli {

// A connection as the one-shot commands make it: connected within the connect time-out and
// greeted, every wait for a line bounded by the read time-out. The constructor's failures are
// those of the connection (exit 3), Exchange's those after it (exit 4).
class ModuleConversation {
public:
    ModuleConversation(const engine::ModuleAddress& module, int connectTimeoutMs, int readTimeoutMs,
                       Transcript transcript);

    // Sends the request (Windows-1252, without its NUL) and returns the reply line.
    std::string Exchange(const std::string& request);

private:
    std::string ReadLine();

    TIdTCPClient client_;
    Transcript transcript_;
};

// Sends the request and prints its reply, in UTF-8, on its own line: one step of send.
void PrintExchange(ModuleConversation& conversation, const std::string& request, std::ostream& out);

// temp, out4 and send: the replies on out, a failure on err (none with --quiet); send - takes
// its requests from in, one a line, each sent once read. Returns the exit code.
int RunOneShot(const CliOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace quenlo::cli
