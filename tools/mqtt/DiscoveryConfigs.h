#pragma once

#include "ModuleAddress.h"
#include "TopicNames.h"

#include <chrono>
#include <string>
#include <vector>

namespace quenlo::mqtt {

struct RetainedMessage {
    std::string topic;
    std::string payload; // empty: removes what the topic held
};

// Home Assistant's discovery configs for one module: one device (named by its --targets line, or
// after its address, reached through the bridge's device) with a temperature sensor, diagnostic
// sensors of its connectivity and of its last failure and, when
// commands are taken, a switch for OUT4; the sensor and the switch available while the bridge and
// the module are online, the connectivity while the bridge is. A read-only bridge empties the
// switch's config topic, so that a switch offered by an earlier run disappears. A temperature not
// refreshed within expireAfter shows as unknown.
std::vector<RetainedMessage> DiscoveryConfigs(const std::string& discoveryPrefix,
                                              const std::string& prefix, const BridgeTopics& bridge,
                                              const engine::ModuleAddress& address, bool commands,
                                              std::chrono::seconds expireAfter);

// The bridge's own device: how many of its modules are online, and its broker connection.
std::vector<RetainedMessage> BridgeDiscoveryConfigs(const std::string& discoveryPrefix,
                                                    const std::string& prefix,
                                                    const BridgeTopics& bridge);

// The config topics of a module ID under both prefixes, to empty when it is gone.
std::vector<std::string> DiscoveryTopics(const std::string& discoveryPrefix,
                                         const std::string& prefix, const std::string& id);

} // namespace quenlo::mqtt
