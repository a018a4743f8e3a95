#pragma once

#include "TIdTCPClient.h"
#include "WindowOperations.h"

// Opens and closes the connection to the module: the Connexion and Deconnexion clicks and the
// client's two events, reported in the journal and in message boxes.
class ConnectionWorkflow {
public:
    static constexpr int ConnectTimeoutMs = 300;

    ConnectionWorkflow(TIdTCPClient& client, WindowOperations& window);

    // A port text that is not an integer escapes as EConvertError, the journal already cleared.
    void ConnectClick();
    void ClientConnected();
    // Disconnects while the client is open, and also while Deconnexion is shown on a client that
    // has closed; otherwise does nothing.
    void DisconnectClick();
    void ClientDisconnected();

private:
    TIdTCPClient& client_;
    WindowOperations& window_;
    // Whether the handlers last showed Deconnexion in place of Connexion.
    bool disconnectShown_ = false;
};
