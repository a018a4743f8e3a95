/*
 * Starts the simulator as a child process and learns its ports from what it prints. The
 * constructor waits for the ready line, then reads the listening lines before it into ports_, in
 * the order printed. Any shortfall throws, so a constructed object has one port per module.
 */
#include "SimulatorProcess.h"

#include <sstream>
#include <stdexcept>

namespace {
constexpr const char* ListeningPrefix = "listening on 127.0.0.1:";
constexpr const char* ReadyLine = "ready";
} // namespace

std::string SimulatorProgram() {
    return QUENLO_MODULE_SIM;
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& extraArgs)
    : SimulatorProcess(1, extraArgs) {}

SimulatorProcess::SimulatorProcess(int modules, const std::vector<std::string>& extraArgs,
                                   ChildProcess::Duration startTimeout) {
    // Port 0 lets the system choose, so tests running side by side do not collide. The extra
    // arguments go last: a test that passes --seed 2 counts on it replacing the seed given here.
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port",    "0",
                                  "--seed",   "1",         "--modules", std::to_string(modules)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<ChildProcess>(SimulatorProgram(), args);
    if (!process_->WaitForOutputLine([](const std::string& text) { return text == ReadyLine; },
                                     startTimeout)) {
        throw std::runtime_error("the simulator did not report ready; its errors: " +
                                 process_->Errors());
    }
    std::istringstream output(process_->Output());
    for (std::string line; std::getline(output, line) && line != ReadyLine;) {
        if (line.starts_with(ListeningPrefix)) {
            ports_.push_back(static_cast<std::uint16_t>(
                std::stoi(line.substr(std::string(ListeningPrefix).size()))));
        }
    }
    if (ports_.size() != std::size_t(modules)) {
        throw std::runtime_error("the simulator reported " + std::to_string(ports_.size()) +
                                 " ports for " + std::to_string(modules) + " modules");
    }
}
