// --version, alike for every program: its name and the project's version on standard output,
// nothing else, exit 0, before anything else is done (no display, no module, no log needed). The
// exporter's is in the form of the Prometheus exporters', its build on the lines after.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace std::chrono_literals;

TEST(Version, EveryProgramPrintsItsNameAndTheVersionAndExitsZero) {
    const std::string plain = std::string(" ") + QUENLO_VERSION + "\n";
    const std::string prometheusForm = std::string(", version ") + QUENLO_VERSION +
                                       R"( \(branch: [^,]+, revision: [0-9a-z]+\)
  build date:       [0-9]{8}-[0-9:]{8}
  compiler:         [^\n]+
  platform:         [a-z0-9]+/[a-z0-9_]+
)";
    const std::tuple<const char*, const char*, std::string> programs[] = {
        {"quenlo-cli", QUENLO_CLI, plain},
        {"quenlo-exporter", QUENLO_EXPORTER, prometheusForm},
        {"quenlo-mqtt", QUENLO_MQTT, plain},
        {"quenlo-plot", QUENLO_PLOT, plain},
        {"quenlo-module-sim", QUENLO_MODULE_SIM, plain},
    };
    for (const auto& [name, path, form] : programs) {
        ChildProcess program(path, {"--version"}, std::vector<std::string>{"PATH=/usr/bin:/bin"});
        EXPECT_EQ(program.WaitForExit(10s), 0) << name << ": " << program.Errors();
        if (form == plain)
            EXPECT_EQ(program.Output(), std::string(name) + plain);
        else
            EXPECT_TRUE(std::regex_match(program.Output(), std::regex(name + form)))
                << program.Output();
        EXPECT_EQ(program.Errors(), "") << name;
    }
}

} // namespace
