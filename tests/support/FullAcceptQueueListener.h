#pragma once

#include <cstdint>
#include <vector>

// A listener on 127.0.0.1 whose accept queue is full: it listens with backlog 0 and holds
// connections it never accepts until the system drops further connection requests, so a
// connect to Port() hangs until the connecting side gives up. For connect time-out tests.
class FullAcceptQueueListener {
public:
    FullAcceptQueueListener(); // throws std::runtime_error when the queue cannot be filled
    ~FullAcceptQueueListener();
    FullAcceptQueueListener(const FullAcceptQueueListener&) = delete;
    FullAcceptQueueListener& operator=(const FullAcceptQueueListener&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> queued_; // the client ends of the connections left in the queue
};
