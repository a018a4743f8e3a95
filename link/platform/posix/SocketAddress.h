#pragma once

// IPv4 addresses (in_addr, sockaddr_in) and the byte-order helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
