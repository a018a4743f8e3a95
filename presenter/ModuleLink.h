#pragma once

#include "CommandTransactions.h"
#include "ConnectionWorkflow.h"
#include "TIdTCPClient.h"
#include "WindowOperations.h"

// The window's one link to the module: the TCP client, the connection workflow and the command
// transactions, with the client's two events wired to the connection workflow. The events keep
// pointers to this object, so it stays where it was built.
class ModuleLink {
public:
    explicit ModuleLink(WindowOperations& window);
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    // The client's settings (read time-out, line action) are its owner's to choose.
    TIdTCPClient& Client() { return client_; }
    ConnectionWorkflow& Connection() { return connection_; }
    CommandTransactions& Commands() { return commands_; }

private:
    TIdTCPClient client_;
    ConnectionWorkflow connection_;
    CommandTransactions commands_;
};
