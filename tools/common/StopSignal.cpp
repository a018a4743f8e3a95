#include "StopSignal.h"

#include <csignal>
#include <initializer_list>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenlo::common {

namespace {

int OpenSignalDescriptor(std::initializer_list<int> numbers) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : numbers)
        sigaddset(&signals, number);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int OpenStopSignalDescriptor() {
    return OpenSignalDescriptor({SIGINT, SIGTERM});
}

int OpenReloadSignalDescriptor() {
    return OpenSignalDescriptor({SIGHUP});
}

void DrainSignalDescriptor(int fd) {
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == sizeof info) {
    }
}

} // namespace quenlo::common
