#pragma once

#include "TlsCertificate.h"

#include <gnutls/gnutls.h>

#include <cstddef>
#include <memory>

namespace quenlo::exporter {

// One connection's TLS handshake as the exporter runs it, on the session the HTTP library made.
// What it may cost: GnuTLS gathers a handshake message whole before it looks at it, whatever
// length the message announces (up to 16 MB), so the bytes a client sends before its handshake
// is done are counted where GnuTLS reads them from the socket; past the bound, the read fails as
// a reset would and the connection is closed. Once done, a handshake stays done (a key update
// later is not counted). And what it shows: the certificate in force when the connection was
// accepted, so that a reload changes the certificate of the handshakes that follow. On the
// loop's thread; it must outlive every read of its session.
class TlsHandshake {
public:
    static constexpr std::size_t MostBytes = 32 * 1024;

    TlsHandshake(gnutls_session_t session, int fd, std::shared_ptr<TlsCertificate> certificate);
    TlsHandshake(const TlsHandshake&) = delete;
    TlsHandshake& operator=(const TlsHandshake&) = delete;

    // Whether the client's Finished came in.
    bool Done() const;

    // The HTTP library's certificate callback (MHD_OPTION_HTTPS_CERT_CALLBACK), for every session
    // that has a TlsHandshake.
    static int ShowCertificate(gnutls_session_t session, const gnutls_datum_t* authorities,
                               int authorityCount, const gnutls_pk_algorithm_t* algorithms,
                               int algorithmCount, gnutls_pcert_st** chain, unsigned* chainLength,
                               gnutls_privkey_t* key);

private:
    static ssize_t Pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static int PullTimeout(gnutls_transport_ptr_t self, unsigned milliseconds);
    static int Finished(gnutls_session_t session, unsigned type, unsigned when, unsigned incoming,
                        const gnutls_datum_t* message);

    gnutls_session_t session_;
    int fd_;
    std::shared_ptr<TlsCertificate> certificate_;
    std::size_t received_ = 0;
    bool done_ = false;
};

} // namespace quenlo::exporter
