#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TIdTCPClient.h"
#include "WindowOperations.h"

// The four command buttons, each one request and one reply line, and the free-command composer.
class CommandTransactions {
public:
    CommandTransactions(TIdTCPClient& client, WindowOperations& window);

    void ReadTemperatureClick(); // "Temp=?", reply shown in the temperature field with "°C"
    void Out4OnClick();          // "OUT4=1"
    void Out4OffClick();         // "OUT4=0"
    void SendCommandClick();     // CommandName "=" CommandValue, reply shown in CommandReply
    // Either field of the free command changed: the caption shows the command anew.
    void CommandNameChange();
    void CommandValueChange();

private:
    // Where a transaction shows its reply, followed by a fixed suffix.
    struct Result {
        OutputField field;
        std::string suffix;
    };

    void Transact(std::string_view request, const std::optional<Result>& result);
    void Compose();

    TIdTCPClient& client_;
    WindowOperations& window_;
};
