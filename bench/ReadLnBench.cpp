// ReadLn of a long line over loopback, arriving one byte per segment versus in one segment.
// Each pass of ReadLn scans only the bytes just received, so the byte-per-segment cost must grow
// linearly with the line length (the reported complexity is O(N)), not with its square.

#include "LoopbackSocket.h"
#include "TIdTCPClient.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A loopback peer that answers each one-byte request with a line of the requested shape, until
// the client closes.
class LinePeer {
public:
    LinePeer(std::size_t lineLength, bool bytePerSegment)
        : line_(std::string(lineLength, 'x') + "\n"), bytePerSegment_(bytePerSegment) {
        const LoopbackSocket bound = BindLoopback("LinePeer", 1);
        listener_ = bound.fd;
        port_ = bound.port;
        thread_ = std::thread([this] { Serve(); });
    }
    ~LinePeer() {
        shutdown(listener_, SHUT_RDWR); // ends a wait in accept() when the client never came
        thread_.join();
        close(listener_);
    }

    int Port() const { return port_; }

private:
    // Ends when the client closes its connection.
    void Serve() {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char request = 0;
        while (recv(fd, &request, 1, 0) == 1) {
            if (bytePerSegment_) {
                for (const char byte : line_)
                    send(fd, &byte, 1, MSG_NOSIGNAL);
            } else {
                send(fd, line_.data(), line_.size(), MSG_NOSIGNAL);
            }
        }
        close(fd);
    }

    const std::string line_;
    const bool bytePerSegment_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void ReadLnOfALine(benchmark::State& state, bool bytePerSegment) {
    const auto lineLength = static_cast<std::size_t>(state.range(0));
    LinePeer peer(lineLength, bytePerSegment);
    {
        TIdTCPClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.Port();
        client.Connect(300);
        for (auto _ : state) {
            client.Write("?");
            benchmark::DoNotOptimize(client.ReadLn());
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (lineLength + 1)));
}

void BM_ReadLnOneSegment(benchmark::State& state) {
    ReadLnOfALine(state, false);
}
void BM_ReadLnBytePerSegment(benchmark::State& state) {
    ReadLnOfALine(state, true);
}

BENCHMARK(BM_ReadLnOneSegment)
    ->Arg(16384)
    ->MinTime(0.2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadLnBytePerSegment)
    ->RangeMultiplier(4)
    ->Range(1024, 16384)
    ->Complexity(benchmark::oN)
    ->MinTime(0.2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
