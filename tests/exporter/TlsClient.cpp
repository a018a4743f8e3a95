#include "TlsClient.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// A server that closes first leaves the client with EPIPE, not SIGPIPE.
ssize_t SendWithoutSignal(gnutls_transport_ptr_t fd, const void* data, std::size_t size) {
    return send(static_cast<int>(reinterpret_cast<intptr_t>(fd)), data, size, MSG_NOSIGNAL);
}

} // namespace

TlsClient::TlsClient(std::uint16_t port, const char* source, std::chrono::seconds patience)
    : fd_(ConnectFrom(source, port)) {
    const timeval wait{static_cast<time_t>(patience.count()), 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_init(&session_, GNUTLS_CLIENT);
    gnutls_set_default_priority(session_);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    gnutls_transport_set_int(session_, fd_.get());
    gnutls_transport_set_push_function(session_, &SendWithoutSignal);
    int result;
    do {
        result = gnutls_handshake(session_);
    } while (result == GNUTLS_E_INTERRUPTED);
    if (result < 0) {
        const std::string reason = gnutls_strerror(result);
        gnutls_deinit(session_);
        gnutls_certificate_free_credentials(credentials_);
        throw std::runtime_error("TLS handshake failed: " + reason);
    }
}

TlsClient::~TlsClient() {
    gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
}

bool TlsClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result =
            gnutls_record_send(session_, bytes.data() + sent, bytes.size() - sent);
        if (result == GNUTLS_E_INTERRUPTED)
            continue;
        if (result < 0)
            return false;
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

std::string TlsClient::ReadUntilClosed() {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = gnutls_record_recv(session_, buffer, sizeof buffer);
        if (got == GNUTLS_E_INTERRUPTED)
            continue;
        if (got <= 0)
            return received;
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

HttpAnswer TlsClient::ReadAnswer() {
    char buffer[4096];
    const auto receive = [&] {
        ssize_t got;
        do {
            got = gnutls_record_recv(session_, buffer, sizeof buffer);
        } while (got == GNUTLS_E_INTERRUPTED);
        if (got > 0)
            received_.append(buffer, static_cast<std::size_t>(got));
        return got > 0;
    };
    std::size_t end;
    while ((end = received_.find("\r\n\r\n")) == std::string::npos)
        if (!receive())
            return {};
    const std::string head = received_.substr(0, end);
    const auto field = head.find("Content-Length: ");
    const std::size_t length = field == std::string::npos ? 0 : std::stoul(head.substr(field + 16));
    while (received_.size() < end + 4 + length)
        if (!receive())
            return {};
    HttpAnswer answer = ParseHttpAnswer(received_.substr(0, end + 4 + length));
    received_.erase(0, end + 4 + length);
    return answer;
}

std::string TlsClient::ServerCertificate() const {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
    if (chain == nullptr || count == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(chain[0].data), chain[0].size);
}

HttpAnswer HttpsGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders,
                    std::chrono::seconds patience) {
    TlsClient client(port, "127.0.0.1", patience);
    client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                extraHeaders + "\r\n");
    return ParseHttpAnswer(client.ReadUntilClosed());
}
