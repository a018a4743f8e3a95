/*
 * Helpers the bridge tests share: they start the bridge and the simulated modules as child
 * processes, and build the arguments, topics and predicates the tests compare with. A test takes a
 * port, starts a module and the bridge on it, then waits on a probe for the topics named here. The
 * topics must match what the bridge derives itself.
 */
#include "BridgeRun.h"

#include "BridgeOptions.h"

#include "LoopbackSocket.h"
#include "MqttProbe.h"
#include "SimulatorProcess.h"
#include "TopicNames.h"

#include <stdexcept>

#include <unistd.h>

std::string BridgeProgram() {
    return QUENLO_MQTT;
}

std::unique_ptr<ChildProcess> StartBridge(const MosquittoBroker& broker,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> all{"--broker", "127.0.0.1:" + std::to_string(broker.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(BridgeProgram(), all);
}

std::string BridgeStatusTopic() {
    // Parsed in this process by the bridge's own parser, so the default client ID is the parser's
    // and not a copy kept here. The last argument stands in as the module.
    const char* const args[] = {"quenlo-mqtt", "--broker", "127.0.0.1", "127.0.0.1"};
    const auto parsed = quenlo::mqtt::ParseBridgeCommandLine(4, args);
    if (!parsed.options)
        throw std::runtime_error("BridgeStatusTopic: " + parsed.standardError);
    return quenlo::mqtt::BridgeTopics("quenlo", parsed.options->broker.clientId).status;
}

std::string ModuleArgument(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::string TopicOf(std::uint16_t port, const std::string& leaf) {
    return "quenlo/127_0_0_1_" + std::to_string(port) + "/" + leaf;
}

std::uint16_t UnusedPort() {
    const LoopbackSocket socket = BindLoopback("UnusedPort", NotListening);
    close(socket.fd);
    return socket.port;
}

std::unique_ptr<ChildProcess> StartSimulatorOn(std::uint16_t port) {
    auto simulator = std::make_unique<ChildProcess>(
        SimulatorProgram(),
        std::vector<std::string>{"--listen", "127.0.0.1", "--port", std::to_string(port), "--seed",
                                 "1", "--quiet"});
    // The port is passed on only after the "ready" line, so a test's first connection is not
    // refused because the simulator is still starting.
    if (!simulator->WaitForOutputLine([](const std::string& line) { return line == "ready"; },
                                      SimulatorProcess::StartTimeout))
        throw std::runtime_error("the simulator on port " + std::to_string(port) +
                                 " did not start: " + simulator->Errors());
    return simulator;
}

std::function<bool(const ProbeMessage&)> PayloadIs(const std::string& payload) {
    // Captures the payload by value: the predicate outlives the temporary string it is usually
    // made from.
    return [payload](const ProbeMessage& message) { return message.payload == payload; };
}

std::function<bool(const ProbeMessage&)> RetainedPayloadIs(const std::string& payload) {
    return [payload](const ProbeMessage& message) {
        return message.retained && message.payload == payload;
    };
}
