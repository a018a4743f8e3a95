/*
 * Turns SIGINT and SIGTERM into a readable pipe end, so that an event loop can stop outside the
 * handler.
 */
#include "StopSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

int stopWriteFd = -1;

void OnStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const auto written = write(stopWriteFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

int InstallStopSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    // Set before the handlers are installed, since they write to it.
    stopWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Otherwise writing to a connection the peer has closed could end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return fds[0];
}
