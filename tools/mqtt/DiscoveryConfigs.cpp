#include "DiscoveryConfigs.h"

#include "TopicNames.h"

#include <nlohmann/json.hpp>

namespace quenlo::mqtt {

namespace {

// Home Assistant's node and object IDs take [A-Za-z0-9_-]; the prefix is part of the node so
// that two bridges with their own prefixes never share an entity.
std::string NodeId(const std::string& prefix, const std::string& id) {
    std::string node = prefix + "_" + id;
    for (char& c : node) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            c = '_';
    }
    return node;
}

} // namespace

std::vector<RetainedMessage> DiscoveryConfigs(const std::string& discoveryPrefix,
                                              const std::string& prefix,
                                              const ModuleAddress& address, bool commands,
                                              std::chrono::seconds expireAfter) {
    const std::string id = TopicId(address);
    const ModuleTopics topics(prefix, id);
    const std::string node = NodeId(prefix, id);
    const nlohmann::json device = {
        {"identifiers", {node}},
        {"name", "Quenlo " + address.Label()},
        {"model", "I/O module, LM335 on AI1"},
    };
    const nlohmann::json availability = nlohmann::json::array({
        {{"topic", BridgeStatusTopic(prefix)}},
        {{"topic", topics.status}},
    });

    nlohmann::json sensor = {
        {"name", "Temperature"},
        {"unique_id", node + "_temperature"},
        {"state_topic", topics.temperature},
        {"device_class", "temperature"},
        {"unit_of_measurement", "\u00B0C"},
        {"state_class", "measurement"},
        {"expire_after", expireAfter.count()},
        {"availability", availability},
        {"availability_mode", "all"},
        {"device", device},
    };
    const auto configTopics = DiscoveryTopics(discoveryPrefix, prefix, id);
    std::vector<RetainedMessage> configs{{configTopics[0], sensor.dump()}};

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
    };
    configs.push_back({switchTopic, out4.dump()});
    return configs;
}

std::vector<std::string> DiscoveryTopics(const std::string& discoveryPrefix,
                                         const std::string& prefix, const std::string& id) {
    const std::string node = NodeId(prefix, id);
    return {discoveryPrefix + "/sensor/" + node + "/temperature/config",
            discoveryPrefix + "/switch/" + node + "/out4/config"};
}

} // namespace quenlo::mqtt
