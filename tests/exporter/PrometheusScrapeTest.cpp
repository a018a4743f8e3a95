// A real Prometheus server scrapes the exporter with the configuration the README shows
// (docs/prometheus/prometheus.yml, only its addresses changed) for three simulated modules and
// one stopped module, and its HTTP API is asked what it saw.
#include "ExporterProcess.h"
#include "PrometheusServer.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

const std::filesystem::path Docs = QUENLO_PROMETHEUS_DOCS;
// Prometheus scrapes every 15 s, the first time at an offset of its own within that interval.
constexpr std::chrono::seconds ScrapeWait{60};
constexpr std::chrono::milliseconds PollEvery{500};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The documented configuration with the test's modules (listed in place of the module file) and
// exporter in place of the examples.
std::string Configuration(const std::vector<std::string>& modules, const std::string& exporter) {
    std::string targets;
    for (const auto& module : modules)
        targets += (targets.empty() ? "\"" : ", \"") + module + "\"";
    std::string text = ReadFile(Docs / "prometheus.yml");
    const std::string withModules = std::regex_replace(
        text, std::regex(R"(file_sd_configs:\s*- files: \["quenlo-modules\.yml"\])"),
        "static_configs:\n      - targets: [" + targets + "]");
    EXPECT_NE(withModules, text) << "the module list moved in the documented configuration";
    return std::regex_replace(withModules, std::regex(R"(127\.0\.0\.1:9861)"), exporter);
}

// instance -> value of every series of the query.
std::map<std::string, std::string> ByInstance(const nlohmann::json& result) {
    std::map<std::string, std::string> values;
    for (const auto& series : result)
        values[series["metric"].value("instance", "")] = series["value"][1].get<std::string>();
    return values;
}

} // namespace

TEST(PrometheusScrape, LiveModulesAreUpWithATemperatureAndTheStoppedOneIsDown) {
    SimulatorProcess simulator(3, {"--quiet"});
    RefusingPort stopped;
    ExporterProcess exporter;
    std::vector<std::string> modules;
    for (const auto port : simulator.Ports())
        modules.push_back("127.0.0.1:" + std::to_string(port));
    const std::string stoppedModule = "127.0.0.1:" + std::to_string(stopped.Port());
    modules.push_back(stoppedModule);

    PrometheusServer prometheus(Configuration(modules, exporter.Address()),
                                {Docs / "quenlo-alerts.yml"});

    // Every module's probe, and the exporter's own scrape.
    std::map<std::string, std::string> up;
    const auto deadline = std::chrono::steady_clock::now() + ScrapeWait;
    while (((up = ByInstance(prometheus.Query("quenlo_up"))).size() < modules.size() ||
            prometheus.Query("up").size() < modules.size() + 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(PollEvery);
    ASSERT_EQ(up.size(), modules.size()) << "not every module was scraped in time";

    const auto temperatures = ByInstance(prometheus.Query("quenlo_temperature_celsius"));
    for (const auto& module : modules) {
        const bool live = module != stoppedModule;
        EXPECT_EQ(up[module], live ? "1" : "0") << module;
        EXPECT_EQ(temperatures.count(module), live ? 1u : 0u) << module;
    }
    EXPECT_EQ(ByInstance(prometheus.Query("up{job=\"quenlo-exporter\"}"))[exporter.Address()], "1");
}
