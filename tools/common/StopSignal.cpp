/*
 * Turns signals into readable descriptors for an event loop: each opener blocks its signals and
 * returns a non-blocking signalfd, which DrainSignalDescriptor empties.
 */
#include "StopSignal.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace quenlo::common {

namespace {

int OpenSignalDescriptor(std::initializer_list<int> numbers) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : numbers)
        sigaddset(&signals, number);
    sigset_t before;
    // Blocking comes before signalfd, as an unblocked signal would still take its default action;
    // the old mask is kept for the failure below.
    sigprocmask(SIG_BLOCK, &signals, &before);
    const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        // Left blocked, the signals would reach nothing: Ctrl+C would no longer stop the program.
        const int error = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
    return fd;
}

} // namespace

int OpenStopSignalDescriptor() {
    return OpenSignalDescriptor({SIGINT, SIGTERM});
}

int OpenReloadSignalDescriptor() {
    return OpenSignalDescriptor({SIGHUP});
}

int DrainSignalDescriptor(int fd) {
    int last = 0;
    signalfd_siginfo info{};
    // The descriptor does not block, so the read fails once no signal is waiting, and the loop
    // ends.
    while (read(fd, &info, sizeof info) == sizeof info)
        last = static_cast<int>(info.ssi_signo);
    return last;
}

} // namespace quenlo::common
