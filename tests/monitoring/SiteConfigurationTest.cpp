// The site configuration of docs/ against the real thing: a real Prometheus runs the documented
// prometheus.yml (its file_sd module list written with the test's modules, its addresses and
// intervals changed) and the documented alert rules, scraping a real exporter that probes three
// simulated modules and a stopped one. Every PromQL expression of the Grafana dashboard and of
// the exporter page is then evaluated through Prometheus's HTTP API: no error, and the result each
// panel needs.
#include "ExporterProcess.h"
#include "PrometheusServer.h"
#include "RefusingPort.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// The build gives these paths, so the tests read the documentation itself and not a copy of it.
const std::filesystem::path Docs = QUENLO_DOCS;
const std::filesystem::path ExporterPage = QUENLO_EXPORTER_PAGE;
// Two-second scrapes: the rates of the exporter's panels need two scrapes of it.
constexpr std::chrono::seconds ScrapeWait{60};
constexpr std::chrono::milliseconds PollEvery{500};
const std::string StoppedName = "stopped-module";

// A file that cannot be opened gives an empty text, not an error. The users below fail on that:
// nothing to replace, no JSON to parse, no expression found.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every match is replaced, and $1 in the replacement is the pattern's first group. A text left
// unchanged is a failure: otherwise an edit of the documentation could leave the test running with
// the documented address or interval.
std::string Replaced(const std::string& text, const std::string& pattern,
                     const std::string& replacement) {
    const std::string result = std::regex_replace(text, std::regex(pattern), replacement);
    EXPECT_NE(result, text) << "nothing matched " << pattern << " in the documented configuration";
    return result;
}

// The Grafana variables as the dashboard opens: every module, the documented jobs.
std::string WithVariables(std::string expression, const std::string& module = ".*") {
    const std::map<std::string, std::string> values{{"$job", "quenlo"},
                                                    {"$exporter_job", "quenlo-exporter"},
                                                    {"$module", module},
                                                    {"$__rate_interval", "1m"}};
    // The search goes on after the value just put in, so a value that contained its own variable's
    // name could not loop for ever.
    for (const auto& [name, value] : values)
        for (auto at = expression.find(name); at != std::string::npos;
             at = expression.find(name, at + value.size()))
            expression.replace(at, name.size(), value);
    // Any dollar sign still there is taken for a variable missing from the map above, so a new
    // dashboard variable has to be added there.
    EXPECT_EQ(expression.find('$'), std::string::npos) << "unknown variable in " << expression;
    return expression;
}

// A series without the label gives an empty string, which the checks below use to find missing
// labels.
std::string Label(const nlohmann::json& series, const std::string& name) {
    return series["metric"].value(name, "");
}

// Prometheus answers a sample as a pair, the time and then the value as a string.
double Value(const nlohmann::json& series) {
    return std::stod(series["value"][1].get<std::string>());
}

// Being a set, it hides how many series share a value; a test that needs the count looks at the
// size of the result.
std::set<std::string> Labels(const nlohmann::json& result, const std::string& name) {
    std::set<std::string> values;
    for (const auto& series : result)
        values.insert(Label(series, name));
    return values;
}

