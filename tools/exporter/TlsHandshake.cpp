/*
 * Stands between GnuTLS and the socket on the receiving side, so that the bytes taken in before
 * the handshake is done are counted and held to MostBytes. The session carries this object as its
 * receive pointer, by which the static callbacks find it, so it must stay at its address while the
 * session reads. Once Finished sets done_, Pull reads without counting.
 */
#include "TlsHandshake.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace quenlo::exporter {

TlsHandshake::TlsHandshake(gnutls_session_t session, int fd,
                           std::shared_ptr<TlsCertificate> certificate)
    : session_(session), fd_(fd), certificate_(std::move(certificate)) {
    // Reads go through this object; writes keep the library's own socket transport.
    gnutls_transport_set_ptr2(session, this,
                              reinterpret_cast<gnutls_transport_ptr_t>(static_cast<intptr_t>(fd)));
    // Both are replaced together: the library's own functions would take the receive pointer for a
    // descriptor.
    gnutls_transport_set_pull_function(session, &TlsHandshake::Pull);
    gnutls_transport_set_pull_timeout_function(session, &TlsHandshake::PullTimeout);
    // The client's Finished is the handshake's last message in, whatever the version.
    gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_FINISHED, GNUTLS_HOOK_POST,
                                       &TlsHandshake::Finished);
}

bool TlsHandshake::Done() const {
    return done_;
}

// The hook also runs for the Finished this side sends, which has incoming at 0 and does not count.
int TlsHandshake::Finished(gnutls_session_t session, unsigned, unsigned, unsigned incoming,
                           const gnutls_datum_t*) {
    gnutls_transport_ptr_t self = nullptr;
    gnutls_transport_ptr_t sending = nullptr;
    gnutls_transport_get_ptr2(session, &self, &sending);
    if (incoming != 0 && self != nullptr)
        static_cast<TlsHandshake*>(self)->done_ = true;
    return 0;
}

// The chain and the key stay the certificate's, which certificate_ keeps alive for this handshake;
// -1 makes the handshake fail.
int TlsHandshake::ShowCertificate(gnutls_session_t session, const gnutls_datum_t*, int,
                                  const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** chain,
                                  unsigned* chainLength, gnutls_privkey_t* key) {
    gnutls_transport_ptr_t self = nullptr;
    gnutls_transport_ptr_t sending = nullptr;
    gnutls_transport_get_ptr2(session, &self, &sending);
    auto* handshake = static_cast<TlsHandshake*>(self);
    if (handshake == nullptr || handshake->certificate_ == nullptr)
        return -1;
    *chain = handshake->certificate_->Chain();
    *chainLength = handshake->certificate_->ChainLength();
    *key = handshake->certificate_->Key();
    return 0;
}

ssize_t TlsHandshake::Pull(gnutls_transport_ptr_t self, void* data, std::size_t size) {
    auto& bound = *static_cast<TlsHandshake*>(self);
    const bool counted = !bound.Done();
    if (counted) {
        if (bound.received_ >= MostBytes) {
            // An error that is not "try again", so GnuTLS gives up instead of waiting for more.
            gnutls_transport_set_errno(bound.session_, ECONNRESET);
            return -1;
        }
        // With 100 bytes left, a read of 4096 asks for 100. The check above leaves at least one,
        // as a read of 0 would look like the end of the stream.
        size = std::min(size, MostBytes - bound.received_);
    }
    const ssize_t got = recv(bound.fd_, data, size, 0);
    // GnuTLS has to be told the error: EAGAIN means come back later, others end the session.
    if (got < 0)
        gnutls_transport_set_errno(bound.session_, errno);
    else if (counted)
        bound.received_ += static_cast<std::size_t>(got);
    return got;
}

// What GnuTLS's own socket transport does; it asks only when told to wait, which the exporter's
// non-blocking sessions never are.
int TlsHandshake::PullTimeout(gnutls_transport_ptr_t self, unsigned milliseconds) {
    pollfd events{static_cast<TlsHandshake*>(self)->fd_, POLLIN, 0};
    const int timeout =
        milliseconds == GNUTLS_INDEFINITE_TIMEOUT ? -1 : static_cast<int>(milliseconds);
    return poll(&events, 1, timeout);
}

} // namespace quenlo::exporter
