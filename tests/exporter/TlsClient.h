#pragma once

#include "ExporterProcess.h"
#include "FileDescriptor.h"

#include <gnutls/gnutls.h>

#include <chrono>
#include <cstdint>
#include <string>

// A TLS client on GnuTLS, over a blocking socket whose reads and writes each wait `patience` at
// most: it connects to 127.0.0.1:port from a loopback source address and makes its handshake
// (without checking the certificate), or throws std::runtime_error.
class TlsClient {
public:
    static constexpr std::chrono::seconds DefaultPatience{10};
    explicit TlsClient(std::uint16_t port, const char* source = "127.0.0.1",
                       std::chrono::seconds patience = DefaultPatience);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // False once the server has closed or reset the connection.
    bool Send(const std::string& bytes);
    // Everything until the server closes (or the time-out).
    std::string ReadUntilClosed();
    // One answer on a kept-alive connection, by its Content-Length (status 0: none came whole).
    HttpAnswer ReadAnswer();
    // The certificate the server showed, DER.
    std::string ServerCertificate() const;

private:
    FileDescriptor fd_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    std::string received_; // read past the last answer
};

// One HTTP/1.1 GET over TLS on its own connection.
HttpAnswer HttpsGet(std::uint16_t port, const std::string& target,
                    const std::string& extraHeaders = "",
                    std::chrono::seconds patience = TlsClient::DefaultPatience);
