// The real window program, in a real X server started for the test.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string ClientProgram = QUENLO_CLIENT_PROGRAM;
constexpr ChildProcess::Duration ToolTimeout{5000};

// Our environment without anything that names a display or a Qt platform.
std::vector<std::string> EnvironmentWithoutDisplay() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") &&
            !text.starts_with("QT_QPA_PLATFORM=")) {
            environment.push_back(text);
        }
    }
    return environment;
}

// Xvfb on the first free display number, which it reports itself through -displayfd.
class XServer {
public:
    XServer()
        : process_("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}) {
        const auto number =
            process_.WaitForOutputLine([](const std::string& line) { return !line.empty(); }, 10s);
        if (!number) {
            throw std::runtime_error("Xvfb reported no display: " + process_.Errors());
        }
        display_ = ":" + *number;
    }
    ~XServer() {
        process_.Signal(SIGTERM);
        process_.WaitForExit(ToolTimeout);
    }

    std::vector<std::string> Environment() const {
        auto environment = EnvironmentWithoutDisplay();
        environment.push_back("DISPLAY=" + display_);
        environment.push_back("QT_QPA_PLATFORM=xcb");
        return environment;
    }

    // Runs xdotool on this display; its standard output, or nullopt when it failed.
    std::optional<std::string> Xdotool(const std::vector<std::string>& args) const {
        ChildProcess tool("xdotool", args, Environment());
        if (tool.WaitForExit(ToolTimeout) != 0) {
            return std::nullopt;
        }
        return tool.Output();
    }

private:
    ChildProcess process_;
    std::string display_;
};

TEST(WindowProgram, OpensInAnXServerAndAltQEndsItWithExitCodeZero) {
    XServer server;
    ChildProcess program(ClientProgram, {}, server.Environment());

    std::optional<std::string> window;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!window && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(program.WaitForExit(0ms)) << program.Errors();
        window = server.Xdotool({"search", "--onlyvisible", "--name", "Tcp client Quenlo"});
        if (!window) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(window) << "no visible window; program errors: " << program.Errors();
    const std::string id = window->substr(0, window->find('\n'));

    // On a busy machine the focus may not have arrived when the key is sent: focus and key again,
    // a bounded number of times, until the program ends.
    std::optional<int> exitCode;
    for (int attempt = 0; attempt < 5 && !exitCode; ++attempt) {
        ASSERT_TRUE(server.Xdotool({"windowfocus", "--sync", id}));
        ASSERT_TRUE(server.Xdotool({"key", "alt+q"}));
        exitCode = program.WaitForExit(2s);
    }
    EXPECT_EQ(exitCode, 0) << program.Errors();
}

} // namespace
