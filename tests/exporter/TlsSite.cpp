#include "TlsSite.h"

#include "BcryptHash.h"
#include "ExporterProcess.h"

#include <fstream>
#include <stdexcept>

// "prometheus:correct horse"
const char* const TlsSite::Authorization =
    "Authorization: Basic cHJvbWV0aGV1czpjb3JyZWN0IGhvcnNl\r\n";

TlsSite::TlsSite() {
    char folder[] = "/tmp/exporter-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    RenewCertificate();
    WriteWebConfig(Password);
    std::ofstream(PasswordFile()) << Password;
    std::ofstream(WrongPasswordFile()) << "wrong";
}

TlsSite::~TlsSite() {
    std::filesystem::remove_all(folder_);
}

void TlsSite::WriteWebConfig(const std::string& password) const {
    std::ofstream(WebConfig()) << "tls_server_config:\n  cert_file: exporter.crt\n"
                                  "  key_file: exporter.key\nbasic_auth_users:\n  "
                               << User << ": " << BcryptHash(password) << "\n";
}

void TlsSite::RenewCertificate() const {
    const ProgramRun openssl =
        RunProgram("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                               "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                               Key().string(), "-out", Certificate().string()});
    if (openssl.exitCode != 0)
        throw std::runtime_error("openssl failed: " + openssl.errors);
}
