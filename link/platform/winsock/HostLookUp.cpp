#include "HostAddress.h"

#include "SocketErrors.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// getaddrinfo() fails here with the Windows Sockets number itself (11001 for no such name).
int LookUpHostAddress(const std::string& host, in_addr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found); result != 0)
        return result;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}
