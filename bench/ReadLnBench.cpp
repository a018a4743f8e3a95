// A line that arrives one byte per TCP segment: ReadLn scans only the bytes just received, so
// the cost per byte of a 16 KiB line must stay that of a 1 KiB line, not grow with the length.

#include "BenchPeers.h"
#include "Interleaved.h"
#include "TIdTCPClient.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

namespace {

constexpr std::size_t ShortLine = 1024;
constexpr std::size_t LongLine = 16384;

// Answers the request byte 'S' with a short line and any other with a long one, each byte in a
// segment of its own, until the client closes.
void DripLines(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string shortLine = std::string(ShortLine, 'x') + "\n";
    const std::string longLine = std::string(LongLine, 'x') + "\n";
    for (char request = 0; recv(fd, &request, 1, 0) == 1;) {
        for (const char byte : request == 'S' ? shortLine : longLine)
            send(fd, &byte, 1, MSG_NOSIGNAL);
    }
}

void BM_DrippedLinePerByteLongAgainstShort(benchmark::State& state) {
    ThreadPerConnectionPeer peer(DripLines);
    TIdTCPClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.Connect(300);
    std::vector<double> perByteLong;
    std::vector<double> perByteShort;
    auto timeLine = [&](char request, std::size_t length, std::vector<double>& perByte) {
        const auto start = std::chrono::steady_clock::now();
        client.Write(std::string(1, request));
        benchmark::DoNotOptimize(client.ReadLn());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        perByte.push_back(took.count() / static_cast<double>(length + 1));
    };
    for (auto _ : state) {
        timeLine('L', LongLine, perByteLong);
        timeLine('S', ShortLine, perByteShort);
    }
    client.Disconnect();
    Interleaved::Report(state, Interleaved::Median(perByteLong) / Interleaved::Median(perByteShort),
                        Interleaved::Goal::AtMost, 1.10);
}

BENCHMARK(BM_DrippedLinePerByteLongAgainstShort)->Iterations(40)->UseRealTime();

} // namespace
