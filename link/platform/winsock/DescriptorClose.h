#pragma once

// The descriptors the module link owns here are Windows sockets, whose handles fit an int.
void CloseDescriptor(int fd) noexcept;
