// quenlo-mqtt as a real process between simulated modules and a real Mosquitto broker: what it
// publishes, and how it lives through a module or the broker going away, and through a signal.
#include "BridgeRun.h"
#include "MqttProbe.h"
#include "ScriptedModule.h"
#include "ServiceManagerSocket.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

// The JSON published on `topic` once it comes; discarded when nothing does in time.
nlohmann::json JsonOn(MqttProbe& probe, const std::string& topic) {
    // WaitFor comes back empty when nothing arrived, and the discarded value carries that to the
    // caller, who asserts on is_discarded() before indexing. A payload that is not JSON, the empty
    // one included, makes parse throw, which fails the test too.
    const auto message = probe.WaitFor(topic);
    return message ? nlohmann::json::parse(message->payload)
                   : nlohmann::json(nlohmann::json::value_t::discarded);
}

using namespace std::chrono_literals;
using namespace std::string_literals;

// True when the whole payload is one number strictly between -50 and 100. stod stops at the first
// character it can't use and reports how many it took: "21.5" uses 4 of 4 and passes, "21,5" uses
// 2 of 4 and fails, so a decimal comma on the topic is caught as well.
bool IsTemperature(const ProbeMessage& message) {
    try {
        std::size_t used = 0;
        const double celsius = std::stod(message.payload, &used);
        return used == message.payload.size() && celsius > -50 && celsius < 100;
    } catch (const std::exception&) {
        // stod throws on a payload without a number, such as the empty one that clears a retained
        // topic. Returning false lets WaitFor go on to later messages where an exception would end
        // the test.
        return false;
    }
}

TEST(MqttBridgeStates, EveryModulesTemperatureAndStatusArePublishedRetained) {
    MosquittoBroker broker;
    SimulatorProcess simulator(2, {"--quiet"});
    const auto bridge = StartBridge(broker, {"--every", "0.2", ModuleArgument(simulator.Ports()[0]),
                                             ModuleArgument(simulator.Ports()[1])});
    // This probe subscribes while the bridge is already running, so a state may reach it either as
    // a retained message or as it is published. The predicates here therefore leave the retain
    // flag out.
    MqttProbe live(broker.Port());
    live.Subscribe("quenlo/#");
    for (const auto port : simulator.Ports()) {
        EXPECT_TRUE(live.WaitFor(TopicOf(port, "temperature"), IsTemperature)) << port;
        EXPECT_TRUE(live.WaitFor(TopicOf(port, "status"), PayloadIs("online"))) << port;
    }
    // Whoever subscribes later finds every state kept by the broker.
    MqttProbe late(broker.Port());
    // A broker sets the retain flag on what it sends because of a new subscription, and clears it
    // on what it passes on to a subscription already there. A second probe that subscribes after
    // the states were seen is what makes the flag worth checking.
    late.Subscribe("quenlo/#");
    EXPECT_TRUE(late.WaitFor(BridgeStatusTopic(), RetainedPayloadIs("online")));
    for (const auto port : simulator.Ports()) {
        EXPECT_TRUE(late.WaitFor(TopicOf(port, "status"), RetainedPayloadIs("online"))) << port;
        EXPECT_TRUE(late.WaitFor(TopicOf(port, "temperature"), [](const ProbeMessage& message) {
            return message.retained && IsTemperature(message);
        })) << port;
    }
    EXPECT_TRUE(late.Messages(TopicOf(simulator.Port(), "error")).empty());
}

TEST(MqttBridgeStates, AModuleThatGoesAwayIsOfflineUntilItIsBack) {
    MosquittoBroker broker;
    // The port is chosen before there is a simulator, because the module must come back on the
    // same one: the bridge is given the address once, on its command line.
    const std::uint16_t port = UnusedPort();
    auto simulator = StartSimulatorOn(port);
    const auto bridge = StartBridge(broker, {"--every", "0.2", ModuleArgument(port)});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    ASSERT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online")));

    // Cleared while the module is still up, so the messages looked at next belong to its going
    // away. Cleared after the reset, the probe could lose the one "offline" the test waits for.
    probe.Clear();
    simulator.reset();
    EXPECT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("offline"))) << bridge->Errors();
    const auto error = probe.WaitFor(TopicOf(port, "error"));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->payload.empty());
    // A new subscriber separates the two topics: the status is a state and stays on the broker,
    // the error is an event and goes just to those listening when it happens. Waiting for the
    // status first means the subscription has delivered before the error topic is looked at.
    MqttProbe late(broker.Port());
    late.Subscribe(TopicOf(port, "#"));
    EXPECT_TRUE(late.WaitFor(TopicOf(port, "status"), RetainedPayloadIs("offline")));
    EXPECT_TRUE(late.Messages(TopicOf(port, "error")).empty()) << "the error is not retained";

    probe.Clear();
    simulator = StartSimulatorOn(port);
    // The bridge finds the module again at one of its own later attempts, not when the simulator
    // starts, hence a wait of 20 s given explicitly.
    EXPECT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online"), 20s));
    EXPECT_TRUE(probe.WaitFor(TopicOf(port, "temperature"), IsTemperature));
}

