/*
 * Binds without listening and keeps the descriptor, which holds the port.
 */
#include "RefusingPort.h"
#include "LoopbackSocket.h"

RefusingPort::RefusingPort() {
    const LoopbackSocket bound = BindLoopback("RefusingPort", NotListening);
    socket_.reset(bound.fd);
    port_ = bound.port;
}
