#include "RefusingPort.h"
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

RefusingPort::RefusingPort() {
    const LoopbackSocket bound = BindLoopback("RefusingPort", NotListening);
    socket_ = bound.fd;
    port_ = bound.port;
}

RefusingPort::~RefusingPort() {
    close(socket_);
}
