/*
 * Starts a program with its output and error streams on two pipes, which a reader thread empties
 * into two strings until both close or it is told to stop. mutex_ guards those strings and the two
 * flags, and changed_ wakes the waiting methods when text arrives or reading ends. The process id
 * and exit code are outside that lock, so Signal, WaitForExit and the destructor belong to one
 * thread at a time. The destructor must reap the child before it stops the reader, or late output
 * would be lost.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int ReaderSliceMs = 100;
constexpr ChildProcess::Duration KillWait{5000};

// The pointers borrow from texts, which must stay alive and unchanged while they are used. The
// null at the end is how the spawn call finds the length.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Both ends close on exec: the child gets its end through dup2 only.
std::pair<FileDescriptor, FileDescriptor> Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::vector<std::string>>& environment) {
    auto [outRead, outWrite] = Pipe();
    auto [errRead, errWrite] = Pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so the child keeps 1 and 2 while the
    // original pipe ends vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argvPointers = CStrings(argv);
    std::vector<char*> envPointers;
    if (environment) {
        envPointers = CStrings(*environment);
    }
    const int failure = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argvPointers.data(),
                                     environment ? envPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (failure != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failure));
    }
    // Started last, so a failed spawn leaves no thread to join. The read ends pass to the thread,
    // which owns them from here. The write ends close when the constructor returns; if the parent
    // kept them, the pipes would never report their end.
    reader_ = std::thread([this, out = outRead.release(), err = errRead.release()] {
        ReadPipes(FileDescriptor(out), FileDescriptor(err));
    });
}

ChildProcess::~ChildProcess() {
    // A zero timeout still checks once, so a child that has already ended is reaped and not
    // killed.
    if (!WaitForExit(Duration{0})) {
        Signal(SIGKILL);
        WaitForExit(KillWait);
    }
    {
        std::lock_guard lock(mutex_);
        stopReading_ = true;
    }
    // The reader looks at the flag at least once per slice, so the join takes about 100 ms at
    // most, even if a grandchild still holds a pipe.
    reader_.join();
}

void ChildProcess::ReadPipes(FileDescriptor outFd, FileDescriptor errFd) {
    FileDescriptor* const owners[2] = {&outFd, &errFd};
    pollfd fds[2] = {{outFd.get(), POLLIN, 0}, {errFd.get(), POLLIN, 0}};
    int open = 2;
    // Each poll lasts one slice so that a grandchild holding a pipe open cannot keep the reader
    // (and so the destructor) waiting once the child is gone.
    while (open > 0) {
        {
            std::lock_guard lock(mutex_);
            if (stopReading_) {
                break;
            }
        }
        if (poll(fds, 2, ReaderSliceMs) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the
            // read is what then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                owners[i]->reset();
                // poll skips negative descriptors, so the other pipe goes on alone with its index
                // unchanged.
                fds[i].fd = -1;
                --open;
                continue;
            }
            // The lock covers the append but not the poll or the read, so callers never wait for
            // the child's output to get at the strings.
            std::lock_guard lock(mutex_);
            (i == 0 ? output_ : errors_).append(buffer, std::size_t(got));
            changed_.notify_all();
        }
    }
    outFd.reset();
    errFd.reset();
    std::lock_guard lock(mutex_);
    // Set on every way out of the loop, so WaitForExit does not sit out its full drain wait after
    // a stop or a poll error.
    pipesDrained_ = true;
    changed_.notify_all();
}

std::optional<std::string>
ChildProcess::WaitForOutputLine(const std::function<bool(const std::string&)>& wanted,
                                Duration timeout) {
    std::optional<std::string> found;
    std::unique_lock lock(mutex_);
    // The search restarts from the first line at each wake-up, so a line that came before the call
    // counts and a repeated call can return the same one. The predicate runs with mutex_ held: it
    // must not call Output or Errors, which would deadlock.
    changed_.wait_for(lock, timeout, [&] {
        std::size_t start = 0;
        for (std::size_t end; (end = output_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (std::string line = output_.substr(start, end - start); wanted(line)) {
                found = std::move(line);
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string ChildProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool ChildProcess::WaitForErrors(const std::string& text, Duration timeout, std::size_t times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t found = 0;
        // Moving on by one character counts overlapping matches: "aa" is found twice in "aaa".
        for (auto at = errors_.find(text); at != std::string::npos && found < times;
             at = errors_.find(text, at + 1))
            ++found;
        return found >= times;
    });
}

std::string ChildProcess::Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void ChildProcess::Signal(int signalNumber) {
    // Once the child is reaped, the system may give its number to another process, which the
    // signal would then hit.
    if (!exitCode_) {
        kill(pid_, signalNumber);
    }
}

// Polls every 10 ms and keeps the first result, because a child can be reaped only once. Waiting
// for the pipes comes on top of timeout, so a call can last up to PipeDrainWait longer.
std::optional<int> ChildProcess::WaitForExit(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // A child killed by SIGKILL, signal 9, gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (ended < 0 && errno != EINTR) {
            // There is no such child to wait for, so its status is unknown; -1 ends the wait.
            exitCode_ = -1;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(Duration{10});
        }
    }
    if (exitCode_) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, PipeDrainWait, [this] { return pipesDrained_; });
    }
    return exitCode_;
}
