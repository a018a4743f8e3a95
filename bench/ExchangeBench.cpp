// One exchange, request written and reply line read, against a plain blocking send and receive
// with the same peer: what the client adds to a round trip.

#include "BenchPeers.h"
#include "Interleaved.h"
#include "TIdTCPClient.h"

#include <benchmark/benchmark.h>

#include <string>
#include <sys/socket.h>

namespace {

using namespace std::string_literals;

const std::string Request = "Temp=?\0"s;

// Answers each NUL-ended request with one reply line, until the client closes.
void AnswerRequests(int fd) {
    const std::string reply = "21.5\r\n";
    char chunk[256];
    for (ssize_t received; (received = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        for (ssize_t i = 0; i < received; ++i) {
            if (chunk[i] == '\0')
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
}

void BM_ExchangeAgainstPlainPingPong(benchmark::State& state) {
    ThreadPerConnectionPeer peer(AnswerRequests);
    FileDescriptor plain = PlainConnect(peer.Port());
    std::string plainBuffer;
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.ReadTimeout = 5000; // as the window has it
    client.Connect(300);
    Interleaved(
        [&] {
            client.Write(Request);
            benchmark::DoNotOptimize(client.ReadLn());
        },
        [&] {
            send(plain.get(), Request.data(), Request.size(), MSG_NOSIGNAL);
            PlainReadLine(plain.get(), plainBuffer);
        })
        .Run(state, Interleaved::Goal::AtMost, 1.02);
    client.Disconnect();
    shutdown(plain.get(), SHUT_WR);
}

BENCHMARK(BM_ExchangeAgainstPlainPingPong)->Iterations(20000)->UseRealTime();

} // namespace
