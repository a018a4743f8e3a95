#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// quenlo-module-sim started on 127.0.0.1 with ports the system picks, and a fixed seed so that
// its readings repeat. The constructor returns once it is ready (every module listens), or
// throws.
class SimulatorProcess {
public:
    static constexpr ChildProcess::Duration StartTimeout{5000};

    explicit SimulatorProcess(const std::vector<std::string>& extraArgs = {});
    // The given number of modules (--modules); thousands of them may need a longer start.
    SimulatorProcess(int modules, const std::vector<std::string>& extraArgs,
                     ChildProcess::Duration startTimeout = StartTimeout);

    // The first module's port.
    std::uint16_t Port() const { return ports_.front(); }
    // Every module's port, in module order.
    const std::vector<std::uint16_t>& Ports() const { return ports_; }
    ChildProcess& Process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::vector<std::uint16_t> ports_;
};

// Path of the simulator program built alongside the tests.
std::string SimulatorProgram();