TEST(MqttBridgeStates, ABrokerStartedAgainGetsEveryStateBack) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    // In the clear, and over TLS with a password, where the broker going away mid-session must
    // not pass for a certificate the bridge refuses.
    const std::vector<std::vector<std::string>> connections{
        {"--broker", "127.0.0.1:" + std::to_string(broker.Port())},
        {"--broker", "127.0.0.1:" + std::to_string(broker.SecurePort()), "--cafile",
         broker.CaFile(), "--username", MosquittoBroker::User, "--password-file",
         broker.PasswordFile(MosquittoBroker::Password)},
    };
    for (const auto& connection : connections) {
        // The label comes from the number of arguments: the clear connection has two, --broker and
        // its address, while the TLS one has eight.
        SCOPED_TRACE(connection.size() == 2 ? "clear" : "TLS");
        std::vector<std::string> args{"--every", "0.2", ModuleArgument(simulator.Port())};
        args.insert(args.end(), connection.begin(), connection.end());
        // Started directly and not through StartBridge, which would put its own --broker with the
        // clear port in front of the arguments under test.
        const auto bridge = std::make_unique<ChildProcess>(BridgeProgram(), args);
        {
            // This probe lives in a block of its own so that its connection is gone before the
            // broker stops. It proves the session was up, without which the restart below would
            // test a first connection and not a lost one.
            MqttProbe probe(broker.Port());
            probe.Subscribe("quenlo/#");
            ASSERT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online")))
                << bridge->Errors();
        }
        broker.Stop();
        broker.Start(); // without persistence: every retained state it holds is republished
        // A probe made after the restart sees what the new broker process was given. The old one
        // could still hold messages from before it and satisfy the waits with them.
        MqttProbe probe(broker.Port());
        probe.Subscribe("quenlo/#");
        EXPECT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("online"), 20s));
        EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online"), 20s));
        EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "temperature"), IsTemperature, 20s));
        // A zero wait asks whether the process has ended by now. It has no exit code yet, so the
        // states above came from the same bridge, which outlived its broker.
        EXPECT_FALSE(bridge->WaitForExit(ChildProcess::Duration{0})) << bridge->Errors();
    }
}

TEST(MqttBridgeStates, ABrokerNotThereYetIsTriedAgain) {
    MosquittoBroker broker;
    // The broker is built and then stopped so that its port is known while nothing answers there.
    // The bridge gets that port, and Start has to bring the broker back on it.
    broker.Stop();
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge = StartBridge(broker, {"--every", "0.2", ModuleArgument(simulator.Port())});
    // Waiting for this text proves that a first attempt has failed before the broker comes up.
    // Without it the bridge might connect at the first try and the test would pass without a
    // retry.
    ASSERT_TRUE(bridge->WaitForErrors("trying again", 10s)) << bridge->Errors();
    broker.Start();
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    EXPECT_TRUE(probe.WaitFor(TopicOf(simulator.Port(), "status"), PayloadIs("online"), 20s))
        << bridge->Errors();
}

TEST(MqttBridgeStates, DiscoveryConfigsAreHomeAssistantJson) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const std::string node = "quenlo_127_0_0_1_" + std::to_string(simulator.Port());
    const std::string sensorTopic = "homeassistant/sensor/" + node + "/temperature/config";
    const std::string switchTopic = "homeassistant/switch/" + node + "/out4/config";
    // nlohmann reads a braced list of pairs that start with a string as an object, so this is an
    // array of two objects with one "topic" each. The bridge's status comes first, then the
    // module's, and the comparison below depends on that order.
    const nlohmann::json availability = {
        {{"topic", BridgeStatusTopic()}},
        {{"topic", TopicOf(simulator.Port(), "status")}},
    };
    // The read-only run follows the one with commands, on the same broker.
    for (const bool commands : {true, false}) {
        SCOPED_TRACE(commands ? "--commands" : "read-only");
        MqttProbe probe(broker.Port());
        probe.Subscribe("homeassistant/#");
        probe.Clear(); // what the previous run left retained
        std::vector<std::string> args{"--every", "0.2", ModuleArgument(simulator.Port()),
                                      "--ha-discovery"};
        if (commands)
            args.push_back("--commands");
        // Started after the Clear above, so the configs found from here on are this run's own. In
        // the second pass the broker still holds those of the first, which would otherwise be
        // taken for the read-only bridge's.
        const auto bridge = StartBridge(broker, args);
        const auto config = JsonOn(probe, sensorTopic);
        ASSERT_FALSE(config.is_discarded());
        EXPECT_EQ(config["device_class"], "temperature");
        EXPECT_EQ(config["unit_of_measurement"], "\u00B0C");
        EXPECT_EQ(config["state_class"], "measurement");
        // Three intervals of 0.2 s and the time-outs, 0.3 s and 5 s, rounded up.
        EXPECT_EQ(config["expire_after"], 6);
        EXPECT_EQ(config["state_topic"], TopicOf(simulator.Port(), "temperature"));
        EXPECT_EQ(config["availability"], availability);
        // With "all", Home Assistant shows the entity as available when both topics say so. A
        // bridge that died leaves the module's last status at "online", and its own status is then
        // what makes the entity unavailable.
        EXPECT_EQ(config["availability_mode"], "all");
        EXPECT_EQ(config["device"]["identifiers"], nlohmann::json::array({node}));
        EXPECT_EQ(config["device"]["name"], "Quenlo " + ModuleArgument(simulator.Port()));
        EXPECT_EQ(config["device"]["manufacturer"], "Quenlo");
        EXPECT_EQ(config["device"]["model"], "I/O module, LM335 on AI1");
        EXPECT_EQ(config["device"]["sw_version"], QUENLO_VERSION);
        EXPECT_EQ(config["unique_id"], node + "_temperature");
        EXPECT_EQ(config["origin"],
                  nlohmann::json({{"name", "quenlo-mqtt"}, {"sw_version", QUENLO_VERSION}}));
        EXPECT_EQ(config["suggested_display_precision"], 1);
        // Each module's device is reached through the bridge's own.
        const std::string bridgeNode =
            "quenlo_bridge_" +
            BridgeStatusTopic().substr(14, BridgeStatusTopic().size() - 14 - 7); // the client ID
        // The client ID is cut out of the status topic: 14 characters of "quenlo/bridge/" in front
        // and 7 of "/status" behind. For the client ID bridge-a the topic has 29 characters, 29 -
        // 14 - 7 leaves 8, and the node is quenlo_bridge_bridge-a.
        EXPECT_EQ(config["device"]["via_device"], bridgeNode);
        const auto why = JsonOn(probe, "homeassistant/sensor/" + node + "/failure/config");
        ASSERT_FALSE(why.is_discarded());
        EXPECT_EQ(why["state_topic"], TopicOf(simulator.Port(), "failure"));
        EXPECT_EQ(why["json_attributes_topic"], TopicOf(simulator.Port(), "failure"));
        // Home Assistant takes a state of at most 255 characters, so the template cuts the text.
        // The same topic also feeds the attributes, where the JSON stays whole.
        EXPECT_EQ(why["value_template"], "{{ value_json.text[:255] }}");
        EXPECT_EQ(why["entity_category"], "diagnostic");
        EXPECT_EQ(why["device"], config["device"]);
        const auto count =
            JsonOn(probe, "homeassistant/sensor/" + bridgeNode + "/modules_online/config");
        ASSERT_FALSE(count.is_discarded());
        // Dropping the 7 characters of "/status" leaves the bridge's own level, so the count is
        // published beside its status, as quenlo/bridge/ID/modules-online.
        EXPECT_EQ(count["state_topic"],
                  BridgeStatusTopic().substr(0, BridgeStatusTopic().size() - 7) +
                      "/modules-online");
        EXPECT_EQ(count["device"]["identifiers"], nlohmann::json::array({bridgeNode}));
        EXPECT_EQ(count["device"]["sw_version"], QUENLO_VERSION);
        const auto connection =
            JsonOn(probe, "homeassistant/binary_sensor/" + bridgeNode + "/broker/config");
        ASSERT_FALSE(connection.is_discarded());
        // The entity reads the bridge's status topic itself. It needs no message of its own, and
        // it turns off when the broker publishes the last will of a bridge that was killed.
        EXPECT_EQ(connection["state_topic"], BridgeStatusTopic());
        EXPECT_EQ(connection["device_class"], "connectivity");
        EXPECT_EQ(connection["device"], count["device"]);
        // The link of the module as a diagnostic entity, known whenever the bridge is online.
        const auto connectivity =
            JsonOn(probe, "homeassistant/binary_sensor/" + node + "/connectivity/config");
        ASSERT_FALSE(connectivity.is_discarded());
        EXPECT_EQ(connectivity["device_class"], "connectivity");
        EXPECT_EQ(connectivity["entity_category"], "diagnostic");
        EXPECT_EQ(connectivity["state_topic"], TopicOf(simulator.Port(), "status"));
        EXPECT_EQ(connectivity["payload_on"], "online");
        EXPECT_EQ(connectivity["payload_off"], "offline");
        // Here the bridge's status is the one availability topic. Were the module's status
        // required too, the entity would become unavailable just when the module goes offline, and
        // could not show "off".
        EXPECT_EQ(connectivity["availability_topic"], BridgeStatusTopic());
        EXPECT_EQ(connectivity["device"], config["device"]);
        if (!commands) {
            // An empty retained payload deletes the retained message and makes Home Assistant drop
            // the entity. This works because the run with --commands came first and left its
            // switch on the broker; with the order of the loop turned round there would be nothing
            // to take back.
            EXPECT_TRUE(probe.WaitFor(switchTopic, PayloadIs("")))
                << "a read-only bridge takes back the switch an earlier run offered";
            continue;
        }
        const auto offered = JsonOn(probe, switchTopic);
        ASSERT_FALSE(offered.is_discarded());
        EXPECT_EQ(offered["command_topic"], TopicOf(simulator.Port(), "out4/set"));
        EXPECT_EQ(offered["state_topic"], TopicOf(simulator.Port(), "out4"));
        EXPECT_EQ(offered["payload_on"], "ON");
        EXPECT_EQ(offered["payload_off"], "OFF");
        EXPECT_EQ(offered["availability"], availability);
        EXPECT_EQ(offered["device"], config["device"]) << "one device per module";
        // The first probe was subscribed before the bridge started, so what it got came without
        // the retain flag. A new subscriber shows that both configs are kept for a Home Assistant
        // that starts later.
        MqttProbe late(broker.Port());
        late.Subscribe("homeassistant/#");
        EXPECT_TRUE(late.WaitFor(sensorTopic, [](const ProbeMessage& m) { return m.retained; }));
        EXPECT_TRUE(late.WaitFor(switchTopic, [](const ProbeMessage& m) { return m.retained; }));
    }
}

