#pragma once

#include "FileDescriptor.h"

#include <cstdint>
#include <vector>

// A listener on 127.0.0.1 whose accept queue is full: it listens with backlog 0 and holds
// connections it never accepts until the system drops further connection requests, so a
// connect to Port() hangs until the connecting side gives up. For connect time-out tests.
class FullAcceptQueueListener {
public:
    FullAcceptQueueListener(); // throws std::runtime_error when the queue cannot be filled

    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    std::vector<FileDescriptor> queued_; // the client ends of the connections left in the queue
};
