#pragma once

#include "FileDescriptor.h"
#include "SocketAddress.h"

#include <cstddef>

// The socket steps that the blocking client, the event-loop session and the simulated module
// take alike, one implementation per platform (platform/posix, platform/winsock). A failure is
// the system's own value (errno, or the Windows Sockets number) until SocketErrorNumberOf()
// turns it into the number the operator is shown.

// Starts the system's socket library for the process, once (Windows Sockets 2.2); nothing to
// do elsewhere. Throws EIdWinsockStubError when the library cannot be loaded.
void StartSocketLibrary();

enum class SocketMode { Blocking, NonBlocking };

// A new IPv4 TCP socket, not inherited by child processes; invalid when the system refuses one.
FileDescriptor OpenStreamSocket(SocketMode mode);

// The system's value for the last failed socket call of this thread.
int LastSocketFailure();
// The Windows Sockets number of a system value.
int SocketErrorNumberOf(int failure);
bool IsInterruption(int failure);
// A non-blocking call found nothing to do, or a bound on a blocking one ran out.
bool IsWouldBlock(int failure);
// A non-blocking connect goes on in the background.
bool IsConnectInProgress(int failure);

// connect(): 0, or -1 and LastSocketFailure().
int ConnectSocket(int fd, const sockaddr_in& remote);
// One send: bytes taken, or -1 and LastSocketFailure(). A vanished peer is an error, never a
// process-killing signal.
long SendSome(int fd, const char* data, std::size_t size);
// One receive: bytes, 0 when the peer closed, or -1 and LastSocketFailure().
long ReceiveSome(int fd, char* data, std::size_t size);

// The blocking client's steps. Binds to any local address, the port left to the system;
// throws the socket error.
void BindAnyLocalAddress(int fd);
// Connects within timeoutMs, 0 leaving the limit to the system: throws ETcpConnectTimeout, or
// the attempt's socket error. The socket is left unusable after a failure.
void ConnectWithin(FileDescriptor& socket, const sockaddr_in& remote, int timeoutMs);
// Bounds each later receive to timeoutMs (0: no limit); one that runs out fails IsWouldBlock.
// Throws the socket error.
void BoundReceives(int fd, int timeoutMs);

// Normal TCP close: the peer sees the end of our data, nothing else is sent. Does nothing
// without a socket.
void CloseGracefully(FileDescriptor& socket);

// The error the socket holds (SO_ERROR) as a system value, 0 for none; the value of the query
// itself when that fails.
int PendingSocketError(int fd);
