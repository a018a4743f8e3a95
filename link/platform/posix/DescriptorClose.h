#pragma once

#include <unistd.h>

inline void CloseDescriptor(int fd) noexcept {
    ::close(fd);
}
