#pragma once

#include "ModuleAddress.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::mqtt {

// A module's topic level: its name from --targets when it has one, so that a new address keeps
// its topics; else HOST_PORT with every character outside [A-Za-z0-9-] replaced by '_', so that
// 127.0.0.1:2000 becomes 127_0_0_1_2000.
std::string TopicId(const engine::ModuleAddress& address);
// The text with every character outside [A-Za-z0-9-] replaced by '_': what a topic ID and
// Home Assistant's node IDs are made of.
std::string WithIdCharacters(std::string text);

// The topics of one module under the bridge's prefix.
struct ModuleTopics {
    ModuleTopics(const std::string& prefix, const std::string& id);
    std::string temperature;
    std::string status;
    std::string error;
    std::string out4;
    std::string out4Set;
    std::string failure; // the last failure, retained, for Home Assistant's diagnostics
};

// A bridge's own topics under the prefix, named by its client ID so that two bridges on one
// prefix each have theirs: its status, and one retained record per module it publishes for
// (PREFIX/bridge/CLIENT/modules/ID, the module's address), so that it empties only its own.
struct BridgeTopics {
    BridgeTopics(const std::string& prefix, const std::string& client);
    std::string ModuleRecord(const std::string& id) const;
    // The ID of a module record of this bridge; nullopt for any other topic.
    std::optional<std::string> RecordedId(std::string_view topic) const;

    std::string clientId;
    std::string status;
    std::string modulesOnline; // how many of its modules are online
    std::string modulesLevel;  // ends with '/'
    std::string modulesSubscription;
};

// Where Home Assistant says "online" when it starts (its birth message), under its prefix.
std::string HomeAssistantStatusTopic(const std::string& discoveryPrefix);

// The one subscription of a bridge that takes commands.
std::string CommandSubscription(const std::string& prefix);
// The ID in PREFIX/ID/out4/set; nullopt for any other topic.
std::optional<std::string> CommandTopicId(std::string_view prefix, std::string_view topic);

// A topic from the broker, fit for one line of the log: its first MaxShownTopic bytes, each
// control byte as \xNN, and "..." when there were more.
inline constexpr std::size_t MaxShownTopic = 200;
std::string ShownTopic(std::string_view topic);

// Why a text cannot stand for the first levels of every topic, or nullopt when it can: a
// wildcard, a control byte or an empty level would make topics nobody can subscribe to exactly.
std::optional<std::string> TopicPrefixProblem(std::string_view prefix);

} // namespace quenlo::mqtt
