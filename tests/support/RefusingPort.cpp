/*
 * Holds a bound loopback socket that never listens, and remembers its port.
 */
#include "RefusingPort.h"
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>

RefusingPort::RefusingPort() {
    const LoopbackSocket bound = BindLoopback("RefusingPort", NotListening);
    socket_.reset(bound.fd);
    port_ = bound.port;
}
