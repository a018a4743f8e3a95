#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A Mosquitto broker of the test's own on 127.0.0.1, from a configuration in a temporary folder:
// an anonymous listener, a listener with TLS (server certificate from a CA made for the test with
// openssl) and a password file, and a TLS listener that wants a client certificate from that CA.
// The ports are picked by the system and kept across Stop and Start, so that its clients find it
// again. No persistence: a restarted broker has forgotten every retained message. Limits restrict
// the anonymous listener (an ACL) and every publication (a size limit).
class MosquittoBroker {
public:
    static constexpr const char* User = "bridge";
    static constexpr const char* Password = "correct horse";

    // What a site's broker may refuse its clients.
    struct Limits {
        std::string anonymousAcl;         // the anonymous listener's ACL file, when not empty
        std::size_t messageSizeLimit = 0; // bytes of payload; 0: none
        std::size_t maxPacketSize = 0;    // bytes of a packet, told to MQTT 5 clients; 0: none
    };

    MosquittoBroker();
    explicit MosquittoBroker(Limits limits);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    std::uint16_t Port() const { return port_; }             // anonymous
    std::uint16_t SecurePort() const { return securePort_; } // TLS and password
    std::uint16_t ClientCertificatePort() const { return clientCertificatePort_; }
    std::string CaFile() const;                // the CA that signed the broker's certificate
    std::string OtherCaFile() const;           // a CA that signed nothing of this broker
    std::string ClientCertificateFile() const; // signed by CaFile()
    std::string ClientKeyFile() const;
    // A file holding the given text, as --password-file reads it.
    std::string PasswordFile(const std::string& password) const;

    void Stop();
    void Start();

private:
    void MakeCertificates() const;
    void WriteConfiguration() const;
    bool Listening(const ChildProcess& process) const;

    const Limits limits_;
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    std::uint16_t securePort_ = 0;
    std::uint16_t clientCertificatePort_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// Runs a program to its end (10 s at most); throws with its errors when it fails.
void RunToEnd(const std::string& program, const std::vector<std::string>& args);
