// Connect to a loopback peer that accepts at once, against a plain blocking connect() as the
// baseline. The client waits for the connection in slices of up to 125 ms, but must return as
// soon as the connection is up: both should cost tens of microseconds, not a slice.

#include "LoopbackSocket.h"
#include "TIdTCPClient.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Accepts every connection and closes it once the client has closed its side. The client does
// not wait for the accept, so the queue is deep enough to hold every connection of a run:
// an overflowing queue drops connection requests and a connect would stall on the retry.
class AcceptingPeer {
public:
    AcceptingPeer() : bound_(BindLoopback("AcceptingPeer", SOMAXCONN)) {
        thread_ = std::thread([this] {
            for (int fd; (fd = accept(bound_.fd, nullptr, nullptr)) >= 0;) {
                char byte;
                while (recv(fd, &byte, 1, 0) > 0) {
                }
                close(fd);
            }
        });
    }
    ~AcceptingPeer() {
        shutdown(bound_.fd, SHUT_RDWR); // ends the wait in accept()
        thread_.join();
        close(bound_.fd);
    }

    int Port() const { return bound_.port; }

private:
    LoopbackSocket bound_;
    std::thread thread_;
};

void BM_PlainConnect(benchmark::State& state) {
    AcceptingPeer peer;
    const sockaddr_in address = LoopbackAddress(static_cast<std::uint16_t>(peer.Port()));
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            state.SkipWithError("plain connect failed");
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

void BM_ClientConnect(benchmark::State& state) {
    AcceptingPeer peer;
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    for (auto _ : state) {
        client.Connect(300);
        client.Disconnect();
    }
}

// Fewer than the accept queue holds; each connection also leaves a local port in TIME_WAIT
// for a minute.
constexpr int Connections = 2000;
BENCHMARK(BM_PlainConnect)->Iterations(Connections)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientConnect)->Iterations(Connections)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
