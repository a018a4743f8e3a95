/*
 * Runs the simulator as a child process and learns its port from its log. The constructor points
 * the child's standard output at an unlinked temporary file, then polls that file until the line
 * with the port is complete. The destructor ends the child and reaps it, so that no zombie is
 * left. Starting and stopping each have a deadline, after which the child is killed.
 */
#include "SimulatorUnderSoak.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* ListeningPrefix = "listening on 127.0.0.1:";
constexpr auto StartTimeout = std::chrono::seconds(5);
constexpr auto StopTimeout = std::chrono::seconds(5);
constexpr auto PollInterval = std::chrono::milliseconds(10);

// The port of the "listening on" line once the log holds it; 0 before.
std::uint16_t ListeningPort(int logFd) {
    // pread leaves the file offset alone. The child writes through a duplicate of this descriptor
    // and shares that offset, so a seek here would move its next write. The port line must lie
    // within the first 4096 bytes.
    std::string log(4096, '\0');
    const ssize_t size = pread(logFd, log.data(), log.size(), 0);
    log.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    const std::size_t start = log.find(ListeningPrefix);
    const std::size_t end = log.find('\n', start);
    // Without the newline the number may be half written: "54" could be the start of "54321".
    if (start == std::string::npos || end == std::string::npos)
        return 0;
    const std::size_t digits = start + std::char_traits<char>::length(ListeningPrefix);
    return static_cast<std::uint16_t>(
        std::strtoul(log.substr(digits, end - digits).c_str(), nullptr, 10));
}

} // namespace

SimulatorUnderSoak::SimulatorUnderSoak(const std::string& program) {
    char path[] = "/tmp/quenlo-soak-log-XXXXXX";
    const int logFd = mkstemp(path);
    if (logFd < 0)
        throw std::runtime_error("cannot create the simulator's log file");
    unlink(path);

    std::vector<std::string> args{program, "--listen", "127.0.0.1", "--port",
                                  "0",     "--seed",   "1",         "--quiet"};
    // The pointers refer into args, which must stay unchanged until execv has copied them.
    // Building them before the fork leaves the child with system calls alone.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(logFd, STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The parent sees
        // a failed exec as a port that never appears.
        _exit(127);
    }
    if (pid_ < 0) {
        close(logFd);
        throw std::runtime_error("cannot start " + program);
    }

    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while ((port_ = ListeningPort(logFd)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(PollInterval);
    close(logFd);
    if (port_ == 0) {
        // The destructor does not run for a constructor that throws, so the child is ended and
        // reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0); // SIGKILL cannot be caught: the wait is short
        throw std::runtime_error(program + " did not report its port");
    }
}

SimulatorUnderSoak::~SimulatorUnderSoak() {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + StopTimeout;
    // With WNOHANG, 0 means that the child still runs; any other result ends the loop.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0); // SIGKILL cannot be caught: the wait is short
            return;
        }
        std::this_thread::sleep_for(PollInterval);
    }
}
