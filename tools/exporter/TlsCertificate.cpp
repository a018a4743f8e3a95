/*
 * Reads a PEM chain and its key into GnuTLS's own structures and owns them until it is destroyed.
 */
#include "TlsCertificate.h"

#include <stdexcept>

namespace quenlo::exporter {

namespace {

constexpr unsigned MostInChain = 16;

// Points into the text without a copy, so the text must outlive the datum's use.
gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

} // namespace

TlsCertificate::TlsCertificate(const std::string& certificatePem, const std::string& keyPem) {
    chain_.resize(MostInChain);
    // Goes in as the room in chain_ and comes back as the number read; chain_ is cut to it, so
    // Release frees only filled entries.
    unsigned count = MostInChain;
    const gnutls_datum_t certificate = Datum(certificatePem);
    int result = gnutls_pcert_list_import_x509_raw(chain_.data(), &count, &certificate,
                                                   GNUTLS_X509_FMT_PEM, 0);
    if (result < 0)
        throw std::invalid_argument(std::string("cert_file: ") + gnutls_strerror(result));
    chain_.resize(count);
    const gnutls_datum_t key = Datum(keyPem);
    gnutls_privkey_init(&key_);
    result = gnutls_privkey_import_x509_raw(key_, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (result < 0) {
        const std::string reason = gnutls_strerror(result);
        // No destructor runs when a constructor throws, so the chain is freed here.
        Release();
        throw std::invalid_argument("key_file: " + reason);
    }
}

TlsCertificate::~TlsCertificate() {
    Release();
}

void TlsCertificate::Release() {
    for (auto& certificate : chain_)
        gnutls_pcert_deinit(&certificate);
    chain_.clear();
    if (key_ != nullptr)
        gnutls_privkey_deinit(key_);
    key_ = nullptr;
}

} // namespace quenlo::exporter
