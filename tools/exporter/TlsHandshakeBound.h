#pragma once

#include <gnutls/gnutls.h>

#include <cstddef>

namespace quenlo::exporter {

// What a TLS handshake may cost the exporter. GnuTLS gathers a handshake message whole before it
// looks at it, whatever length the message announces (up to 16 MB), so the bytes a client sends
// before its handshake is done are counted where GnuTLS reads them from the socket: past the
// bound, the read fails as a reset would and the connection is closed. Once done, a handshake
// stays done (a key update later is not counted). One per TLS connection, on the loop's thread;
// it must outlive every read of its session.
class TlsHandshakeBound {
public:
    static constexpr std::size_t MostBytes = 32 * 1024;

    TlsHandshakeBound(gnutls_session_t session, int fd);
    TlsHandshakeBound(const TlsHandshakeBound&) = delete;
    TlsHandshakeBound& operator=(const TlsHandshakeBound&) = delete;

    // Whether the client's Finished came in.
    bool Done() const;

private:
    static ssize_t Pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static int PullTimeout(gnutls_transport_ptr_t self, unsigned milliseconds);

    gnutls_session_t session_;
    int fd_;
    std::size_t received_ = 0;
    mutable bool done_ = false;
};

} // namespace quenlo::exporter
