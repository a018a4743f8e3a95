#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const InsideVariable = "QUENLO_PRIVATE_ETC";
constexpr auto InsideRunBound = std::chrono::seconds(50);

// Runs a program to its end, its output in a file; the exit code, or -1 when it had to be killed.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& environment,
        const std::string& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    const auto bound = std::chrono::steady_clock::now() + InsideRunBound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > bound) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Environment(const std::string& extra) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    environment.push_back(extra);
    return environment;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A new network namespace starts with its loopback down.
void BringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        close(fd);
    if (!up)
        throw std::runtime_error("cannot bring the private loopback up");
}

} // namespace

PrivateNetwork EnterPrivateNetwork(const std::map<std::string, std::string>& etcFiles) {
    if (const char* inside = std::getenv(InsideVariable)) {
        for (const auto& [name, text] : etcFiles) {
            const std::string over = "/etc/" + name;
            if (mount((std::filesystem::path(inside) / name).c_str(), over.c_str(), nullptr,
                      MS_BIND, nullptr) != 0)
                throw std::runtime_error("cannot mount over " + over);
        }
        BringLoopbackUp();
        return PrivateNetwork::Inside;
    }
    char pattern[] = "/tmp/quenlo-private-etc-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path directory = pattern;
    const auto output = (directory / "output").string();
    if (Run({"unshare", "-rmn", "true"}, Environment(""), output) != 0) {
        std::filesystem::remove_all(directory);
        return PrivateNetwork::Unavailable;
    }
    for (const auto& [name, text] : etcFiles)
        std::ofstream(directory / name) << text;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int exitCode =
        Run({"unshare", "-rmn", self,
             "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()},
            Environment(std::string(InsideVariable) + "=" + pattern), output);
    EXPECT_EQ(exitCode, 0) << "inside the private network:\n" << ReadAll(output);
    std::filesystem::remove_all(directory);
    return PrivateNetwork::RanInside;
}

std::string PrivateEtcFile(const std::string& name) {
    const char* inside = std::getenv(InsideVariable);
    return inside ? (std::filesystem::path(inside) / name).string() : std::string();
}
