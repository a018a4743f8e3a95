// A real Prometheus server scrapes the exporter with the configuration the exporter page shows
// (docs/prometheus/prometheus.yml, only its addresses changed) for three simulated modules and
// one stopped module, and its HTTP API is asked what it saw; then over TLS with basic
// authentication, as a site that guards its exporter configures it.
#include "ExporterProcess.h"
#include "PrometheusServer.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"
#include "TlsSite.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

const std::filesystem::path Docs = QUENLO_PROMETHEUS_DOCS;
// Prometheus scrapes every 2 s here, the first time at an offset of its own within that interval.
constexpr std::chrono::seconds ScrapeWait{60};
constexpr std::chrono::milliseconds PollEvery{500};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The documented configuration with the test's modules (listed in place of the module file),
// exporter in place of the examples, and the intervals of a test (2 s, the scrapes' time-out 1 s).
std::string Configuration(const std::vector<std::string>& modules, const std::string& exporter) {
    std::string targets;
    for (const auto& module : modules)
        targets += (targets.empty() ? "\"" : ", \"") + module + "\"";
    std::string text = ReadFile(Docs / "prometheus.yml");
    const std::string withModules = std::regex_replace(
        text, std::regex(R"(file_sd_configs:\s*- files: \["quenlo-modules\.yml"\])"),
        "static_configs:\n      - targets: [" + targets + "]");
    EXPECT_NE(withModules, text) << "the module list moved in the documented configuration";
    const std::string quick = std::regex_replace(
        std::regex_replace(withModules, std::regex(R"((scrape|evaluation)_interval: 15s)"),
                           "$1_interval: 2s"),
        std::regex(R"(scrape_timeout: 10s)"), "scrape_timeout: 1s");
    EXPECT_NE(quick, withModules) << "the intervals moved in the documented configuration";
    return std::regex_replace(quick, std::regex(R"(127\.0\.0\.1:9861)"), exporter);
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

namespace {

// curl over TLS to the exporter, trusting the site's certificate: the HTTP status it got.
std::string CurlStatus(const TlsSite& site, const std::string& url,
                       const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-sS", "-o",           "/dev/null",
                                  "-w",  "%{http_code}", "-m",
                                  "10",  "--cacert",     site.Certificate().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    return RunProgram("curl", args).output;
}

} // namespace

// The exporter behind TLS and basic authentication: plain HTTP and wrong or missing credentials
// get nothing, and a real Prometheus with the right ones scrapes both the probes and /metrics;
// with a wrong password its target is down.
TEST(PrometheusScrape, OverTlsWithBasicAuthentication) {
    const TlsSite site;
    SimulatorProcess simulator(1, {"--quiet"});
    ExporterProcess exporter({"--web.config.file", site.WebConfig().string()});
    const std::string base = "https://" + exporter.Address();
    EXPECT_EQ(CurlStatus(site, base + "/metrics", {}), "401");
    EXPECT_EQ(CurlStatus(site, base + "/metrics", {"-u", "prometheus:wrong"}), "401");
    EXPECT_EQ(CurlStatus(site, base + "/metrics", {"-u", "nobody:correct horse"}), "401");
    EXPECT_EQ(CurlStatus(site, base + "/metrics", {"-u", "prometheus:correct horse"}), "200");
    const auto plainStatus = [&] {
        try {
            return HttpGet(exporter.Port(), "/metrics").status;
        } catch (const std::runtime_error&) {
            return 0; // no answer at all
        }
    };
    EXPECT_EQ(plainStatus(), 0) << "plain HTTP is answered";

    const std::string module = "127.0.0.1:" + std::to_string(simulator.Ports().front());
    const std::string guarded = R"(
    scheme: https
    tls_config:
      ca_file: exporter.crt
    basic_auth:
      username: prometheus
)";
    const std::string configuration =
        "global:\n  scrape_interval: 2s\n  scrape_timeout: 1s\nscrape_configs:\n"
        "  - job_name: quenlo\n    metrics_path: /probe" +
        guarded + "      password_file: password\n    static_configs:\n      - targets: [\"" +
        module +
        "\"]\n    relabel_configs:\n      - source_labels: [__address__]\n"
        "        target_label: __param_target\n      - source_labels: [__param_target]\n"
        "        target_label: instance\n      - target_label: __address__\n"
        "        replacement: " +
        exporter.Address() + "\n  - job_name: quenlo-exporter" + guarded +
        "      password_file: password\n    static_configs:\n      - targets: [\"" +
        exporter.Address() + "\"]\n  - job_name: wrong-password" + guarded +
        "      password_file: wrong-password\n    static_configs:\n      - targets: [\"" +
        exporter.Address() + "\"]\n";
    PrometheusServer prometheus(
        configuration, {site.Certificate(), site.PasswordFile(), site.WrongPasswordFile()});

    std::map<std::string, std::string> up;
    const auto deadline = std::chrono::steady_clock::now() + ScrapeWait;
    while ((up =
                [&] {
                    std::map<std::string, std::string> byJob;
                    for (const auto& series : prometheus.Query("up"))
                        byJob[series["metric"].value("job", "")] =
                            series["value"][1].get<std::string>();
                    return byJob;
                }())
                   .size() < 3 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(PollEvery);
    EXPECT_EQ(up["quenlo"], "1") << configuration;
    EXPECT_EQ(up["quenlo-exporter"], "1");
    EXPECT_EQ(up["wrong-password"], "0");
    EXPECT_EQ(ByInstance(prometheus.Query("quenlo_up"))[module], "1");
}
