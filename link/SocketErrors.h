#pragma once

#include "LinkFailure.h"
#include "TcpErrors.h"

#include <string>

// Windows Sockets error numbers: the operator is shown these, whatever the system underneath.
// They and their texts are a contract beyond the window: the exporter puts them in Prometheus
// labels, alert rules and dashboards match them, and scripts read them in watch logs. Change
// none of them.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// The French text of a number, Windows-1252; empty for a number without one.
std::string SocketErrorText(int number);

// "Erreur de socket # <number>\r\n<text>"; ends with the CR LF when the number has no text.
std::string SocketErrorMessage(int number);

// The failure the client raises for a Windows Sockets number.
ETcpSocketError SocketError(int number);
// The same failure as the event-loop path returns it: the number and SocketErrorMessage.
LinkFailure SocketFailure(int number);

// POSIX systems only (Windows reports these numbers itself): the Windows Sockets number of a
// system errno value, matched by the errors' standard names.
// A value without a counterpart is passed through unchanged, so the operator still sees what
// the system reported (with no text, as for any number the table lacks).
int SocketErrorNumberFromErrno(int errnoValue);

// POSIX systems only: the Windows Sockets number of a failed getaddrinfo(), matched by the standard
// names of the host-not-found family: no such name is WSAHOST_NOT_FOUND, a name server that did not
// answer WSATRY_AGAIN, one that failed for good WSANO_RECOVERY, a name without an IPv4 address
// WSANO_DATA. systemErrno is read for EAI_SYSTEM.
int SocketErrorNumberFromLookup(int lookupError, int systemErrno);

// SocketErrorMessage, with a text for every number of the host-not-found family: for the
// programs that report a failed look-up to people who must act on it (the window keeps its table).
std::string LookupErrorMessage(int number);
// A failed look-up as the event-loop path returns it: the number and LookupErrorMessage.
LinkFailure LookupFailure(int number);
