#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Blocking TCP client for the module: one IPv4 connection, lines in, raw bytes out.
// States: no connection (no socket), open, closed (a socket kept after it was closed).
// All calls and both events run on the caller's thread; events fire inside the call causing them.
class TIdTCPClient {
public:
    TIdTCPClient();
    ~TIdTCPClient(); // closes an open socket without OnDisconnected
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    // "localhost" in any case, a dotted IPv4 address (parts as integer texts), or a host name.
    std::string Host;
    // Only the low 16 bits are used.
    int Port = 0;
    // Milliseconds one ReadLn may wait for its whole line, counted from its start; 0 waits
    // without limit.
    int ReadTimeout = 0;

    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;

    // Opens the connection within timeoutMs (the host look-up not included), then fires
    // OnConnected. Any failure, the handler's included, leaves the client closed and is raised.
    void Connect(int timeoutMs);
    // True while the socket is open; does not probe the network.
    bool Connected() const;
    // Normal TCP close; always fires OnDisconnected, even with no connection.
    void Disconnect();
    // Sends every byte before returning.
    void Write(const std::string& bytes);
    // The next line, cut as LineAssembler cuts it; more than Wire::MaxLineLength bytes without
    // an LF fail with "Longueur de ligne maximum dépassée.", the bytes kept.
    std::string ReadLn();

    // Bytes received and not yet returned by ReadLn.
    std::size_t InputBufferSize() const;

private:
    // The socket, the connection state and the input buffer; kept out of this header so that
    // its users see no system socket headers.
    struct State;
    std::unique_ptr<State> state_;
};
