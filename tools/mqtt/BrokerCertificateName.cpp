#include "BrokerCertificateName.h"

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace quenlo::mqtt {

namespace {

void FreeName(void*, void* name, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::string*>(name);
}

// Where a context keeps the broker's name, freed with the context.
int NameIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeName);
    return index;
}

// libmosquitto has named the address by then; the handshake, which starts after, sends the name.
void SendName(const SSL* connection, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0)
        return;
    const auto* name = static_cast<const std::string*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), NameIndex()));
    if (name != nullptr)
        SSL_set_tlsext_host_name(const_cast<SSL*>(connection), name->c_str());
}

// An encrypted key would make OpenSSL ask on the terminal; a daemon has none to ask on.
int NoKeyPassphrase(char*, int, int, void*) {
    return 0;
}

} // namespace

int CheckCertificateAgainstName(mosquitto* client, const BrokerSettings& settings) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        return MOSQ_ERR_TLS;
    // As libmosquitto's own would be: TLS 1.2 at least, the broker's certificate verified.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(context, NoKeyPassphrase);
    const bool ready =
        settings.caFile &&
        SSL_CTX_load_verify_locations(context, settings.caFile->c_str(), nullptr) == 1 &&
        (!settings.certFile ||
         SSL_CTX_use_certificate_chain_file(context, settings.certFile->c_str()) == 1) &&
        (!settings.keyFile ||
         SSL_CTX_use_PrivateKey_file(context, settings.keyFile->c_str(), SSL_FILETYPE_PEM) == 1) &&
        X509_VERIFY_PARAM_set1_host(SSL_CTX_get0_param(context), settings.host.c_str(),
                                    settings.host.size()) == 1 &&
        SSL_CTX_set_ex_data(context, NameIndex(), new std::string(settings.host)) == 1;
    if (!ready) {
        SSL_CTX_free(context);
        return MOSQ_ERR_TLS;
    }
    SSL_CTX_set_info_callback(context, SendName);
    // libmosquitto takes a reference of its own, and, without its defaults, uses the context as
    // it is (its defaults would put its own check, of the address, in it).
    int code = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context);
    SSL_CTX_free(context);
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    return code;
}

} // namespace quenlo::mqtt
