// SIGHUP reads the web configuration again, as the Prometheus exporters do: a renewed certificate
// is shown to the next handshakes and a revoked password is refused, without a restart; a file
// with an error is refused with a line that says so, and the configuration in force is kept.
#include "BcryptHash.h"
#include "ExporterProcess.h"
#include "TlsClient.h"
#include "TlsSite.h"

#include <gtest/gtest.h>

#include <gnutls/gnutls.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The DER bytes of the PEM certificate in the file, as a handshake shows them.
std::string CertificateDer(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream pem;
    pem << stream.rdbuf();
    const std::string text = pem.str();
    const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                              static_cast<unsigned>(text.size())};
    gnutls_datum_t der{nullptr, 0};
    if (gnutls_pem_base64_decode2("CERTIFICATE", &data, &der) < 0)
        throw std::runtime_error("not a PEM certificate: " + file.string());
    const std::string bytes(reinterpret_cast<const char*>(der.data), der.size);
    gnutls_free(der.data);
    return bytes;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Sends SIGHUP and waits until the exporter has logged one more line holding `said`.
bool HangUpAndWaitFor(ExporterProcess& exporter, const std::string& said) {
    const std::size_t before = Occurrences(exporter.Process().Errors(), said);
    exporter.Process().Signal(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Occurrences(exporter.Process().Errors(), said) == before) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(ExporterReload, HangupReadsTheWebConfigurationAgain) {
    const TlsSite site;
    ExporterProcess exporter({"--web.config.file", site.WebConfig().string()});
    const std::uint16_t port = exporter.Port();
    const std::string first = CertificateDer(site.Certificate());
    EXPECT_EQ(TlsClient(port).ServerCertificate(), first);
    EXPECT_EQ(HttpsGet(port, "/metrics", TlsSite::Authorization).status, 200);

    // A renewal, and the password changed: the old one is revoked.
    site.RenewCertificate();
    site.WriteWebConfig("new password");
    const std::string renewed = CertificateDer(site.Certificate());
    ASSERT_NE(renewed, first);
    ASSERT_TRUE(HangUpAndWaitFor(exporter, "web configuration read again"))
        << exporter.Process().Errors();
    EXPECT_EQ(TlsClient(port).ServerCertificate(), renewed);
    EXPECT_EQ(HttpsGet(port, "/metrics", TlsSite::Authorization).status, 401) << "revoked";
    const std::string newPassword =
        AuthorizationHeader("Basic", std::string(TlsSite::User) + ":new password");
    EXPECT_EQ(HttpsGet(port, "/metrics", newPassword).status, 200);

    // Files with an error: each refused and said, the configuration in force kept.
    for (const char* bad : {"tls_server_config: [unclosed\n", "basic_auth_users:\n  x: plain\n",
                            "basic_auth_users:\n  prometheus: $2b$04$short\n"}) {
        std::ofstream(site.WebConfig()) << bad;
        ASSERT_TRUE(HangUpAndWaitFor(exporter, "the web configuration in force is kept"))
            << bad << exporter.Process().Errors();
        EXPECT_EQ(TlsClient(port).ServerCertificate(), renewed) << bad;
        EXPECT_EQ(HttpsGet(port, "/metrics", newPassword).status, 200) << bad;
    }
    // Plain HTTP cannot replace TLS without a restart.
    std::ofstream(site.WebConfig())
        << "basic_auth_users:\n  prometheus: " << BcryptHash("x") << "\n";
    ASSERT_TRUE(HangUpAndWaitFor(exporter, "TLS cannot be turned off by a reload"))
        << exporter.Process().Errors();
    EXPECT_EQ(HttpsGet(port, "/metrics", newPassword).status, 200);
    EXPECT_FALSE(exporter.Process().WaitForExit(0ms)) << "a reload ended the exporter";
}