// Why a module is offline stays on the broker for Home Assistant's diagnostics, the text with its
// socket error number; the bridge counts its modules online; the log names the module by its
// name; and Home Assistant started again (its "online") gets every config and state again.
TEST(MqttBridgeStates, AModuleOfflineIsToldWhyAndCounted) {
    MosquittoBroker broker;
    const std::uint16_t port = UnusedPort();
    auto simulator = StartSimulatorOn(port);
    // The process ID keeps test processes running at the same time from writing each other's file.
    // The stream in the next statement is a temporary, closed at its end, so the file is complete
    // before the bridge is started.
    const std::string targets = testing::TempDir() + "quenlo-mqtt-why-" + std::to_string(getpid());
    std::ofstream(targets) << "hall-1 = " << ModuleArgument(port) << "\n";
    const auto bridge =
        StartBridge(broker, {"--every", "0.2", "--ha-discovery", "--targets", targets});
    // The level the bridge publishes its own topics under, quenlo/bridge/ID, to which the tests
    // below add the leaf for the count.
    const std::string bridgeLevel =
        BridgeStatusTopic().substr(0, BridgeStatusTopic().size() - std::string("/status").size());
    MqttProbe probe(broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.WaitFor("quenlo/hall-1/status", PayloadIs("online"))) << bridge->Errors();
    EXPECT_TRUE(probe.WaitFor(bridgeLevel + "/modules-online", PayloadIs("1")));

    simulator.reset();
    // First the connection the module closed (cleanly, code 0, or reset with a request unread,
    // 10054), then each attempt refused; a code is in its text.
    const auto closed = probe.WaitFor("quenlo/hall-1/failure");
    ASSERT_TRUE(closed) << bridge->Errors();
    const auto first = nlohmann::json::parse(closed->payload);
    EXPECT_TRUE(first["code"] == 0 || first["code"] == 10054) << closed->payload;
    // Code 0 is a close without a socket error, so there is no number to look for. With another
    // code, its decimal digits must be in the text: code 10054 asks for "10054".
    if (first["code"] != 0) {
        EXPECT_NE(first["text"].get<std::string>().find(std::to_string(first["code"].get<int>())),
                  std::string::npos)
            << closed->payload;
    }
    // 10061 is the number Winsock gives a refused connection. The predicate passes over the
    // message about the closed connection and goes on until an attempt was refused, which shows
    // that the reason is published again when it changes while the module stays offline.
    const auto refused = probe.WaitFor("quenlo/hall-1/failure", [](const ProbeMessage& m) {
        return nlohmann::json::parse(m.payload)["code"] == 10061;
    });
    ASSERT_TRUE(refused) << bridge->Errors();
    EXPECT_NE(nlohmann::json::parse(refused->payload)["text"].get<std::string>().find("10061"),
              std::string::npos)
        << refused->payload;
    EXPECT_TRUE(probe.WaitFor(bridgeLevel + "/modules-online", PayloadIs("0")));
    EXPECT_TRUE(bridge->WaitForErrors("hall-1 (" + ModuleArgument(port) + "): offline", 10s))
        << bridge->Errors();
    // Unlike the error topic, which another test here finds not retained, the failure has to be
    // there for someone who subscribes after the module went away.
    MqttProbe late(broker.Port());
    late.Subscribe("quenlo/hall-1/failure");
    EXPECT_TRUE(late.WaitFor("quenlo/hall-1/failure", [](const ProbeMessage& m) {
        return m.retained && !m.payload.empty();
    }));

    // The configs and states were already published once, so the probe forgets them first. What it
    // finds after the publish below was sent again because of it.
    probe.Clear();
    probe.Publish("homeassistant/status", "online");
    EXPECT_TRUE(probe.WaitFor("homeassistant/sensor/quenlo_hall-1/temperature/config"))
        << bridge->Errors();
    // The simulator is still down, so the state sent again is "offline". The bridge repeats what
    // it knows now and does not wait for the module to change.
    EXPECT_TRUE(probe.WaitFor("quenlo/hall-1/status", PayloadIs("offline")));
    EXPECT_TRUE(probe.WaitFor("quenlo/hall-1/failure"));
    EXPECT_TRUE(bridge->WaitForErrors("Home Assistant is online", 10s)) << bridge->Errors();
    std::filesystem::remove(targets);
}

