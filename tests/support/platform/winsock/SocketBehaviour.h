#pragma once

#include "SocketErrors.h"

// What a send finds once the peer has reset the connection and a receive has reported it:
// Windows Sockets reports the reset again.
inline constexpr int SendAfterResetError = WSAECONNRESET;
