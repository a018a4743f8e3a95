#include "SimulatorProcess.h"

#include <stdexcept>

namespace {
constexpr const char* ListeningPrefix = "listening on 127.0.0.1:";
}

std::string SimulatorProgram() {
    return QUENLO_MODULE_SIM;
}

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0", "--seed", "1"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<ChildProcess>(SimulatorProgram(), args);
    const auto line = process_->WaitForOutputLine(
        [](const std::string& text) { return text.starts_with(ListeningPrefix); }, StartTimeout);
    if (!line) {
        throw std::runtime_error("the simulator did not report its port; its errors: " +
                                 process_->Errors());
    }
    port_ =
        static_cast<std::uint16_t>(std::stoi(line->substr(std::string(ListeningPrefix).size())));
}