// A named module's topics, entities and device carry its name, not its address; moved to
// another address on SIGHUP, it stays the same device and nothing of it is emptied; its name
// dropped, it is a module gone.
TEST(MqttBridgeStates, ANamedModuleKeepsItsTopicsAcrossAnAddressChange) {
    MosquittoBroker broker;
    SimulatorProcess simulator(2, {"--quiet"});
    const auto& ports = simulator.Ports();
    const std::string targets =
        testing::TempDir() + "quenlo-mqtt-named-" + std::to_string(getpid());
    // The stream is a temporary, so the file is written and closed when the call returns. Calls to
    // Signal come after it; a bridge told earlier could read a file just truncated.
    const auto write = [&](const std::string& text) { std::ofstream(targets) << text; };
    write("boiler-room = " + ModuleArgument(ports[0]) + "\n");
    const auto bridge = StartBridge(
        broker, {"--every", "0.2", "--ha-discovery", "--commands", "--targets", targets});
    MqttProbe probe(broker.Port());
    probe.Subscribe("#");
    ASSERT_TRUE(probe.WaitFor("quenlo/boiler-room/status", PayloadIs("online")))
        << bridge->Errors();
    ASSERT_TRUE(probe.WaitFor("quenlo/boiler-room/temperature", IsTemperature));
    const std::string node = "quenlo_boiler-room";
    const auto config = JsonOn(probe, "homeassistant/sensor/" + node + "/temperature/config");
    ASSERT_FALSE(config.is_discarded());
    EXPECT_EQ(config["unique_id"], node + "_temperature");
    EXPECT_EQ(config["state_topic"], "quenlo/boiler-room/temperature");
    EXPECT_EQ(config["device"]["name"], "boiler-room");
    EXPECT_EQ(config["device"]["identifiers"], nlohmann::json::array({node}));
    const auto offer = probe.WaitFor("homeassistant/switch/" + node + "/out4/config");
    ASSERT_TRUE(offer);
    EXPECT_EQ(nlohmann::json::parse(offer->payload)["command_topic"],
              "quenlo/boiler-room/out4/set");
    // With "#" subscribed the probe would have seen the module under its address as well. A status
    // there would mean that the module was published twice, once by name and once by address.
    EXPECT_TRUE(probe.Messages(TopicOf(ports[0], "status")).empty()) << "no address ID";
    // The retained topics followed through both reloads: the address change must not empty them,
    // and dropping the name must.
    const std::vector<std::string> kept{"quenlo/boiler-room/status",
                                        "quenlo/boiler-room/temperature",
                                        "homeassistant/sensor/" + node + "/temperature/config",
                                        "homeassistant/switch/" + node + "/out4/config"};

    write("boiler-room = " + ModuleArgument(ports[1]) + "\n");
    // From here the probe gathers what the move itself causes, which the loop below goes through
    // message by message.
    probe.Clear();
    bridge->Signal(SIGHUP);
    EXPECT_TRUE(probe.WaitFor("quenlo/boiler-room/temperature", IsTemperature)) << bridge->Errors();
    // The same name at another address counts as one module removed and one added, not as one
    // kept. It is therefore the bridge's part to see that the removal empties nothing the addition
    // uses under the same name.
    EXPECT_NE(bridge->Errors().find("1 modules added, 1 removed, 0 kept"), std::string::npos)
        << bridge->Errors();
    MqttProbe late(broker.Port());
    late.Subscribe("#");
    ASSERT_TRUE(late.WaitFor("homeassistant/sensor/" + node + "/temperature/config"));
    ASSERT_TRUE(late.WaitFor("quenlo/boiler-room/status", PayloadIs("online")));
    // This looks at the messages that came during the move and not just at the final state. A
    // topic emptied and then filled again would look right to a late subscriber, while Home
    // Assistant would have dropped the entity in between.
    for (const auto& topic : kept) {
        for (const auto& message : probe.Messages(topic))
            EXPECT_FALSE(message.payload.empty()) << topic << " emptied by the move";
    }

    // The same address without a name: the module now takes its ID from the address, so its topics
    // move to 127_0_0_1_PORT and those under boiler-room belong to no module.
    write(ModuleArgument(ports[1]) + "\n");
    bridge->Signal(SIGHUP);
    EXPECT_TRUE(probe.WaitFor(TopicOf(ports[1], "status"), PayloadIs("online")))
        << bridge->Errors();
    // No Clear is needed before this: the loop above found no empty payload on these topics, so
    // one that arrives now comes from the name being dropped.
    for (const auto& topic : kept)
        EXPECT_TRUE(probe.WaitFor(topic, PayloadIs(""))) << topic;
    std::filesystem::remove(targets);
}

