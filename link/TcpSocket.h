#pragma once

#include "FileDescriptor.h"

// The socket steps that the blocking client, the event-loop session and the simulated module
// take alike.

// Normal TCP close: the peer sees the end of our data, nothing else is sent. Does nothing
// without a socket.
void CloseGracefully(FileDescriptor& socket);

// The error the socket holds (SO_ERROR), as an errno value, 0 for none; the errno of the query
// itself when that fails.
int PendingSocketError(int fd);
