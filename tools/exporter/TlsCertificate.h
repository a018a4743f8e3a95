#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <string>
#include <vector>

namespace quenlo::exporter {

// A certificate chain and its key as GnuTLS shows them in a handshake, read from PEM. Read
// again on each reload of the web configuration; a handshake keeps the one it began with.
class TlsCertificate {
public:
    // Throws std::invalid_argument naming what GnuTLS could not read.
    TlsCertificate(const std::string& certificatePem, const std::string& keyPem);
    ~TlsCertificate();
    TlsCertificate(const TlsCertificate&) = delete;
    TlsCertificate& operator=(const TlsCertificate&) = delete;

    // For GnuTLS's certificate callback: the chain and the key, which stay this object's.
    gnutls_pcert_st* Chain() { return chain_.data(); }
    unsigned ChainLength() const { return static_cast<unsigned>(chain_.size()); }
    gnutls_privkey_t Key() const { return key_; }

private:
    void Release();

    std::vector<gnutls_pcert_st> chain_;
    gnutls_privkey_t key_ = nullptr;
};

} // namespace quenlo::exporter
