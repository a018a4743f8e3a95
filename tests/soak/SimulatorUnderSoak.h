#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

// The real simulator process for the soak run. Its exchange log goes to an unlinked temporary
// file, so that neither this process's memory nor a pipe grows with it. The constructor returns
// once the simulator listens, or throws; the destructor stops it (SIGTERM, then SIGKILL).
class SimulatorUnderSoak {
public:
    explicit SimulatorUnderSoak(const std::string& program);
    ~SimulatorUnderSoak();
    SimulatorUnderSoak(const SimulatorUnderSoak&) = delete;
    SimulatorUnderSoak& operator=(const SimulatorUnderSoak&) = delete;

    std::uint16_t Port() const { return port_; }
    // Its process id as /proc names it.
    std::string ProcessName() const { return std::to_string(pid_); }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};
