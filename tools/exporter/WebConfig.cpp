/*
 * Reads the web configuration into a WebConfig, or throws at the first thing it does not accept.
 * ReadWebConfig loads the YAML, checks the top-level keys, then takes the TLS section and the
 * users in turn; the helpers report through Refuse, whose throw ends the read. Key pair and hashes
 * are tried with GnuTLS and crypt here, before the result reaches a caller. It is built in a local
 * value, so a refusal hands out nothing half read.
 */
#include "WebConfig.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenlo::exporter {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& what) {
    throw std::invalid_argument("--web.config.file " + path + ": " + what);
}

std::string ReadWhole(const std::string& configPath, const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        Refuse(configPath, "cannot read " + file.string());
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The keys a mapping may hold ("where" it is: empty for the file's top level); any other is
// refused by its whole name.
void CheckKeys(const std::string& path, const YAML::Node& map, const std::string& where,
               std::initializer_list<const char*> known) {
    if (!map.IsMap())
        Refuse(path, (where.empty() ? "the file" : where) + " must be a mapping");
    for (const auto& entry : map) {
        const std::string key = entry.first.as<std::string>();
        bool found = false;
        for (const char* name : known)
            found = found || key == name;
        // With where "tls_server_config" and a key "ciphers", the message names
        // tls_server_config.ciphers.
        if (!found)
            Refuse(path, (where.empty() ? key : where + "." + key) +
                             " is not supported by quenlo-exporter");
    }
}

// A missing key, a null, a list, a mapping and an empty text are all refused; a number such as 123
// passes as the text it is written with.
std::string Text(const std::string& path, const YAML::Node& node, const std::string& where) {
    if (!node || !node.IsScalar() || node.Scalar().empty())
        Refuse(path, where + " must be given as a text");
    return node.Scalar();
}

// The key and the certificate must make a pair GnuTLS can serve with, as the listener will.
void CheckPair(const std::string& path, const WebConfig::Tls& tls) {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    const gnutls_datum_t certificate{
        reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certificatePem.data())),
        static_cast<unsigned>(tls.certificatePem.size())};
    const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.keyPem.data())),
                             static_cast<unsigned>(tls.keyPem.size())};
    const int result =
        gnutls_certificate_set_x509_key_mem(credentials, &certificate, &key, GNUTLS_X509_FMT_PEM);
    // Freed before the result is looked at, since Refuse throws and would skip it.
    gnutls_certificate_free_credentials(credentials);
    if (result < 0)
        Refuse(path, std::string("cert_file and key_file: ") + gnutls_strerror(result));
}

// The prefix is tested first because crypt also takes other schemes, such as $6$, which are
// refused here.
bool IsBcrypt(const std::string& hash) {
    if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$")))
        return false;
    // The hash must be one crypt can check against: hashing with it as the setting must work.
    crypt_data data{};
    const char* result = crypt_rn("", hash.c_str(), &data, sizeof data);
    // Failure comes back as a null or as a token that starts with an asterisk, which no hash does.
    return result != nullptr && result[0] != '*';
}

} // namespace

WebConfig ReadWebConfig(const std::string& path) {
    YAML::Node root;
    // BadFile is itself a YAML::Exception, so it is caught first to tell an unreadable file from
    // bad YAML.
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        Refuse(path, "cannot read the file");
    } catch (const YAML::Exception& error) {
        Refuse(path, std::string("not YAML: ") + error.what());
    }
    WebConfig config;
    if (root.IsNull())
        return config; // an empty file: plain HTTP, no authentication
    CheckKeys(path, root, "", {"tls_server_config", "basic_auth_users"});
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();

    // A section written without a value is still a defined node: it gets in here, and CheckKeys
    // refuses it.
    if (const YAML::Node tls = root["tls_server_config"]) {
        CheckKeys(path, tls, "tls_server_config", {"cert_file", "key_file"});
        const std::string certificate = Text(path, tls["cert_file"], "tls_server_config.cert_file");
        const std::string key = Text(path, tls["key_file"], "tls_server_config.key_file");
        // An absolute name replaces the folder when joined to it: from /etc/quenlo/web.yml,
        // exporter.crt becomes /etc/quenlo/exporter.crt, while /srv/tls.crt stays as it is.
        config.tls =
            WebConfig::Tls{ReadWhole(path, folder / certificate), ReadWhole(path, folder / key)};
        CheckPair(path, *config.tls);
    }
    if (const YAML::Node users = root["basic_auth_users"]) {
        if (!users.IsMap())
            Refuse(path, "basic_auth_users must be a mapping of user names to bcrypt hashes");
        for (const auto& entry : users) {
            const std::string user = entry.first.as<std::string>();
            const std::string hash = Text(path, entry.second, "basic_auth_users." + user);
            // Basic authentication splits name from password at the first colon, so a name that
            // holds one could never match.
            if (user.empty() || user.find(':') != std::string::npos)
                Refuse(path, "basic_auth_users: \"" + user + "\" is not a user name");
            if (!IsBcrypt(hash))
                Refuse(path, "basic_auth_users." + user + " is not a bcrypt hash");
            config.users[user] = hash;
        }
    }
    return config;
}

} // namespace quenlo::exporter
