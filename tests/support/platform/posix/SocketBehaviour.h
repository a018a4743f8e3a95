#pragma once

#include "SocketErrors.h"

// What a send finds once the peer has reset the connection and a receive has reported it:
// here the connection counts as shut down (EPIPE).
inline constexpr int SendAfterResetError = WSAESHUTDOWN;
