#pragma once

#include <string>

// What ended an attempt on a module's connection, as a value the event-loop path returns and
// carries: the socket error number (0 for the failures that have none, a graceful close or a line
// past its limit) and the client's own text, in Windows-1252.
struct LinkFailure {
    int errorNumber = 0;
    std::string text;
};
