#pragma once

#include "SimulatorProcess.h"

#include <memory>
#include <vector>

// A fleet of simulated modules for the benchmarks: a module holds two descriptors (its listener
// and its connection), so a fleet of thousands runs in as many simulator processes as the
// descriptor hard limit needs.
class SimulatorFleet {
public:
    explicit SimulatorFleet(int modules);

    // Every module's port, across the processes.
    const std::vector<std::uint16_t>& Ports() const { return ports_; }

private:
    std::vector<std::unique_ptr<SimulatorProcess>> processes_;
    std::vector<std::uint16_t> ports_;
};
