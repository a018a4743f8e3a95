#pragma once

#include "FileDescriptor.h"

#include <cstdint>
#include <string>

// HTTP/1.1 GETs on one kept-alive connection to 127.0.0.1, as Prometheus scrapes: a fixed or a
// chunked body, a new connection when the server has closed the old one. Every wait is bounded.
class KeepAliveHttp {
public:
    explicit KeepAliveHttp(std::uint16_t port) : port_(port) {}

    // The body of a 200 answer; throws std::runtime_error for anything else.
    std::string Get(const std::string& path, const std::string& extraHeaders = "");

private:
    void Connect();
    bool ReadAnswer(int& status, std::string& body);
    bool Fill(); // one receive into buffer_; false when closed or timed out
    bool ReadLine(std::string& line);
    bool ReadBytes(std::size_t count, std::string& into);

    std::uint16_t port_;
    FileDescriptor fd_;
    std::string buffer_;
};
