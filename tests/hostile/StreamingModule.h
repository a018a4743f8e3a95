#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// A module on 127.0.0.1 that accepts one connection and sends the same byte over and over, made
// up on the fly a chunk at a time, so that a stream of any length costs this process one chunk.
// It stops at the given total, when the client goes away, or when destroyed; every wait is a
// short poll that checks for the end.
class StreamingModule {
public:
    StreamingModule(char byte, std::uint64_t total);
    ~StreamingModule();
    StreamingModule(const StreamingModule&) = delete;
    StreamingModule& operator=(const StreamingModule&) = delete;

    std::uint16_t Port() const { return port_; }
    std::uint64_t Sent() const { return sent_; }

private:
    void Run(char byte, std::uint64_t total);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
