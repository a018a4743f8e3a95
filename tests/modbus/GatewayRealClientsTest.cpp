// The page's mbpoll lines, Home Assistant YAML and Node-RED nodes, and pymodbus's client, against
// the real gateway and a module that answers -5.25: each gets exactly what the page or the test
// says. The page's unit map is the one the gateway prints.
#include "Eventually.h"
#include "FixedModule.h"
#include "GatewayProcess.h"
#include "ModbusClient.h"
#include "TargetsFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using Words = std::vector<std::uint16_t>;

namespace {

struct Example {
    std::vector<std::string> command; // mbpoll's arguments, the port as the page writes it
    std::string output;
};

// The page's console blocks: "$ mbpoll ..." and the lines it prints, up to a blank line.
std::vector<Example> PageExamples() {
    std::ifstream page(QUENLO_MODBUS_PAGE);
    std::vector<Example> examples;
    bool inConsole = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with("```"))
            inConsole = line == "```console";
        else if (inConsole && line.starts_with("$ mbpoll ")) {
            std::istringstream words(line.substr(2));
            Example example;
            for (std::string word; words >> word;)
                example.command.push_back(word);
            examples.push_back(example);
        } else if (inConsole && !line.empty() && !examples.empty())
            examples.back().output += line + "\n";
    }
    return examples;
}

// The text of the page's first block in `language` ("```js" ... "```").
std::string PageBlock(const std::string& language) {
    std::ifstream page(QUENLO_MODBUS_PAGE);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (inside && line.starts_with("```"))
            return block;
        if (inside)
            block += line + "\n";
        inside = inside || line == "```" + language;
    }
    return block;
}

class GatewayRealClients : public ::testing::Test {
protected:
    void SetUp() override {
        gateway_ = std::make_unique<GatewayProcess>(std::vector<std::string>{
            "--every", "0.2", "--commands", "--switch-gap", "0", Loopback(module_.Port())});
        LibModbusClient client(gateway_->Port(), 1);
        ASSERT_TRUE(Eventually([&] { return client.WriteCoil(0, 1) == 0; }));
        ASSERT_TRUE(Eventually([&] { return HasFreshSample(client); }));
    }
    FixedModule module_{"-5.25"};
    std::unique_ptr<GatewayProcess> gateway_;
};

