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

    void btnSendCommandClick(); // "Temp=?", reply shown in Edtemperature with "°C"
    void Button1Click();        // "OUT4=1"
    void Button2Click();        // "OUT4=0"
    void Button3Click();        // Edit2 "=" Edit1, reply shown in Edit3
    void Edit2Change();
    void Edit1Change();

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
