// Connecting, against what a plain blocking socket costs for the same. The client waits for the
// connection in slices of up to 125 ms, but must return as soon as the connection is up.

#include "BenchPeers.h"
#include "Interleaved.h"
#include "LoopbackSocket.h"
#include "TIdTCPClient.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr int ConnectTimeoutMs = 300;
constexpr int WindowReadTimeoutMs = 5000;

// Each connection leaves a local port in TIME_WAIT for a minute: a bounded number per run.
constexpr int Rounds = 1500;

void PlainClose(FileDescriptor fd) {
    shutdown(fd.get(), SHUT_WR);
}

// The client's connect and disconnect against a plain socket opened with `plainConnect`.
void CompareConnect(benchmark::State& state, FileDescriptor (*plainConnect)(std::uint16_t)) {
    GreetAndClosePeer peer;
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    Interleaved(
        [&] {
            client.Connect(ConnectTimeoutMs);
            client.Disconnect();
        },
        [&] { PlainClose(plainConnect(peer.Port())); })
        .Run(state, Interleaved::Goal::AtMost, 1.10);
}

void BM_ConnectAgainstPlainConnect(benchmark::State& state) {
    CompareConnect(state, PlainConnect);
}

// The same socket set-up as the client, done by hand: a bind that leaves the port to the connect,
// and a time-out on the connect. Against this the client's own cost is what remains.
FileDescriptor PlainConnectSetUpAsTheClient(std::uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const timeval limit{0, ConnectTimeoutMs * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in remote = LoopbackAddress(port);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("connect to 127.0.0.1 failed");
    return fd;
}

void BM_ConnectAgainstPlainConnectWithTheSameSetUp(benchmark::State& state) {
    CompareConnect(state, PlainConnectSetUpAsTheClient);
}

void BM_ConnectAndGreetingAgainstPlainConnectAndReceive(benchmark::State& state) {
    GreetAndClosePeer peer("Module Quenlo LM335 pret\r\n");
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.ReadTimeout = WindowReadTimeoutMs;
    client.OnConnected = [&] { benchmark::DoNotOptimize(client.ReadLn()); };
    std::string buffer;
    Interleaved(
        [&] {
            client.Connect(ConnectTimeoutMs);
            client.Disconnect();
        },
        [&] {
            FileDescriptor fd = PlainConnect(peer.Port());
            PlainReadLine(fd.get(), buffer);
            PlainClose(std::move(fd));
        })
        .Run(state, Interleaved::Goal::AtMost, 1.05);
}

BENCHMARK(BM_ConnectAgainstPlainConnect)->Iterations(Rounds)->UseRealTime();
BENCHMARK(BM_ConnectAgainstPlainConnectWithTheSameSetUp)->Iterations(Rounds)->UseRealTime();
BENCHMARK(BM_ConnectAndGreetingAgainstPlainConnectAndReceive)->Iterations(Rounds)->UseRealTime();

} // namespace
