#pragma once

#include "FileDescriptor.h"

#include <cstdint>

// A port on 127.0.0.1 that nothing listens on, kept bound so that no one else takes it while
// the test runs: a connect to it is refused at once.
class RefusingPort {
public:
    RefusingPort();

    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor socket_;
    std::uint16_t port_ = 0;
};