// The processes start once for the whole suite, since the first scrapes and rule evaluations take
// seconds. The tests share them and must only query: one that stopped a module would change the
// results of the others.
class SiteConfiguration : public testing::Test {
protected:
    static void SetUpTestSuite() {
        simulator_ = new SimulatorProcess(3, {"--quiet"});
        stopped_ = new RefusingPort;
        // No alertmanager runs. Prometheus is pointed at a port that refuses, so the alerts of the
        // test go nowhere.
        alertmanager_ = new RefusingPort;
        exporter_ = new ExporterProcess;
        // The key is written exactly as Prometheus writes the instance label, because the tests
        // look series up by it. The simulated modules become module-1 to module-3.
        for (std::size_t i = 0; i < simulator_->Ports().size(); ++i)
            names_["127.0.0.1:" + std::to_string(simulator_->Ports()[i])] =
                "module-" + std::to_string(i + 1);
        stoppedModule_ = "127.0.0.1:" + std::to_string(stopped_->Port());
        names_[stoppedModule_] = StoppedName;

        // mkdtemp writes the final name over the X's, so it needs an array of its own and not a
        // literal.
        char folder[] = "/tmp/quenlo-site-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        std::ofstream modules(folder_ / "quenlo-modules.yml");
        // One entry for each module, because the labels of an entry apply to all its targets.
        for (const auto& [address, name] : names_)
            modules << "- targets: [\"" << address << "\"]\n  labels:\n    module: " << name
                    << "\n";
        // Closed here so that the whole list is on disk before Prometheus is given the file.
        modules.close();

        std::string configuration = ReadFile(Docs / "prometheus" / "prometheus.yml");
        // The dots are escaped because the address is a regular expression here.
        configuration = Replaced(configuration, R"(127\.0\.0\.1:9861)", exporter_->Address());
        configuration = Replaced(configuration, R"(127\.0\.0\.1:9093)",
                                 "127.0.0.1:" + std::to_string(alertmanager_->Port()));
        // One pattern changes both intervals, and the group keeps which one it was:
        // "scrape_interval: 15s" becomes "scrape_interval: 2s".
        configuration =
            Replaced(configuration, R"((scrape|evaluation)_interval: 15s)", "$1_interval: 2s");
        // Prometheus refuses a scrape timeout longer than the interval, so the 10 s cannot stay
        // once the interval is 2 s.
        configuration = Replaced(configuration, R"(scrape_timeout: 10s)", "scrape_timeout: 2s");
        prometheus_ =
            new PrometheusServer(configuration, {folder_ / "quenlo-modules.yml",
                                                 Docs / "prometheus" / "quenlo-alerts.yml"});

        const auto deadline = std::chrono::steady_clock::now() + ScrapeWait;
        // Three things have to be there: a scrape of each module, an evaluation of the recording
        // rule for each, and a rate, which needs two scrapes of the exporter. At the deadline the
        // loop just ends, and SetUp reports the modules that are missing.
        while ((prometheus_->Query("quenlo_up").size() < names_.size() ||
                prometheus_->Query("quenlo_module:up:last_probe").size() < names_.size() ||
                prometheus_->Query("rate(quenlo_exporter_probes_total[1m])").empty()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(PollEvery);
    }

    // In the reverse order of the start, so Prometheus stops before the exporter it scrapes, and
    // the exporter before the modules it probes.
    static void TearDownTestSuite() {
        delete prometheus_;
        delete exporter_;
        delete alertmanager_;
        delete stopped_;
        delete simulator_;
        std::error_code ignored;
        // With the error code, a folder that cannot be removed does not throw after the tests have
        // run.
        std::filesystem::remove_all(folder_, ignored);
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so a slow start shows as
        // this message and not as a wrong query result.
        ASSERT_EQ(prometheus_->Query("quenlo_up").size(), names_.size())
            << "Prometheus did not scrape every module in time";
    }

    static nlohmann::json Query(const std::string& expression) {
        return prometheus_->Query(expression);
    }

    // Static because SetUpTestSuite runs without a fixture object, and GoogleTest makes a new
    // object for each test.
    static inline SimulatorProcess* simulator_ = nullptr;
    static inline RefusingPort* stopped_ = nullptr;
    static inline RefusingPort* alertmanager_ = nullptr;
    static inline ExporterProcess* exporter_ = nullptr;
    static inline PrometheusServer* prometheus_ = nullptr;
    static inline std::filesystem::path folder_;
    static inline std::map<std::string, std::string> names_; // address -> module label
    static inline std::string stoppedModule_;
};

// What each panel of the dashboard must get, by title: one check per query of the panel.
using ResultCheck = std::function<void(const nlohmann::json& result)>;

// Exact equality is right here, as the values expected are small whole counts. An empty result
// fails too: a panel that must show 0 needs a series that says 0.
void OneValue(const nlohmann::json& result, double expected) {
    ASSERT_EQ(result.size(), 1u) << result;
    EXPECT_EQ(Value(result[0]), expected) << result;
}

// The checks stand in the order of the panel's queries, as the test pairs them by index. A panel
// added to the dashboard, or a query added to a panel, needs its check here.
std::map<std::string, std::vector<ResultCheck>>
PanelChecks(const std::map<std::string, std::string>& names, const std::string& stopped) {
    std::set<std::string> all, live;
    for (const auto& [address, name] : names) {
        all.insert(address);
        if (address != stopped)
            live.insert(address);
    }
    // The inner function keeps its own copy of the set, because it is called after PanelChecks has
    // returned and its local sets are gone.
    const auto perModule = [](const std::set<std::string>& expected) {
        return [expected](const nlohmann::json& result) {
            // The sets must be equal, so an extra module fails as much as a missing one: the
            // stopped module must not show up in the temperature panel.
            EXPECT_EQ(Labels(result, "instance"), expected) << result;
            EXPECT_EQ(Labels(result, "module").count(""), 0u) << "a series without its name";
        };
    };
    // For a query that sums up all modules: one series with no label left. A NaN, which a quantile
    // or a ratio gives when nothing was counted, fails the comparison with 0.
    const auto oneNumber = [](const nlohmann::json& result) {
        ASSERT_EQ(result.size(), 1u) << result;
        EXPECT_TRUE(result[0]["metric"].empty()) << result;
        EXPECT_GE(Value(result[0]), 0.0) << result;
    };
    return {
        {"Modules down", {[](const nlohmann::json& r) { OneValue(r, 1); }}},
        {"Modules answering",
         {[live](const nlohmann::json& r) { OneValue(r, static_cast<double>(live.size())); }}},
        {"Why each module is down", {[stopped, names](const nlohmann::json& result) {
             ASSERT_EQ(result.size(), 1u) << result;
             EXPECT_EQ(Label(result[0], "instance"), stopped);
             EXPECT_EQ(Label(result[0], "module"), names.at(stopped));
             EXPECT_FALSE(Label(result[0], "reason").empty()) << result;
             // The stopped module's port refuses connections, so this is the one code it can have.
             // The reason is text for people and only has to be there.
             EXPECT_EQ(Label(result[0], "code"), "connection_refused") << result;
         }}},
        {"Temperature per module", {perModule(live)}},
        {"OUT4 per module",
         {[perModule, live](const nlohmann::json& result) {
             perModule(live)(result);
             for (const auto& series : result)
                 EXPECT_TRUE(Value(series) == 0.0 || Value(series) == 1.0) << series;
         }}},
        {"Availability over the last day",
         {[perModule, all, stopped](const nlohmann::json& result) {
             // Each module is wanted here, the stopped one included. The values are exact: it
             // never answered, so 0, and a single failed probe of a live module would already
             // bring that one below 1.
             perModule(all)(result);
             for (const auto& series : result)
                 EXPECT_EQ(Value(series), Label(series, "instance") == stopped ? 0.0 : 1.0)
                     << series;
         }}},
        {"Probe duration per module", {perModule(all)}},
        {"Exporter up", {[](const nlohmann::json& r) { OneValue(r, 1); }}},
        {"Exporter probes per second",
         {[](const nlohmann::json& result) {
              // Both results occur in each round of probes, since three modules answer and one
              // refuses; without the stopped module there would be no failures to count.
              EXPECT_EQ(Labels(result, "result"), (std::set<std::string>{"success", "failure"}))
                  << result;
              for (const auto& series : result)
                  EXPECT_GT(Value(series), 0.0) << series;
          },
          [](const nlohmann::json& result) {
              EXPECT_FALSE(result.empty());
              EXPECT_EQ(Labels(result, "status").count(""), 0u) << result;
          }}},
        {"Exporter probe duration", {oneNumber, oneNumber}},
    };
}

} // namespace

TEST_F(SiteConfiguration, EveryDashboardQueryGetsWhatItsPanelShows) {
    const auto dashboard =
        nlohmann::json::parse(ReadFile(Docs / "grafana" / "quenlo-modules.json"));
    // A copy that shrinks: each panel found takes its checks out, and whatever is left at the end
    // is a panel the dashboard has lost. A second panel with the same title fails as unknown.
    auto checks = PanelChecks(names_, stoppedModule_);
    for (const auto& panel : dashboard["panels"]) {
        const std::string title = panel["title"];
        SCOPED_TRACE(title);
        ASSERT_EQ(checks.count(title), 1u) << "a panel this test does not know: " << title;
        const auto& targets = panel["targets"];
        // Fatal, because the loop below uses the same index for the queries and for the checks.
        ASSERT_EQ(targets.size(), checks[title].size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // The data source has to stay the dashboard's variable: a fixed uid would tie the
            // dashboard to one Grafana.
            EXPECT_EQ(targets[i]["datasource"]["uid"], "${datasource}");
            const std::string expression = WithVariables(targets[i]["expr"]);
            SCOPED_TRACE(expression);
            checks[title][i](Query(expression));
        }
        checks.erase(title);
    }
    for (const auto& [title, unused] : checks)
        ADD_FAILURE() << "no panel " << title << " in the dashboard";
}

TEST_F(SiteConfiguration, ModulesDownShowsZeroWhenEveryModuleAnswers) {
    const auto dashboard =
        nlohmann::json::parse(ReadFile(Docs / "grafana" / "quenlo-modules.json"));
    for (const auto& panel : dashboard["panels"])
        if (panel["title"] == "Modules down") {
            // With a live module chosen, no series counts as down. In PromQL a count over nothing
            // is an empty result and not 0, so the panel's query has to supply the zero itself.
            const std::string liveModule =
                names_.at("127.0.0.1:" + std::to_string(simulator_->Port()));
            OneValue(Query(WithVariables(panel["targets"][0]["expr"], liveModule)), 0);
            return;
        }
    FAIL() << "no panel Modules down";
}

TEST_F(SiteConfiguration, TheModuleChoiceListsEveryModule) {
    const auto dashboard =
        nlohmann::json::parse(ReadFile(Docs / "grafana" / "quenlo-modules.json"));
    // The first group is greedy and runs to the last comma, so commas inside a selector stay in
    // it: label_values(m{a="1", b="2"}, module) gives m{a="1", b="2"} and module.
    const std::regex labelValues(R"(label_values\((.*), (\w+)\))");
    int queried = 0;
    for (const auto& variable : dashboard["templating"]["list"]) {
        // Only a query variable has a definition to evaluate; the others, such as a choice of data
        // source, are passed over.
        if (variable["type"] != "query")
            continue;
        std::smatch match;
        const std::string definition = variable["definition"];
        ASSERT_TRUE(std::regex_match(definition, match, labelValues)) << definition;
        // The menu offers the modules by the names the site gave them, not by their addresses.
        std::set<std::string> expected;
        for (const auto& [address, name] : names_)
            expected.insert(name);
        EXPECT_EQ(Labels(Query(WithVariables(match[1])), match[2]), expected) << definition;
        ++queried;
    }
    // Without this the test would pass on a dashboard that had lost its module menu.
    EXPECT_EQ(queried, 1);
}

TEST_F(SiteConfiguration, EveryReadmeQueryAnswers) {
    // Each line of a ```promql block of the exporter page is one expression.
    std::istringstream readme(ReadFile(ExporterPage));
    std::vector<std::string> expressions;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        // Any fence inside a block closes it, and outside one only an exact ```promql opens it.
        // The closing fence of a block in another language therefore opens nothing.
        if (line.starts_with("```"))
            inBlock = !inBlock && line == "```promql";
        else if (inBlock && !line.empty())
            expressions.push_back(line);
    }
    ASSERT_FALSE(expressions.empty()) << "no ```promql block in the exporter page";
    for (const auto& expression : expressions)
        EXPECT_FALSE(Query(WithVariables(expression)).empty()) << expression;
}

TEST_F(SiteConfiguration, EachModuleCarriesItsNameFromTheModuleList) {
    // An instance that is not in the map makes at() throw, so a series from an unexpected target
    // fails the test too.
    for (const auto& series : Query("quenlo_up"))
        EXPECT_EQ(Label(series, "module"), names_.at(Label(series, "instance"))) << series;
}

TEST_F(SiteConfiguration, TheRulesHoldEachModulesLastProbe) {
    std::map<std::string, double> up, held;
    for (const auto& series : Query("quenlo_up"))
        up[Label(series, "instance")] = Value(series);
    for (const auto& series : Query("quenlo_module:up:last_probe"))
        held[Label(series, "instance")] = Value(series);
    // Comparing the maps checks the instances and their values together: 1 for the three live
    // modules and 0 for the stopped one.
    EXPECT_EQ(held, up);
    // The stopped module has never given a temperature, so the rule has nothing to hold for it: 4
    // - 1 = 3 instances.
    EXPECT_EQ(Labels(Query("quenlo_module:temperature_celsius:last_probe"), "instance").size(),
              names_.size() - 1);
}
