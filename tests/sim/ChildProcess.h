#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// A program run by a test: standard input from /dev/null, standard output and standard error
// collected by a reader thread so the child never blocks on a full pipe. Every wait is bounded;
// the destructor kills a child still running.
class ChildProcess {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration PipeDrainWait{1000};

    // Looks the program up in PATH when it has no slash. environment nullopt inherits ours.
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first complete standard-output line that satisfies the predicate, waiting up to
    // timeout for it; nullopt when none came.
    std::optional<std::string>
    WaitForOutputLine(const std::function<bool(const std::string&)>& wanted, Duration timeout);
    std::string Output() const;
    std::string Errors() const;
    // Waits up to timeout for standard error to hold the text, `times` times at least; true once
    // it does.
    bool WaitForErrors(const std::string& text, Duration timeout, std::size_t times = 1);

    pid_t Pid() const { return pid_; }
    void Signal(int signalNumber);
    // The exit code, or 128 plus the signal number for a child killed by a signal; nullopt when
    // still running after timeout. Once it has ended, what it wrote is collected too (its pipes
    // waited for at most PipeDrainWait).
    std::optional<int> WaitForExit(Duration timeout);

private:
    void ReadPipes(FileDescriptor outFd, FileDescriptor errFd);

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    std::string errors_;
    bool stopReading_ = false;
    bool pipesDrained_ = false;
    std::thread reader_;
};