// SIGHUP reads --targets again: a module added is published, a module removed leaves nothing
// retained, a module kept goes on; a file that would not do at start changes nothing.
TEST(MqttBridgeStates, SighupReadsTheTargetsAgain) {
    MosquittoBroker broker;
    SimulatorProcess simulator(3, {"--quiet"});
    const auto& ports = simulator.Ports();
    const std::string targets =
        testing::TempDir() + "quenlo-mqtt-reload-" + std::to_string(getpid());
    const auto write = [&](const std::string& text) { std::ofstream(targets) << text; };
    write(ModuleArgument(ports[0]) + "\n" + ModuleArgument(ports[1]) + "\n");
    const auto bridge =
        StartBridge(broker, {"--every", "0.2", "--ha-discovery", "--targets", targets});
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    // Both modules must have been online before the file changes. Otherwise the removed one might
    // have left nothing on the broker, and finding nothing later would prove nothing.
    for (const auto port : {ports[0], ports[1]})
        ASSERT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online"))) << port;

    write(ModuleArgument(ports[0]) + "\n" + ModuleArgument(ports[2]) + "\n");
    bridge->Signal(SIGHUP);
    // The added module being online shows that the reload was carried out; the checks that
    // something is absent come after it.
    EXPECT_TRUE(probe.WaitFor(TopicOf(ports[2], "status"), PayloadIs("online")))
        << bridge->Errors();
    const std::string removedNode = "quenlo_127_0_0_1_" + std::to_string(ports[1]);
    const std::string addedNode = "quenlo_127_0_0_1_" + std::to_string(ports[2]);
    MqttProbe late(broker.Port());
    late.Subscribe("#");
    // Retained messages come in one go: once the added module's config is there, all are.
    ASSERT_TRUE(late.WaitFor("homeassistant/sensor/" + addedNode + "/temperature/config"));
    ASSERT_TRUE(late.WaitFor(TopicOf(ports[0], "temperature")));
    // Nothing may be retained for the removed module under its topics, nor under its discovery
    // config below. A status left behind would show it as a module to whoever subscribes next.
    for (const char* leaf : {"status", "temperature", "out4"})
        EXPECT_TRUE(late.Messages(TopicOf(ports[1], leaf)).empty()) << leaf;
    EXPECT_TRUE(
        late.Messages("homeassistant/sensor/" + removedNode + "/temperature/config").empty());
    // Of the two modules in each file, ports[0] is in both and kept, ports[1] is removed and
    // ports[2] added.
    EXPECT_NE(bridge->Errors().find("1 modules added, 1 removed, 1 kept"), std::string::npos)
        << bridge->Errors();

    // 99999 is above 65535, the highest port, so the second line can't be used. The first line is
    // valid, yet it isn't applied alone: that would remove ports[2], which the wait below finds
    // still sampled.
    write(ModuleArgument(ports[0]) + "\n127.0.0.1:99999\n");
    bridge->Signal(SIGHUP);
    probe.Clear();
    EXPECT_TRUE(probe.WaitFor(TopicOf(ports[2], "temperature"))) << "still sampled";
    EXPECT_NE(bridge->Errors().find("the modules stay as they were"), std::string::npos)
        << bridge->Errors();
    EXPECT_FALSE(bridge->WaitForExit(ChildProcess::Duration{0})) << bridge->Errors();
    std::filesystem::remove(targets);
}

