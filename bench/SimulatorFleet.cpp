/*
 * Splits the requested modules over as few simulator processes as the descriptor hard limit
 * allows, then starts them in turn and joins their ports in process order.
 */
#include "SimulatorFleet.h"

#include "DescriptorLimit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

SimulatorFleet::SimulatorFleet(int modules) {
    quenlo::common::RaiseDescriptorLimit(); // the simulators inherit it
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Of the limit, 64 descriptors stay in reserve: at 4096 a process takes (4096 - 64) / 2 = 2016
    // modules, so 5000 need 3 processes, of 1667, 1667 and 1666.
    const int mostPerProcess = std::max(1, static_cast<int>((limit.rlim_max - 64) / 2));
    const int processes = (modules + mostPerProcess - 1) / mostPerProcess;
    for (int process = 0; process < processes; ++process) {
        processes_.push_back(std::make_unique<SimulatorProcess>(
            modules / processes + (process < modules % processes ? 1 : 0),
            std::vector<std::string>{"--quiet"}, std::chrono::seconds(120)));
        const auto& ports = processes_.back()->Ports();
        ports_.insert(ports_.end(), ports.begin(), ports.end());
    }
    std::fprintf(stderr, "%d modules in %zu simulator processes (descriptor hard limit %llu)\n",
                 modules, processes_.size(), static_cast<unsigned long long>(limit.rlim_max));
}
