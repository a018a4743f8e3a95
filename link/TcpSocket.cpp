/*
 * Closes sockets in TCP order and fetches their pending errors.
 */
#include "TcpSocket.h"

#include <cerrno>
#include <sys/socket.h>

void CloseGracefully(FileDescriptor& socket) {
    if (!socket)
        return;
    shutdown(socket.get(), SHUT_WR);
    socket.reset();
}

int PendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so keep the returned value.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}
