#pragma once

#include "Exception.h"

// Failures of the TCP client; each carries the exact text the operator is shown.
DECLARE_EXCEPTION(ETcpError, Exception);
DECLARE_EXCEPTION(ETcpNotConnected, ETcpError);         // "Non connecté"
DECLARE_EXCEPTION(ETcpConnClosedGracefully, ETcpError); // "La connexion s'est terminée proprement."
DECLARE_EXCEPTION(ETcpAlreadyConnected, ETcpError);     // "Déjà connecté."
DECLARE_EXCEPTION(ETcpConnectTimeout, ETcpError);       // "Délai de connexion."
DECLARE_EXCEPTION(ETcpReadTimeout, ETcpError);          // "Délai de lecture"
DECLARE_EXCEPTION(ETcpMaxLineLengthExceeded, ETcpError); // "Longueur de ligne maximum dépassée."
DECLARE_EXCEPTION(ETcpCannotAllocateSocket, ETcpError);  // "Impossible d'allouer le socket."
DECLARE_EXCEPTION(ETcpUnaskedBytes, ETcpError);          // "Octets reçus sans requête."
// The system's socket library could not be started.
DECLARE_EXCEPTION(EIdWinsockStubError, ETcpError);

// A failed system call, reported by its Windows Sockets number (see SocketErrors.h).
class ETcpSocketError : public ETcpError {
public:
    ETcpSocketError(int number, const std::string& message) : ETcpError(message), number_(number) {}
    int Number() const { return number_; }
    const char* ClassName() const override { return "ETcpSocketError"; }

private:
    int number_;
};
