// --version, alike for every program: its name and the project's version on standard output,
// nothing else, exit 0, before anything else is done (no display, no module, no log needed).
#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Version, EveryProgramPrintsItsNameAndTheVersionAndExitsZero) {
    const std::pair<const char*, const char*> programs[] = {
        {"quenlo-cli", QUENLO_CLI},
        {"quenlo-exporter", QUENLO_EXPORTER},
        {"quenlo-mqtt", QUENLO_MQTT},
        {"quenlo-plot", QUENLO_PLOT},
        {"quenlo-module-sim", QUENLO_MODULE_SIM},
    };
    for (const auto& [name, path] : programs) {
        ChildProcess program(path, {"--version"}, std::vector<std::string>{"PATH=/usr/bin:/bin"});
        EXPECT_EQ(program.WaitForExit(10s), 0) << name << ": " << program.Errors();
        EXPECT_EQ(program.Output(), std::string(name) + " " + QUENLO_VERSION + "\n");
        EXPECT_EQ(program.Errors(), "") << name;
    }
}

} // namespace