// A targets file read while a tool writes it has its last line cut ("127.0" of 127.0.0.1:PORT):
// taken as it is, it would drop the modules after the cut and add "127.0" as a host. The bridge
// reads it again until it is whole; cut for good, it keeps its modules.
TEST(MqttBridgeStates, ATargetsFileCaughtWhileWrittenIsWaitedFor) {
    MosquittoBroker broker;
    SimulatorProcess simulator(3, {"--quiet"});
    const auto& ports = simulator.Ports();
    const std::string targets = testing::TempDir() + "quenlo-mqtt-cut-" + std::to_string(getpid());
    const auto write = [&](const std::string& text) { std::ofstream(targets) << text; };
    const std::string whole = ModuleArgument(ports[0]) + "\n" + ModuleArgument(ports[1]) + "\n";
    write(whole);
    const auto bridge =
        StartBridge(broker, {"--every", "0.2", "--ha-discovery", "--targets", targets});
    MqttProbe probe(broker.Port());
    probe.Subscribe("#");
    for (const auto port : {ports[0], ports[1]})
        ASSERT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online"))) << port;
    // The second line has no line break, which is how the bridge tells a cut file from a whole
    // one. The first line is complete and names a module that both inventories contain.
    const std::string cut = ModuleArgument(ports[0]) + "\n127.0";

    // Ended by its writer while the bridge waits: read whole, once.
    write(cut);
    bridge->Signal(SIGHUP);
    // The writer goes on only after the bridge has reported the cut line. Appending sooner could
    // complete the file before its first read, and the waiting would not be tested.
    ASSERT_TRUE(bridge->WaitForErrors("has no line break: the file is still being written", 10s))
        << bridge->Errors();
    std::ofstream(targets, std::ios::app) << ".0.1:" << ports[2] << "\n";
    EXPECT_TRUE(probe.WaitFor(TopicOf(ports[2], "status"), PayloadIs("online")))
        << bridge->Errors();
    // One reload comes out of the two reads: ports[0] kept, ports[1] removed, ports[2] added. Had
    // the cut file been applied first, ports[1] would have gone in an earlier reload and the
    // counts here would differ.
    EXPECT_TRUE(bridge->WaitForErrors("1 modules added, 1 removed, 1 kept", 10s))
        << bridge->Errors();

    // Cut for good: nothing changes.
    probe.Clear();
    write(cut);
    bridge->Signal(SIGHUP);
    // The bridge gives up waiting after 2000 ms and says so. The test allows 10 s for that text,
    // well over the bridge's own limit.
    EXPECT_TRUE(bridge->WaitForErrors("still so after 2000 ms: the modules stay as they were", 10s))
        << bridge->Errors();
    // The modules in force are those of the last whole file, ports[0] and ports[2]. The probe was
    // cleared before the signal, so these temperatures are not left from the earlier part.
    for (const auto port : {ports[0], ports[2]})
        EXPECT_TRUE(probe.WaitFor(TopicOf(port, "temperature"), IsTemperature)) << "still sampled";
    EXPECT_TRUE(probe.Messages(TopicOf(ports[2], "status")).empty()) << "not emptied";
    // The topic the cut line would get if it were taken as a host: the dots become underscores and
    // a port follows, as in 127_0_0_1_PORT.
    EXPECT_TRUE(probe.Messages("quenlo/127_0_2000/status").empty()) << "no module 127.0";
    EXPECT_FALSE(bridge->WaitForExit(ChildProcess::Duration{0})) << bridge->Errors();

    // At start, a file still cut after the wait is refused as a bad argument.
    ChildProcess refused(BridgeProgram(), {"--broker", "127.0.0.1:" + std::to_string(broker.Port()),
                                           "--targets", targets});
    // The file is still cut from the step above. The limit of 10 s has to cover the bridge's wait
    // for the rest of the line, since it exits with 2 only after that.
    EXPECT_EQ(refused.WaitForExit(ChildProcess::Duration{10000}), 2);
    EXPECT_NE(refused.Errors().find("\"127.0\" has no line break"), std::string::npos)
        << refused.Errors();
    std::filesystem::remove(targets);
}

// A reply to Temp=? is read as watch and the exporter read it: a decimal number with "." or ","
// and a sign, within blanks; the bridge publishes it with a point, as Home Assistant and Node-RED
// parse numbers. Anything else publishes no temperature and says why.
struct TemperatureReply {
    // Becomes the end of the test's name, so GoogleTest accepts letters, digits and underscores
    // here.
    const char* name;
    const char* reply;     // the module's line
    const char* published; // on the temperature topic, or nullptr
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the bytes of the struct.
void PrintTo(const TemperatureReply& reply, std::ostream* out) {
    *out << reply.name;
}

class MqttBridgeTemperature : public ::testing::TestWithParam<TemperatureReply> {};

TEST_P(MqttBridgeTemperature, IsPublishedAsADecimalWithAPoint) {
    MosquittoBroker broker;
    ScriptedModule module;
    // The s suffix makes these std::string literals that keep the NUL ending each request:
    // "OUT4=?\0"s has 7 characters, while a plain literal would be cut at the NUL when converted.
    // The module's replies end with CR LF.
    module.Greet("Bonjour\r\n")
        .Expect("OUT4=?\0"s)
        .Send("OUT4=0\r\n")
        .Expect("Temp=?\0"s)
        .Send(std::string(GetParam().reply) + "\r\n");
    module.Start();
    // Subscribed before the bridge starts, because the error topic is not retained: a message
    // published before the subscription would be lost to the cases that expect one.
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/#");
    const auto bridge =
        StartBridge(broker, {"--every", "1", "--spread", "0", ModuleArgument(module.Port())});
    if (GetParam().published) {
        const auto published = probe.WaitFor(TopicOf(module.Port(), "temperature"));
        ASSERT_TRUE(published) << bridge->Errors();
        // An exact comparison of text, not of numbers, so "21.50" would fail where "21.5" is
        // expected.
        EXPECT_EQ(published->payload, GetParam().published);
    } else {
        const auto error = probe.WaitFor(TopicOf(module.Port(), "error"));
        ASSERT_TRUE(error) << bridge->Errors();
        EXPECT_NE(error->payload.find("is not a temperature"), std::string::npos) << error->payload;
        // The error came out of the same reply, so by now a temperature wrongly taken from it
        // would have had its chance to be published.
        EXPECT_TRUE(probe.Messages(TopicOf(module.Port(), "temperature")).empty());
    }
    EXPECT_TRUE(module.Done());
}

// " -3,25 " loses its blanks and gets a point, while "+7" keeps its sign as sent. "21.5 C" and
// "0x1p4" are the replies a plain strtod would accept, the first by stopping at the blank, the
// second as 16; both must be refused.
INSTANTIATE_TEST_SUITE_P(Replies, MqttBridgeTemperature,
                         ::testing::Values(TemperatureReply{"Point", "21.5", "21.5"},
                                           TemperatureReply{"Comma", "21,5", "21.5"},
                                           TemperatureReply{"BlanksSignComma", " -3,25 ", "-3.25"},
                                           TemperatureReply{"PlusSign", "+7", "+7"},
                                           TemperatureReply{"WithAUnit", "21.5 C", nullptr},
                                           TemperatureReply{"HexFloat", "0x1p4", nullptr}),
                         [](const auto& test) { return std::string(test.param.name); });

// Under systemd with Type=notify: ready once started, reloading and ready again around a SIGHUP,
// stopping when told to stop.
TEST(MqttBridgeStates, TellsTheServiceManagerWhenReadyReloadingAndStopping) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    // The leading @ stands for an abstract socket, a Linux name without a file, so nothing is left
    // to delete. The process ID in it keeps test processes that run together apart.
    ServiceManagerSocket manager("@quenlo-mqtt-test-" + std::to_string(getpid()));
    // Built directly because the socket's name reaches the bridge through its environment, which
    // StartBridge has no parameter for.
    ChildProcess bridge(BridgeProgram(),
                        {"--broker", "127.0.0.1:" + std::to_string(broker.Port()), "--every", "0.2",
                         ModuleArgument(simulator.Ports()[0])},
                        manager.Environment());
    EXPECT_EQ(manager.Receive(), "READY=1") << bridge.Errors();
    // Receive is called once per expected message, so the order is tested as well as the text:
    // RELOADING=1 has to come before the second READY=1. The bridge has no --targets here, and a
    // SIGHUP is still answered with both.
    bridge.Signal(SIGHUP);
    EXPECT_EQ(manager.Receive(), "RELOADING=1") << bridge.Errors();
    EXPECT_EQ(manager.Receive(), "READY=1") << bridge.Errors();
    bridge.Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1") << bridge.Errors();
    EXPECT_EQ(bridge.WaitForExit(ChildProcess::Duration{5000}), 0) << bridge.Errors();
}

