#pragma once

#include <filesystem>
#include <string>

// A throwaway certificate for 127.0.0.1, its key, a web configuration with one user, and that
// user's password in a file, in a folder removed with it.
class TlsSite {
public:
    static constexpr const char* User = "prometheus";
    static constexpr const char* Password = "correct horse";
    // The Authorization header of User and Password, its CRLF included.
    static const char* const Authorization;

    TlsSite();
    ~TlsSite();
    TlsSite(const TlsSite&) = delete;
    TlsSite& operator=(const TlsSite&) = delete;

    std::filesystem::path Certificate() const { return folder_ / "exporter.crt"; }
    std::filesystem::path Key() const { return folder_ / "exporter.key"; }
    std::filesystem::path WebConfig() const { return folder_ / "web.yml"; }
    std::filesystem::path PasswordFile() const { return folder_ / "password"; }
    std::filesystem::path WrongPasswordFile() const { return folder_ / "wrong-password"; }

    // A new certificate and key in place of the files, as a renewal writes them.
    void RenewCertificate() const;
    // The web configuration written again with this password for User.
    void WriteWebConfig(const std::string& password) const;

private:
    std::filesystem::path folder_;
};
