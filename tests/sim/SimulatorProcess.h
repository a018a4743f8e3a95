#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// quenlo-module-sim started on 127.0.0.1 with a port the system picks, and a fixed seed so that
// its readings repeat. The constructor returns once it listens, or throws.
class SimulatorProcess {
public:
    static constexpr ChildProcess::Duration StartTimeout{5000};

    explicit SimulatorProcess(const std::vector<std::string>& extraArgs = {});

    std::uint16_t Port() const { return port_; }
    ChildProcess& Process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// Path of the simulator program built alongside the tests.
std::string SimulatorProgram();
