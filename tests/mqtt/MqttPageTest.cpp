// docs/mqtt.md's sample outputs are what the programs print: its walk from install to a switched
// output, run with a real Mosquitto, mosquitto_sub and mosquitto_pub, and the bridge's lines when
// the broker refuses it. The page's own commands are run, with the test's ports.
#include "BridgeRun.h"
#include "MosquittoBroker.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// What the page's samples hold that is the machine's or the moment's.
const std::string PageClientId = "quenlo-mqtt-quenlo-pi-3d1219c7";
const std::string PageModuleId = "127_0_0_1_2000";
const std::string PageModule = "127.0.0.1:2000";
const std::string PageSecureBroker = "127.0.0.1:8883";
constexpr ChildProcess::Duration LineWait{20000};

std::string Page() {
    std::ifstream page(QUENLO_MQTT_PAGE);
    std::stringstream text;
    text << page.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The page's plain blocks (no language named), each as its lines.
std::vector<std::vector<std::string>> PlainBlocks(const std::string& page) {
    std::vector<std::vector<std::string>> blocks;
    std::optional<std::vector<std::string>> open;
    bool inOtherBlock = false;
    for (const std::string& line : Lines(page)) {
        if (line == "```" && !inOtherBlock) {
            if (open)
                blocks.push_back(*open), open.reset();
            else
                open.emplace();
        } else if (line.starts_with("```"))
            inOtherBlock = !inOtherBlock;
        else if (open)
            open->push_back(line);
    }
    return blocks;
}

// A sample output: a block of the subscriber's lines or of the bridge's error lines.
bool IsSampleOutput(const std::vector<std::string>& block) {
    return !block.empty() &&
           (block.front().starts_with("quenlo/") || block.front().starts_with("quenlo-mqtt: "));
}

std::string ClientId() {
    const std::string topic = BridgeStatusTopic(); // quenlo/bridge/ID/status
    return topic.substr(std::string("quenlo/bridge/").size(),
                        topic.size() - std::string("quenlo/bridge/").size() -
                            std::string("/status").size());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The temperature is the module's of the moment.
std::string WithoutTemperature(const std::string& line) {
    return std::regex_replace(line, std::regex("/temperature -?[0-9]+(\\.[0-9]+)?$"),
                              "/temperature T");
}

// The page's walk, one step per sample block.
struct Walk {
    MosquittoBroker broker;
    std::optional<SimulatorProcess> simulator;
    std::unique_ptr<ChildProcess> bridge;
    std::unique_ptr<ChildProcess> subscriber;
    std::string refusals; // the refused bridges' standard error

    std::uint16_t Module() const { return simulator->Port(); }

    // A page line as this walk prints it.
    std::string Expected(const std::string& pageLine) const {
        std::string line = Replaced(pageLine, PageClientId, ClientId());
        line = Replaced(line, PageSecureBroker, "127.0.0.1:" + std::to_string(broker.SecurePort()));
        if (simulator) {
            line = Replaced(line, PageModuleId, "127_0_0_1_" + std::to_string(Module()));
            line = Replaced(line, PageModule, ModuleArgument(Module()));
        }
        return WithoutTemperature(line);
    }

    // A command line of the page's, on the test's broker and module.
    std::vector<std::string> PageCommand(const std::string& program) const {
        for (const std::string& line : Lines(Page())) {
            if (!line.starts_with(program + " "))
                continue;
            std::vector<std::string> args;
            std::istringstream words(line.substr(program.size()));
            for (std::string word; words >> word && word != "#";)
                args.push_back(Replaced(Expected(word), "'", ""));
            args.insert(args.begin(), {"-p", std::to_string(broker.Port())});
            return args;
        }
        ADD_FAILURE() << "no " << program << " line in " << QUENLO_MQTT_PAGE;
        return {};
    }
};

using Step = std::function<void(Walk&)>;

void StartEverything(Walk& walk) {
    walk.simulator.emplace(1, std::vector<std::string>{"--quiet"});
    // The page's --every 10 but quicker, so that the temperature comes within a second.
    walk.bridge = StartBridge(walk.broker, {"--every", "1", "--commands", "--ha-discovery", "--",
                                            ModuleArgument(walk.Module())});
    walk.subscriber =
        std::make_unique<ChildProcess>("mosquitto_sub", walk.PageCommand("mosquitto_sub"));
}

void SwitchOnThenSendAWrongPayload(Walk& walk) {
    // The first mosquitto_pub line is ON, the second the wrong payload: the page's order.
    std::vector<std::string> commands;
    for (const std::string& line : Lines(Page()))
        if (line.starts_with("mosquitto_pub "))
            commands.push_back(line);
    ASSERT_EQ(commands.size(), 2u) << "the page's mosquitto_pub lines";
    for (const std::string& line : commands) {
        std::vector<std::string> args{"-p", std::to_string(walk.broker.Port())};
        std::istringstream words(line.substr(std::string("mosquitto_pub").size()));
        for (std::string word; words >> word;)
            args.push_back(walk.Expected(word));
        RunToEnd("mosquitto_pub", args);
        // The second waits for the first to be carried out, as a person typing it would.
        ASSERT_TRUE(walk.subscriber->WaitForOutputLine(
            [&](const std::string& out) { return out.ends_with("/out4 ON"); }, LineWait));
    }
    // The page's `quenlo-cli out4 127.0.0.1 state      # OUT4=1`: what the module answers now.
    const std::string page = Page();
    const std::smatch asked = [&] {
        std::smatch match;
        std::regex_search(page, match,
                          std::regex(R"(\nquenlo-cli out4 127\.0\.0\.1 state +# (.*)\n)"));
        return match;
    }();
    ASSERT_FALSE(asked.empty()) << "no quenlo-cli out4 line in " << QUENLO_MQTT_PAGE;
    ChildProcess cli(QUENLO_CLI, {"out4", ModuleArgument(walk.Module()), "state"});
    ASSERT_EQ(cli.WaitForExit(10000ms), 0) << cli.Errors();
    EXPECT_EQ(cli.Output(), asked[1].str() + "\n");
}

void StopTheSimulator(Walk& walk) {
    walk.simulator->Process().Signal(SIGTERM);
    ASSERT_TRUE(walk.simulator->Process().WaitForExit(5000ms));
}

void RefuseTheBridge(Walk& walk) {
    for (const bool wrongCa : {false, true}) {
        ChildProcess bridge(
            BridgeProgram(),
            {"--broker", "127.0.0.1:" + std::to_string(walk.broker.SecurePort()), "--cafile",
             wrongCa ? walk.broker.OtherCaFile() : walk.broker.CaFile(), "--username",
             MosquittoBroker::User, "--password-file",
             walk.broker.PasswordFile(wrongCa ? MosquittoBroker::Password : "wrong horse"),
             ModuleArgument(UnusedPort())});
        ASSERT_TRUE(bridge.WaitForExit(10000ms)) << bridge.Errors();
        walk.refusals += bridge.Errors();
    }
}

struct SampleBlock {
    const char* firstLine; // as the page writes it
    Step step;             // what prints it
    bool fromSubscriber;   // mosquitto_sub's output, else the refused bridges' errors
};

// In the walk's order: each step follows the one before it.
const SampleBlock Blocks[] = {
    {"quenlo/bridge/quenlo-mqtt-quenlo-pi-3d1219c7/status online", StartEverything, true},
    {"quenlo/127_0_0_1_2000/out4/set ON", SwitchOnThenSendAWrongPayload, true},
    {"quenlo/127_0_0_1_2000/status offline", StopTheSimulator, true},
    {"quenlo-mqtt: the broker 127.0.0.1:8883: Connection Refused: not authorised.", RefuseTheBridge,
     false},
};

TEST(MqttPage, ItsMosquittoSubLinesAreWhatTheWalkPrints) {
    std::map<std::string, std::vector<std::string>> samples; // by first line
    for (const auto& block : PlainBlocks(Page()))
        if (IsSampleOutput(block)) {
            const bool checked = std::ranges::any_of(
                Blocks, [&](const SampleBlock& entry) { return block.front() == entry.firstLine; });
            EXPECT_TRUE(checked) << "a sample output of the page that no step prints: "
                                 << block.front();
            samples[block.front()] = block;
        }

    Walk walk;
    for (const SampleBlock& block : Blocks) {
        ASSERT_TRUE(samples.contains(block.firstLine)) << "not on the page: " << block.firstLine;
        ASSERT_NO_FATAL_FAILURE(block.step(walk)) << block.firstLine;
        for (const std::string& pageLine : samples[block.firstLine]) {
            const std::string wanted = walk.Expected(pageLine);
            if (block.fromSubscriber) {
                EXPECT_TRUE(walk.subscriber->WaitForOutputLine(
                    [&](const std::string& line) { return WithoutTemperature(line) == wanted; },
                    LineWait))
                    << "not printed by mosquitto_sub: " << wanted << "\nit printed:\n"
                    << walk.subscriber->Output();
            } else {
                EXPECT_NE(("\n" + walk.refusals).find("\n" + wanted + "\n"), std::string::npos)
                    << "not in the bridge's errors: " << wanted << "\nthey were:\n"
                    << walk.refusals;
            }
        }
    }
}

} // namespace
