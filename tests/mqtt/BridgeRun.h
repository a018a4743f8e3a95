#pragma once

#include "ChildProcess.h"
#include "MosquittoBroker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// quenlo-mqtt as a real process against a test broker, and the names it publishes under.
std::string BridgeProgram();

// --broker on the broker's anonymous listener, then the given arguments.
std::unique_ptr<ChildProcess> StartBridge(const MosquittoBroker& broker,
                                          const std::vector<std::string>& args);

// The status topic of a bridge with --prefix quenlo and its default client ID.
std::string BridgeStatusTopic();

std::string ModuleArgument(std::uint16_t port);                   // 127.0.0.1:PORT
std::string TopicOf(std::uint16_t port, const std::string& leaf); // quenlo/127_0_0_1_PORT/leaf

// A loopback port that nothing listens on once this returns; a module is started there later.
std::uint16_t UnusedPort();

// One simulated module on the given port, ready when this returns.
std::unique_ptr<ChildProcess> StartSimulatorOn(std::uint16_t port);

struct ProbeMessage;
// Predicates for MqttProbe::WaitFor.
std::function<bool(const ProbeMessage&)> PayloadIs(const std::string& payload);
std::function<bool(const ProbeMessage&)> RetainedPayloadIs(const std::string& payload);
