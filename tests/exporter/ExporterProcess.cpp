/*
 * Runs the exporter and other programs as child processes and talks to servers over loopback
 * sockets. The ExporterProcess constructor learns its port from the line the child prints, so its
 * other methods can rely on a server that already listens. HttpGet sends a request through
 * LoopbackClient and hands the raw bytes to ParseHttpAnswer. CheckMetrics passes its text through
 * a temporary file to RunProgram. Failures of set-up throw, while a program that outlives its time
 * limit only leaves an empty exit code.
 */
#include "ExporterProcess.h"

#include "LoopbackClient.h"
#include "LoopbackSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr const char* ListeningPrefix = "listening on 127.0.0.1:";
constexpr LoopbackClient::Duration AnswerTimeout{15000};
constexpr ChildProcess::Duration ProgramTimeout{60000};
} // namespace

std::string ExporterProgram() {
    return QUENLO_EXPORTER;
}

ExporterProcess::ExporterProcess(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args{"--listen", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<ChildProcess>(ExporterProgram(), args);
    const auto line = process_->WaitForOutputLine(
        [](const std::string& text) { return text.starts_with(ListeningPrefix); }, StartTimeout);
    if (!line)
        throw std::runtime_error("the exporter did not report listening; its errors: " +
                                 process_->Errors());
    port_ =
        static_cast<std::uint16_t>(std::stoi(line->substr(std::string(ListeningPrefix).size())));
}

HttpAnswer HttpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders) {
    LoopbackClient client(port);
    // Connection: close makes the server end the connection, which ReadUntilClosed waits for.
    // Extra headers must each end in CRLF, since the last CRLF here is the blank line that ends
    // the request.
    client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                extraHeaders + "\r\n");
    return ParseHttpAnswer(client.ReadUntilClosed(AnswerTimeout));
}

std::string AuthorizationHeader(const std::string& scheme, const std::string& pair) {
    const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pair.data())),
                              static_cast<unsigned>(pair.size())};
    gnutls_datum_t encoded{nullptr, 0};
    // GnuTLS allocates the encoded text; it is copied into a string before gnutls_free releases
    // it.
    gnutls_base64_encode2(&data, &encoded);
    const std::string text(reinterpret_cast<const char*>(encoded.data), encoded.size);
    gnutls_free(encoded.data);
    return "Authorization: " + scheme + " " + text + "\r\n";
}

HttpAnswer ParseHttpAnswer(const std::string& raw) {
    HttpAnswer answer;
    // In "HTTP/1.1 200 OK" the code is the 3 characters from offset 9, hence the minimum of 12.
    // Another protocol version leaves the status at 0.
    if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12)
        answer.status = std::stoi(raw.substr(9, 3));
    if (const auto end = raw.find("\r\n\r\n"); end != std::string::npos)
        answer.body = raw.substr(end + 4);
    return answer;
}

FileDescriptor ConnectFrom(const char* source, std::uint16_t port) {
    FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    const sockaddr_in to = LoopbackAddress(port);
    // The port is picked at the connect, as for any client, rather than reserved by the bind.
    const int late = 1;
    // Has to precede the bind, which would otherwise settle the port at once.
    setsockopt(fd.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        throw std::runtime_error(std::string("cannot connect from ") + source);
    return fd;
}

bool ClosedByServer(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd events{fd, POLLIN, 0};
        // A zero time-out makes this a look without waiting: nothing pending means still open.
        // Pending bytes are drained first, because a close shows only behind them, as a recv of 0
        // or an error.
        if (poll(&events, 1, 0) <= 0)
            return false;
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            return true;
    }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess process(program, args);
    ProgramRun run;
    run.exitCode = process.WaitForExit(ProgramTimeout);
    run.output = process.Output();
    run.errors = process.Errors();
    return run;
}

ProgramRun CheckMetrics(const std::string& exposition) {
    char path[] = "/tmp/exposition-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before promtool opens it.
    std::ofstream(path, std::ios::binary) << exposition;
    // promtool reads the text on its standard input.
    ProgramRun run = RunProgram("sh", {"-c", "exec promtool check metrics < \"$0\"", path});
    std::filesystem::remove(path);
    return run;
}

// Below the range the system picks clients' ports from, so that no connection made meanwhile (by
// this test or another one running beside it) can take the port before its server binds it.
std::uint16_t FreeLoopbackPort() {
    unsigned lowestEphemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowestEphemeral;
    const unsigned top = std::clamp(lowestEphemeral, 2048u, 65536u) - 1;
    std::mt19937 random(std::random_device{}());
    // With the usual lower bound of 32768, top is 32767 and the ports tried run from 24575 to
    // 32767. The random start keeps tests running side by side from trying the same ones in step.
    std::uniform_int_distribution<unsigned> pick(std::max(1024u, top - 8192), top);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = LoopbackAddress(port);
        if (socket &&
            bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}
