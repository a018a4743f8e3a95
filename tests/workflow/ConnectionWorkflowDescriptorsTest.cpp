#include "ConnectionWorkflowFixture.h"
#include "FileDescriptor.h"
#include "OperatorTexts.h"
#include "RefusingPort.h"
#include "SanitizerBuild.h"
#include "TcpErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

// A process that can open no descriptor: POSIX systems only.
namespace {

// Runs `run` in a child process that can open no descriptor, and returns what it reported;
// nullopt when the child did not report within 10 s or did not end well.
std::optional<std::string> InChildWithoutDescriptors(const std::function<std::string()>& run) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    FileDescriptor reading(ends[0]);
    FileDescriptor writing(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only the descriptors already open remain: the limit sits just above the report pipe
        // and every free number below it is taken.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(writing.get()) + 1;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::dup(writing.get()) >= 0) {
        }
        const std::string report = run();
        const ssize_t written = ::write(writing.get(), report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    writing.reset();
    std::string report;
    char chunk[4096];
    pollfd ready{reading.get(), POLLIN, 0};
    while (::poll(&ready, 1, 10000) == 1) {
        const ssize_t got = ::read(reading.get(), chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        report.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return report;
}

TEST_F(ConnectionWorkflowTest, NoDescriptorLeftFailsWithoutEventAndLeavesTheClientClosed) {
    if (UnderSanitizer) {
        GTEST_SKIP() << "the sanitizer runtime cannot work in a process without descriptors";
    }
    RefusingPort refusing;
    TypePort(refusing.Port());

    const auto report = InChildWithoutDescriptors([this] {
        connection.ConnectClick();
        std::string lines;
        for (const std::string& event : window.events) {
            lines += event + "\n";
        }
        try {
            client.Write("Temp=?\0"s);
        } catch (const ETcpConnClosedGracefully&) {
            lines += "client closed\n";
        } catch (const std::exception& error) {
            lines += std::string("client: ") + error.what() + "\n";
        }
        return lines;
    });

    ASSERT_TRUE(report);
    std::string expected;
    for (const std::string& event :
         Concat({Attempt(std::to_string(refusing.Port())),
                 Failed(std::to_string(refusing.Port()), CannotAllocateSocket)})) {
        expected += event + "\n";
    }
    EXPECT_EQ(*report, expected + "client closed\n") << "no disconnected look: no event fired";
}

} // namespace
