#include "DiscoveryConfigs.h"

#include "StatusPayloads.h"
#include "TopicNames.h"

#include <nlohmann/json.hpp>

namespace quenlo::mqtt {

namespace {

// Home Assistant's node and object IDs take [A-Za-z0-9_-]; the prefix is part of the node so
// that two bridges with their own prefixes never share an entity.
std::string NodeId(const std::string& prefix, const std::string& id) {
    return WithIdCharacters(prefix + "_" + id);
}

// The bridge's own device, named by its client ID: the modules' devices are reached through it.
std::string BridgeNodeId(const std::string& prefix, const BridgeTopics& bridge) {
    return WithIdCharacters(prefix + "_bridge_" + bridge.clientId);
}

// Which program made the entity, as Home Assistant shows it.
nlohmann::json Origin() {
    return {{"name", "quenlo-mqtt"}, {"sw_version", QUENLO_MQTT_VERSION}};
}

// A link as a diagnostic entity of its own: connected while `stateTopic` says online.
nlohmann::json ConnectivityConfig(const std::string& name, const std::string& uniqueId,
                                  const std::string& stateTopic, const nlohmann::json& device) {
    return {
        {"name", name},
        {"unique_id", uniqueId},
        {"state_topic", stateTopic},
        {"payload_on", OnlinePayload},
        {"payload_off", OfflinePayload},
        {"device_class", "connectivity"},
        {"entity_category", "diagnostic"},
        {"device", device},
        {"origin", Origin()},
    };
}

} // namespace

std::vector<RetainedMessage> DiscoveryConfigs(const std::string& discoveryPrefix,
                                              const std::string& prefix, const BridgeTopics& bridge,
                                              const engine::ModuleAddress& address, bool commands,
                                              std::chrono::seconds expireAfter) {
    const std::string& bridgeStatusTopic = bridge.status;
    const std::string id = TopicId(address);
    const ModuleTopics topics(prefix, id);
    const std::string node = NodeId(prefix, id);
    const nlohmann::json device = {
        {"identifiers", {node}},
        {"name", address.name.empty() ? "Quenlo " + address.Label() : address.name},
        {"manufacturer", "Quenlo"},
        {"model", "I/O module, LM335 on AI1"},
        // The module tells no version of its own; this is the software that speaks for it.
        {"sw_version", QUENLO_MQTT_VERSION},
        {"via_device", BridgeNodeId(prefix, bridge)},
    };
    const nlohmann::json origin = Origin();
    const nlohmann::json availability = nlohmann::json::array({
        {{"topic", bridgeStatusTopic}},
        {{"topic", topics.status}},
    });

    nlohmann::json sensor = {
        {"name", "Temperature"},
        {"unique_id", node + "_temperature"},
        {"state_topic", topics.temperature},
        {"device_class", "temperature"},
        {"unit_of_measurement", "\u00B0C"},
        {"state_class", "measurement"},
        {"suggested_display_precision", 1}, // the module's tenths
        {"expire_after", expireAfter.count()},
        {"availability", availability},
        {"availability_mode", "all"},
        {"device", device},
        {"origin", origin},
    };
    // The module's link as an entity of its own, available whenever the bridge is, so that a
    // module offline shows as disconnected rather than unavailable.
    nlohmann::json connectivity =
        ConnectivityConfig("Connection", node + "_connectivity", topics.status, device);
    connectivity["availability_topic"] = bridgeStatusTopic;
    const auto configTopics = DiscoveryTopics(discoveryPrefix, prefix, id);
    // Why the module is offline: the last failure and its socket error number (0 when none).
    const nlohmann::json failure = {
        {"name", "Last failure"},
        {"unique_id", node + "_failure"},
        {"state_topic", topics.failure},
        {"value_template", "{{ value_json.text[:255] }}"},
        {"json_attributes_topic", topics.failure},
        {"entity_category", "diagnostic"},
        {"icon", "mdi:alert-circle-outline"},
        {"availability_topic", bridgeStatusTopic},
        {"device", device},
        {"origin", origin},
    };
    std::vector<RetainedMessage> configs{{configTopics[0], sensor.dump()},
                                         {configTopics[2], connectivity.dump()},
                                         {configTopics[3], failure.dump()}};

    const std::string& switchTopic = configTopics[1];
    if (!commands) {
        configs.push_back({switchTopic, ""});
        return configs;
    }
    nlohmann::json out4 = {
        {"name", "OUT4"},
        {"unique_id", node + "_out4"},
        {"command_topic", topics.out4Set},
        {"state_topic", topics.out4},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"state_on", "ON"},
        {"state_off", "OFF"},
        {"availability", availability},
        {"availability_mode", "all"},
        {"device", device},
        {"origin", origin},
    };
    configs.push_back({switchTopic, out4.dump()});
    return configs;
}

std::vector<std::string> DiscoveryTopics(const std::string& discoveryPrefix,
                                         const std::string& prefix, const std::string& id) {
    const std::string node = NodeId(prefix, id);
    return {discoveryPrefix + "/sensor/" + node + "/temperature/config",
            discoveryPrefix + "/switch/" + node + "/out4/config",
            discoveryPrefix + "/binary_sensor/" + node + "/connectivity/config",
            discoveryPrefix + "/sensor/" + node + "/failure/config"};
}

std::vector<RetainedMessage> BridgeDiscoveryConfigs(const std::string& discoveryPrefix,
                                                    const std::string& prefix,
                                                    const BridgeTopics& bridge) {
    const std::string node = BridgeNodeId(prefix, bridge);
    const nlohmann::json device = {
        {"identifiers", {node}},
        {"name", "Quenlo bridge " + bridge.clientId},
        {"manufacturer", "Quenlo"},
        {"model", "quenlo-mqtt"},
        {"sw_version", QUENLO_MQTT_VERSION},
    };
    const nlohmann::json online = {
        {"name", "Modules online"},
        {"unique_id", node + "_modules_online"},
        {"state_topic", bridge.modulesOnline},
        {"state_class", "measurement"},
        {"icon", "mdi:lan-connect"},
        {"availability_topic", bridge.status},
        {"device", device},
        {"origin", Origin()},
    };
    // Known even when the bridge is not: its last will says offline.
    const nlohmann::json broker =
        ConnectivityConfig("Broker connection", node + "_broker", bridge.status, device);
    return {{discoveryPrefix + "/sensor/" + node + "/modules_online/config", online.dump()},
            {discoveryPrefix + "/binary_sensor/" + node + "/broker/config", broker.dump()}};
}

} // namespace quenlo::mqtt