// A bridge started again with a shorter inventory empties what the earlier run left of the
// modules gone, under its own prefixes only.
TEST(MqttBridgeStates, ABridgeStartedWithFewerModulesLeavesNoGhost) {
    MosquittoBroker broker;
    SimulatorProcess simulator(2, {"--quiet"});
    const auto kept = simulator.Ports()[0];
    const auto gone = simulator.Ports()[1];
    const std::string goneNode = "quenlo_127_0_0_1_" + std::to_string(gone);
    const std::string goneConfig = "homeassistant/sensor/" + goneNode + "/temperature/config";
    const std::string goneLink = "homeassistant/binary_sensor/" + goneNode + "/connectivity/config";
    MqttProbe probe(broker.Port());
    // The last argument asks for the message to be retained, as the late probe confirms. It has
    // the form of a module's status under another prefix, which the second bridge must leave
    // alone.
    probe.Publish("elsewhere/x_1/status", "online", true); // another bridge's
    probe.Subscribe("#");
    {
        const auto first = StartBridge(broker, {"--every", "0.2", ModuleArgument(kept),
                                                ModuleArgument(gone), "--ha-discovery"});
        ASSERT_TRUE(probe.WaitFor(TopicOf(gone, "temperature")));
        ASSERT_TRUE(probe.WaitFor(goneConfig));
        // The first bridge must have ended before the second starts. Both use the default client
        // ID, and a broker closes a session when another client connects with the same ID.
        first->Signal(SIGTERM);
        ASSERT_EQ(first->WaitForExit(ChildProcess::Duration{5000}), 0);
    }
    probe.Clear();
    // Nothing on this command line names the module gone. The second bridge has to recognise what
    // the earlier run left on the broker as its own and empty it.
    const auto second =
        StartBridge(broker, {"--every", "0.2", ModuleArgument(kept), "--ha-discovery"});
    for (const auto& topic :
         {TopicOf(gone, "status"), TopicOf(gone, "temperature"), goneConfig, goneLink})
        EXPECT_TRUE(probe.WaitFor(topic, PayloadIs(""))) << topic << second->Errors();
    // The empty messages seen above show that the bridge acted; a new subscriber shows the result,
    // that the broker keeps nothing under those topics. The kept module's temperature and the
    // other prefix's status must still be there.
    MqttProbe late(broker.Port());
    late.Subscribe("#");
    ASSERT_TRUE(late.WaitFor(TopicOf(kept, "temperature")));
    EXPECT_TRUE(late.WaitFor("elsewhere/x_1/status", RetainedPayloadIs("online")));
    for (const auto& topic :
         {TopicOf(gone, "status"), TopicOf(gone, "temperature"), goneConfig, goneLink})
        EXPECT_TRUE(late.Messages(topic).empty()) << topic;
}