TEST_F(GatewayRealClients, ThePagesMbpollLinesPrintWhatThePageShows) {
    const auto examples = PageExamples();
    ASSERT_GE(examples.size(), 5u);
    for (auto example : examples) {
        for (std::size_t i = 0; i + 1 < example.command.size(); ++i) {
            if (example.command[i] == "-p")
                example.command[i + 1] = std::to_string(gateway_->Port());
        }
        const std::vector<std::string> args(example.command.begin() + 1, example.command.end());
        ChildProcess mbpoll("mbpoll", args);
        EXPECT_EQ(mbpoll.WaitForExit(5000ms), 0) << mbpoll.Errors();
        // mbpoll ends with a blank line, which the page leaves out.
        std::string printed = mbpoll.Output();
        while (printed.ends_with("\n\n"))
            printed.pop_back();
        EXPECT_EQ(printed, example.output) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(module_.Out4()) << "the last line switches OUT4 off";
}

// The YAML as Home Assistant's Modbus integration reads it (its defaults: holding registers,
// int16; `verify:` reads the written address back), carried out with pymodbus's client.
TEST_F(GatewayRealClients, ThePagesHomeAssistantYamlReadsTheSensorAndVerifiesTheSwitch) {
    ChildProcess client("/usr/bin/python3", {QUENLO_HOME_ASSISTANT_ENTITIES,
                                             std::to_string(gateway_->Port()), QUENLO_MODBUS_PAGE});
    ASSERT_EQ(client.WaitForExit(10000ms), 0) << client.Errors();
    EXPECT_EQ(client.Output(), "sensor Boiler room: -5.25 °C\n"
                               "switch Boiler room OUT4 on: verified on\n"
                               "switch Boiler room OUT4 off: verified off\n");
    EXPECT_FALSE(module_.Out4());
}

// The page's Node-RED nodes: FC 3 address 0 gives an unsigned word, the page's function node
// (run by node) makes it the temperature; FC 5 address 0 with true and false switches OUT4.
TEST_F(GatewayRealClients, ThePagesNodeRedNodesReadTheSignedTemperatureAndSwitch) {
    const std::string function = PageBlock("js");
    ASSERT_NE(function.find("msg.payload"), std::string::npos);
    LibModbusClient client(gateway_->Port(), 1);
    const auto read = client.HoldingRegisters(0, 1);
    ASSERT_TRUE(std::holds_alternative<Words>(read));
    const std::string program = "const node = function (msg) {\n" + function +
                                "};\nconsole.log(node({payload: [" +
                                std::to_string(std::get<Words>(read)[0]) + "]}).payload);\n";
    ChildProcess node("node", {"-e", program});
    ASSERT_EQ(node.WaitForExit(10000ms), 0) << node.Errors();
    EXPECT_EQ(node.Output(), "-5.25\n");
    EXPECT_EQ(client.WriteCoil(0, true), 0);
    EXPECT_TRUE(module_.Out4());
    EXPECT_EQ(client.WriteCoil(0, false), 0);
    EXPECT_FALSE(module_.Out4());
}

TEST_F(GatewayRealClients, PymodbusReadsWritesAndIdentifiesAUnit) {
    ChildProcess client("/usr/bin/python3",
                        {QUENLO_PYMODBUS_CLIENT, std::to_string(gateway_->Port())});
    ASSERT_EQ(client.WaitForExit(10000ms), 0) << client.Errors();
    EXPECT_EQ(client.Output(), "holding 0: -5.25\n"
                               "input 2-3: -5.25\n"
                               "input 10: exception 2\n"
                               "write coil 0: done\n"
                               "coil 0: True\n"
                               "write register 1: done\n"
                               "holding 1: [0]\n"
                               "write register 1 = 7: exception 3\n"
                               "unit 9: exception 10\n"
                               "identification: Quenlo quenlo-modbus " QUENLO_VERSION "\n");
}

// The unit map the page shows after its quenlo-modbus line, printed by the gateway from the same
// inventory on loopback: the page's addresses stand for the test's modules and listen port.
TEST(GatewayPage, ItsUnitMapIsWhatTheGatewayPrints) {
    std::ifstream file(QUENLO_MODBUS_PAGE);
    std::stringstream page;
    page << file.rdbuf();
    const std::string text = page.str();
    const std::regex block("```\\n(127\\.0\\.0\\.1:1502 unit [^`]*)```");
    std::smatch sample;
    ASSERT_TRUE(std::regex_search(text, sample, block)) << "no unit map in " << QUENLO_MODBUS_PAGE;

    const std::uint16_t boilerRoom = FreePort();
    const std::uint16_t coldStore = FreePort();
    const TemporaryTargets targets("boiler-room = " + Loopback(boilerRoom) + " unit=1\n" +
                                   "cold-store = " + Loopback(coldStore) + " unit=2\n");
    GatewayProcess gateway({"--every", "5", "--targets", targets.Path()});
    std::string printed;
    for (const std::string& line : gateway.MapLines())
        printed += line + "\n";
    std::string wanted = sample[1];
    for (const auto& [pageAddress, address] :
         {std::pair{"127.0.0.1:1502", Loopback(gateway.Port())},
          {"192.168.1.100:2000", Loopback(boilerRoom)},
          {"192.168.1.101:2001", Loopback(coldStore)}})
        wanted = std::regex_replace(
            wanted, std::regex(std::regex_replace(pageAddress, std::regex("\\."), "\\.")), address);
    EXPECT_EQ(printed, wanted);
}

} // namespace
