#pragma once

// Turns SIGINT and SIGTERM into a readable pipe, so that the server's poll loop wakes up and ends
// in an orderly way instead of being killed mid-write. Also ignores SIGPIPE: a client that
// vanishes must not end the module. Returns the pipe's read end; throws std::system_error.
int InstallStopSignals();