// Two bridges on one prefix, each with its own modules: each empties only what it published
// itself, and each has its own status, so that one stopping leaves the other online.
TEST(MqttBridgeStates, TwoBridgesOnOnePrefixKeepEachOthersModules) {
    MosquittoBroker broker;
    SimulatorProcess simulator(4, {"--quiet"});
    const auto& ports = simulator.Ports();
    MqttProbe probe(broker.Port());
    probe.Subscribe("#");
    // Returns with the modules online, so the steps that follow start from a settled bridge. It
    // uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a lambda
    // that returns the bridge can't do.
    const auto start = [&](const std::string& id, std::vector<std::uint16_t> modules) {
        std::vector<std::string> args{"--every", "0.2", "--ha-discovery", "--client-id", id};
        for (const auto port : modules)
            args.push_back(ModuleArgument(port));
        auto bridge = StartBridge(broker, args);
        for (const auto port : modules)
            EXPECT_TRUE(probe.WaitFor(TopicOf(port, "status"), PayloadIs("online")))
                << port << bridge->Errors();
        return bridge;
    };
    // The topic of a module's temperature config; what it returns is used both as a topic to wait
    // for and as one that must not be emptied.
    const auto node = [](std::uint16_t port) {
        return "homeassistant/sensor/quenlo_127_0_0_1_" + std::to_string(port) +
               "/temperature/config";
    };
    auto first = start("bridge-a", {ports[0], ports[1]});
    const auto second = start("bridge-b", {ports[2], ports[3]});
    // The first again with one module fewer: it empties that one, its own.
    first->Signal(SIGTERM);
    ASSERT_EQ(first->WaitForExit(ChildProcess::Duration{5000}), 0) << first->Errors();
    // A bridge stopped by SIGTERM sets its own status to "offline" and leaves the modules' topics
    // retained. That is why the next start has something of ports[1] to empty.
    EXPECT_TRUE(probe.WaitFor("quenlo/bridge/bridge-a/status", PayloadIs("offline")));
    // The same client ID as before makes this the same bridge to the broker's records, so ports[1]
    // counts as its own while ports[2] and ports[3], published under bridge-b, do not.
    first = start("bridge-a", {ports[0]});
    EXPECT_TRUE(probe.WaitFor(TopicOf(ports[1], "status"), PayloadIs(""))) << first->Errors();
    EXPECT_TRUE(probe.WaitFor(node(ports[1]), PayloadIs("")));
    // Published after the emptying: once it is here, anything else emptied would be too.
    probe.Clear();
    ASSERT_TRUE(probe.WaitFor(TopicOf(ports[0], "temperature"), IsTemperature));

    MqttProbe late(broker.Port());
    late.Subscribe("#");
    ASSERT_TRUE(late.WaitFor(TopicOf(ports[0], "temperature")));
    // The three modules still in an inventory, from both bridges; ports[1] is left out because it
    // must be gone.
    for (const auto port : {ports[0], ports[2], ports[3]}) {
        EXPECT_TRUE(late.WaitFor(TopicOf(port, "status"), RetainedPayloadIs("online"))) << port;
        EXPECT_TRUE(late.WaitFor(node(port), [](const ProbeMessage& m) {
            return m.retained && !m.payload.empty();
        })) << port;
    }
    EXPECT_TRUE(late.Messages(TopicOf(ports[1], "status")).empty());
    // The retained record that ties a module to the bridge that published it: the client ID and
    // the module's ID are in the topic, the address is the payload.
    EXPECT_TRUE(late.WaitFor("quenlo/bridge/bridge-a/modules/127_0_0_1_" + std::to_string(ports[0]),
                             RetainedPayloadIs(ModuleArgument(ports[0]))));
    // The probe holds what came after the Clear above. An emptying before that would show in the
    // retained states the late probe has just read.
    for (const auto port : {ports[2], ports[3]}) {
        for (const auto& topic :
             {TopicOf(port, "status"), TopicOf(port, "temperature"), node(port)})
            for (const auto& message : probe.Messages(topic))
                EXPECT_FALSE(message.payload.empty()) << topic << " emptied by the other bridge";
    }
    // One stopping leaves the other's status as it is.
    second->Signal(SIGTERM);
    ASSERT_EQ(second->WaitForExit(ChildProcess::Duration{5000}), 0) << second->Errors();
    MqttProbe after(broker.Port());
    // The + matches one level, here the client ID, so one subscription brings the status of both
    // bridges.
    after.Subscribe("quenlo/bridge/+/status");
    EXPECT_TRUE(after.WaitFor("quenlo/bridge/bridge-b/status", RetainedPayloadIs("offline")));
    EXPECT_TRUE(after.WaitFor("quenlo/bridge/bridge-a/status", RetainedPayloadIs("online")));
}

// Two bridges given one client ID take the session from each other: the log names the client ID
// (Debian's Mosquitto closes a session taken over without MQTT 5's reason), and the delay before
// taking it back grows instead of a fight every second.
TEST(MqttBridgeStates, ASessionTakenOverIsToldWithItsClientId) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const std::vector<std::string> args{"--every", "0.2", "--client-id", "same",
                                        ModuleArgument(simulator.Port())};
    const auto first = StartBridge(broker, args);
    MqttProbe probe(broker.Port());
    probe.Subscribe("quenlo/bridge/same/status");
    ASSERT_TRUE(probe.WaitFor("quenlo/bridge/same/status", PayloadIs("online")));
    // MQTT has the broker close the older session when a client connects with the same ID, so
    // starting this one is enough to throw the first bridge out.
    const auto second = StartBridge(broker, args);
    EXPECT_TRUE(first->WaitForErrors("when another client connects with its client ID same)", 10s))
        << first->Errors();
    // The text runs from the client ID straight into the delay, so the 2 s are known to follow a
    // session lost this way and not some other failed connection.
    EXPECT_TRUE(first->WaitForErrors("its client ID same); trying again in 2 s", 10s))
        << first->Errors() << second->Errors();
}

struct StopCase {
    const char* name;
    int signal;
    std::optional<int> exitCode; // nullopt: killed, the broker's last will speaks
};

// In the same namespace as StopCase for GoogleTest to find it; a failure then names the signal's
// case.
void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class MqttBridgeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(MqttBridgeStop, TheBridgeIsOfflineAfterwards) {
    MosquittoBroker broker;
    SimulatorProcess simulator(1, {"--quiet"});
    const auto bridge = StartBridge(broker, {"--every", "0.2", ModuleArgument(simulator.Port())});
    MqttProbe probe(broker.Port());
    probe.Subscribe(BridgeStatusTopic());
    ASSERT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("online")));
    bridge->Signal(GetParam().signal);
    const auto code = bridge->WaitForExit(ChildProcess::Duration{5000});
    // A killed process has to be gone in time too, so this holds in the three cases. The value of
    // the code is compared below just where the case gives one.
    ASSERT_TRUE(code);
    if (GetParam().exitCode) {
        EXPECT_EQ(*code, *GetParam().exitCode) << bridge->Errors();
        // "terminate" is how the C++ runtime begins its message when an exception is not caught. A
        // stop on a signal must end by returning, with 0.
        EXPECT_EQ(bridge->Errors().find("terminate"), std::string::npos);
    }
    // After SIGKILL the bridge can publish nothing: the broker sees the connection drop without a
    // DISCONNECT and publishes the will. The wait is the same in the three cases, since a
    // subscriber should not have to know how the bridge ended.
    EXPECT_TRUE(probe.WaitFor(BridgeStatusTopic(), PayloadIs("offline")));
    MqttProbe late(broker.Port());
    // Both ways must leave the state retained. An "offline" sent without the flag would leave the
    // old "online" on the broker for whoever subscribes next.
    late.Subscribe(BridgeStatusTopic());
    EXPECT_TRUE(late.WaitFor(BridgeStatusTopic(), RetainedPayloadIs("offline")));
}

// SIGTERM and SIGINT must lead to the same orderly end. SIGKILL can't be handled by a process, so
// that case has no exit code to expect.
INSTANTIATE_TEST_SUITE_P(Signals, MqttBridgeStop,
                         ::testing::Values(StopCase{"Sigterm", SIGTERM, 0},
                                           StopCase{"Sigint", SIGINT, 0},
                                           StopCase{"Sigkill", SIGKILL, std::nullopt}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
