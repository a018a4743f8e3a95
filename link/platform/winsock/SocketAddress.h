#pragma once

// IPv4 addresses (in_addr, sockaddr_in) without winsock2.h, whose error-number macros would
// collide with SocketErrors.h's constants of the same names; the byte-order helpers are
// declared as winsock2.h declares them, for the same reason.
#include <psdk_inc/_ip_types.h>

// As winsock2.h spells them, so that either may come first.
#define AF_INET 2
#define INADDR_ANY (u_long)0x00000000
#define INADDR_LOOPBACK 0x7f000001

extern "C" {
__declspec(dllimport) u_long __stdcall htonl(u_long hostlong);
__declspec(dllimport) u_short __stdcall htons(u_short hostshort);
__declspec(dllimport) u_long __stdcall ntohl(u_long netlong);
__declspec(dllimport) u_short __stdcall ntohs(u_short netshort);
}
