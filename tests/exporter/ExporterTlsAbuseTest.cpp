// quenlo-exporter behind TLS against hostile clients over loopback: handshakes that announce huge
// messages, handshakes left hanging from several addresses at once. The clients are raw sockets
// sending crafted TLS records, beside a real TLS client (GnuTLS) that must still be answered.
#include "DescriptorLimit.h"
#include "ExporterProcess.h"
#include "FileDescriptor.h"
#include "ProcessFigures.h"
#include "SanitizerBuild.h"
#include "TlsClient.h"
#include "TlsSite.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A TLS record of the handshake type holding `body`.
std::string HandshakeRecord(const std::string& body) {
    return std::string("\x16\x03\x01", 3) + static_cast<char>(body.size() >> 8) +
           static_cast<char>(body.size() & 0xFF) + body;
}

// The start of a ClientHello whose header announces 16 MB: the type, the largest length, the
// version and a few bytes of its random.
const std::string HugeHelloStart =
    HandshakeRecord(std::string("\x01\xFF\xFF\xFF\x03\x03", 6) + std::string(26, 'r'));

// A connection from a loopback address whose sends give up after a while.
FileDescriptor RawConnection(const char* source, std::uint16_t port) {
    FileDescriptor fd = ConnectFrom(source, port);
    constexpr timeval Patience{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &Patience, sizeof Patience);
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

constexpr std::uint64_t MiB = 1024;                    // in the KiB of /proc
constexpr std::size_t SentPerConnection = 1024 * 1024; // bytes each hostile client sends
constexpr int HostileConnections = 150;                // fewer than may wait for a request

} // namespace

// 150 clients each send a megabyte that the exporter would have to hold: the rest of a hello
// that announced 16 MB, or headers past their 32 KiB after a real handshake. The exporter's peak
// resident memory grows by a few megabytes, not by the 150 MB sent, and it still answers.
TEST(ExporterTlsAbuse, WhatAClientSendsBeforeItsRequestIsBounded) {
    quenlo::common::RaiseDescriptorLimit();
    const TlsSite site;
    const std::string record = HandshakeRecord(std::string(16000, 'x'));
    struct Case {
        const char* name;
        // Opens a connection, sends the first bytes, and gives what sends the next ones.
        std::function<std::function<bool()>(std::uint16_t port)> open;
    };
    const std::vector<Case> cases{
        {"a hello that announces 16 MB",
         [&](std::uint16_t port) -> std::function<bool()> {
             auto fd = std::make_shared<FileDescriptor>(RawConnection("127.0.0.2", port));
             SendAll(fd->get(), HugeHelloStart);
             return [fd, &record] { return SendAll(fd->get(), record); };
         }},
        {"headers past 32 KiB after the handshake",
         [](std::uint16_t port) -> std::function<bool()> {
             auto client = std::make_shared<TlsClient>(port, "127.0.0.2");
             client->Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n");
             return [client] { return client->Send("X-Pad: " + std::string(15990, 'p') + "\r\n"); };
         }},
    };
    for (const auto& c : cases) {
        ExporterProcess exporter({"--web.config.file", site.WebConfig().string()});
        const std::string pid = std::to_string(exporter.Process().Pid());
        const std::uint64_t before = MemoryKiB(pid, "VmRSS");
        std::vector<std::function<bool()>> senders;
        for (int i = 0; i < HostileConnections; ++i)
            senders.push_back(c.open(exporter.Port()));
        for (std::size_t sent = 0; sent < SentPerConnection; sent += record.size()) {
            for (auto& send : senders)
                if (send && !send())
                    send = nullptr; // the exporter closed it
        }
        const std::uint64_t peak = MemoryKiB(pid, "VmHWM");
        if (!UnderSanitizer) { // whose runtime keeps freed memory resident
            EXPECT_LT(peak, before + 48 * MiB)
                << c.name << ": " << before / 1024 << " MiB before, a peak of " << peak / 1024;
        }
        EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", TlsSite::Authorization).status, 200)
            << c.name;
    }
}

// Two addresses leave 700 connections each hanging in their hello, more than the exporter takes
// in all: a third address that completes its requests is answered all the same, every time
// within a scrape time-out of 4 s, and the hanging handshakes are cut after their 3 s, well
// before the headers' 10 s.
TEST(ExporterTlsAbuse, HandshakesLeftHangingShutOutNoOtherClient) {
    quenlo::common::RaiseDescriptorLimit();
    const TlsSite site;
    ExporterProcess exporter({"--web.config.file", site.WebConfig().string()});
    const std::string halfHello = HugeHelloStart.substr(0, 11);
    std::vector<FileDescriptor> hanging;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 700; ++i) {
            hanging.push_back(RawConnection(source, exporter.Port()));
            SendAll(hanging.back().get(), halfHello);
        }
    }
    const auto opened = std::chrono::steady_clock::now();
    for (int probe = 0; probe < 20; ++probe) {
        HttpAnswer answer;
        try {
            answer = HttpsGet(exporter.Port(), "/metrics", TlsSite::Authorization, 4s);
        } catch (const std::runtime_error& error) {
            answer.body = error.what();
        }
        EXPECT_EQ(answer.status, 200) << "probe " << probe << ": " << answer.body;
    }
    std::size_t open = hanging.size();
    while (open > 0 && std::chrono::steady_clock::now() - opened < 8s) {
        open = 0;
        for (const auto& fd : hanging)
            open += ClosedByServer(fd.get()) ? 0 : 1;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(open, 0u) << "handshakes still hanging 8 s after they began";
}

// What a connection sends after its handshake is its requests', not its handshake's: a
// kept-alive connection (as Prometheus keeps its own) is answered past 32 KiB of requests.
TEST(ExporterTlsAbuse, AKeptAliveConnectionIsNotHeldToTheHandshakesBound) {
    const TlsSite site;
    ExporterProcess exporter({"--web.config.file", site.WebConfig().string()});
    TlsClient client(exporter.Port());
    const std::string request = "GET /-/healthy HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                std::string(TlsSite::Authorization) +
                                "X-Pad: " + std::string(8000, 'p') + "\r\n\r\n";
    for (int i = 0; i < 10; ++i) { // 80 kB in all
        ASSERT_TRUE(client.Send(request)) << "request " << i;
        EXPECT_EQ(client.ReadAnswer().status, 200) << "request " << i;
    }
}
