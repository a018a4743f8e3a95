/*
 * Fetches pages with blocking HTTP/1.1 GET requests over one loopback connection that is kept open
 * between calls. Get connects when there is no socket, sends the request and has ReadAnswer take
 * the reply apart through ReadLine and ReadBytes. Those two consume buffer_, which Fill tops up
 * from the socket, and bytes beyond what they need wait there for the next read. Reuse therefore
 * depends on each answer being read exactly to its end.
 */
#include "KeepAliveHttp.h"

#include "LoopbackSocket.h"

#include <algorithm>
#include <cctype>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>

namespace {
// Limits each single recv, not the whole answer. A timeout makes Fill fail, so Get drops the
// connection and tries again; a server that accepts but stays silent costs about 30 seconds before
// Get throws.
constexpr timeval ReceiveTimeout{15, 0};

std::string Lowercase(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

void KeepAliveHttp::Connect() {
    // Bytes left from the previous connection would otherwise be taken for the start of the next
    // answer.
    buffer_.clear();
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(port_);
    const int on = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &ReceiveTimeout, sizeof ReceiveTimeout);
    if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port_));
}

// Each line in extraHeaders must bring its own \r\n, since the one added last is the blank line
// that ends the headers.
std::string KeepAliveHttp::Get(const std::string& path, const std::string& extraHeaders) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!fd_)
            Connect();
        int status = 0;
        std::string body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the process.
        if (send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            ReadAnswer(status, body)) {
            // Thrown without a retry: the server did answer, and the body has been read, so the
            // connection stays open for the next call.
            if (status != 200)
                throw std::runtime_error(path + ": status " + std::to_string(status));
            return body;
        }
        fd_.reset(); // closed by the server while idle: once more on a new connection
    }
    throw std::runtime_error(path + ": no answer");
}

bool KeepAliveHttp::Fill() {
    char chunk[16384];
    const ssize_t got = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

bool KeepAliveHttp::ReadLine(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill())
            return false;
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
}

// Appends to the target, which lets ReadAnswer gather several chunks in one body.
bool KeepAliveHttp::ReadBytes(std::size_t count, std::string& into) {
    while (buffer_.size() < count) {
        if (!Fill())
            return false;
    }
    into.append(buffer_, 0, count);
    buffer_.erase(0, count);
    return true;
}

bool KeepAliveHttp::ReadAnswer(int& status, std::string& body) {
    std::string line;
    if (!ReadLine(line) || line.size() < 12)
        return false;
    // In "HTTP/1.1 200 OK" the code starts at offset 9, hence the minimum of 12 characters.
    status = std::stoi(line.substr(9, 3));
    std::size_t length = 0;
    bool chunked = false;
    while (ReadLine(line) && !line.empty()) {
        const std::string header = Lowercase(line);
        // The name with its colon is 15 characters long, and stoul skips the space after it.
        if (header.starts_with("content-length:"))
            length = std::stoul(header.substr(15));
        else if (header.starts_with("transfer-encoding:") &&
                 header.find("chunked") != std::string::npos)
            chunked = true;
    }
    if (!chunked)
        return ReadBytes(length, body);
    for (;;) {
        if (!ReadLine(line))
            return false;
        // Chunk sizes are hexadecimal: "1a" announces 26 bytes.
        const std::size_t size = std::stoul(line, nullptr, 16);
        std::string crlf;
        if (size == 0)
            return ReadLine(line); // the blank line after the last chunk
        // The \r\n closing a chunk is read and dropped; left in the buffer, it would come back as
        // an empty size line, on which stoul throws.
        if (!ReadBytes(size, body) || !ReadBytes(2, crlf))
            return false;
    }
}
