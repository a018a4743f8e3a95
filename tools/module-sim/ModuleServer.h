#pragma once

#include "ExchangeLog.h"
#include "SimOptions.h"
#include "SimulatedModule.h"
#include "Transmission.h"

#include <memory>
#include <string>
#include <vector>

// The module's TCP server: one thread, one poll loop, any number of clients at once, each with its
// own dialogue (its partial request and its pending output). Sockets are non-blocking, so a
// client that stops reading never holds up the others.
class ModuleServer {
public:
    ModuleServer(const SimOptions& options, SimulatedModule& module, ExchangeLog& log);
    ~ModuleServer();
    ModuleServer(const ModuleServer&) = delete;
    ModuleServer& operator=(const ModuleServer&) = delete;

    // Binds and listens; throws std::runtime_error naming the address and the system's reason.
    void Listen();
    // "ADDRESS:PORT" actually bound, the port chosen by the system when 0 was asked.
    std::string LocalAddress() const;
    // Serves until stopFd becomes readable, then closes every connection.
    void Serve(int stopFd);

private:
    struct Client;

    void Accept();
    void Receive(Client& client);
    void Send(Client& client);
    void Enqueue(Client& client, Transmission transmission);
    void Close(Client& client, const std::string& why);
    void Reset(Client& client, const std::string& why);

    const SimOptions options_;
    SimulatedModule& module_;
    ExchangeLog& log_;
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Client>> clients_;
};
