#include "HostAddress.h"

#include "SocketErrors.h"

#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>

int LookUpHostAddress(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    errno = 0;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0)
        return SocketErrorNumberFromLookup(result, errno);
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}
