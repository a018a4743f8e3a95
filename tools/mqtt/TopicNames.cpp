/*
 * Builds the MQTT topic strings for modules and the bridge from a prefix and an ID, and reads the
 * ID back out of a received topic. TopicId supplies the ID that ModuleTopics puts between prefix
 * and leaf; CommandTopicId reverses this for commands, as RecordedId does for ModuleRecord.
 * Parsing and building must therefore change together. Nothing here checks the prefix while
 * building: TopicPrefixProblem is the separate test for that.
 */
#include "TopicNames.h"

#include "ByteEscapes.h"

namespace quenlo::mqtt {

namespace {
// Must stay equal to the endings spelled out in ModuleTopics::out4Set and CommandSubscription, or
// commands received would no longer yield an ID.
constexpr std::string_view SetSuffix = "/out4/set";

bool KeptInId(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
} // namespace

std::string TopicId(const engine::ModuleAddress& address) {
    if (!address.name.empty())
        return address.name;
    return WithIdCharacters(address.host + "_" + std::to_string(address.port));
}

// Works byte by byte, so the length stays the same and a two-byte UTF-8 letter becomes two
// underscores. Different texts can give one result: "a.b" and "a_b" both end as "a_b".
std::string WithIdCharacters(std::string text) {
    for (char& c : text) {
        if (!KeptInId(c))
            c = '_';
    }
    return text;
}

ModuleTopics::ModuleTopics(const std::string& prefix, const std::string& id)
    : temperature(prefix + "/" + id + "/temperature"), status(prefix + "/" + id + "/status"),
      error(prefix + "/" + id + "/error"), out4(prefix + "/" + id + "/out4"),
      out4Set(prefix + "/" + id + "/out4/set"), failure(prefix + "/" + id + "/failure") {}

// Members are initialised in declaration order, so modulesLevel must be declared before
// modulesSubscription, which is built from it.
BridgeTopics::BridgeTopics(const std::string& prefix, const std::string& client)
    : clientId(client), status(prefix + "/bridge/" + client + "/status"),
      modulesOnline(prefix + "/bridge/" + client + "/modules-online"),
      modulesLevel(prefix + "/bridge/" + client + "/modules/"),
      modulesSubscription(modulesLevel + "+") {}

std::string BridgeTopics::ModuleRecord(const std::string& id) const {
    return modulesLevel + id;
}

std::optional<std::string> BridgeTopics::RecordedId(std::string_view topic) const {
    // The <= also turns away the bare level, whose ID would be empty.
    if (topic.size() <= modulesLevel.size() || !topic.starts_with(modulesLevel))
        return std::nullopt;
    const std::string_view id = topic.substr(modulesLevel.size());
    if (id.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(id);
}

std::string HomeAssistantStatusTopic(const std::string& discoveryPrefix) {
    return discoveryPrefix + "/status";
}

std::string CommandSubscription(const std::string& prefix) {
    return prefix + "/+/out4/set";
}

namespace {
// The ID in PREFIX/ID followed by suffix.
std::optional<std::string> IdBefore(std::string_view suffix, std::string_view prefix,
                                    std::string_view topic) {
    // The length test comes first: it keeps the index in range, stops prefix and suffix from
    // overlapping and rules out an empty ID. With prefix "home", "home/pump/out4/set" has 18
    // characters against 4 + 1 + 9, leaving the 4 of "pump".
    if (topic.size() <= prefix.size() + 1 + suffix.size() || !topic.starts_with(prefix) ||
        topic[prefix.size()] != '/' || !topic.ends_with(suffix))
        return std::nullopt;
    const std::string_view id =
        topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 1 - suffix.size());
    if (id.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(id);
}
} // namespace

std::optional<std::string> CommandTopicId(std::string_view prefix, std::string_view topic) {
    return IdBefore(SetSuffix, prefix, topic);
}

std::optional<std::string> TopicPrefixProblem(std::string_view prefix) {
    if (prefix.empty())
        return "the topic prefix is empty";
    // front() and back() need the empty case already returned above.
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos)
        return "\"" + std::string(prefix) + "\": a topic prefix has no empty level";
    for (const char c : prefix) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '+' || c == '#' || byte < 0x21 || byte > 0x7e)
            return "\"" + std::string(prefix) +
                   "\": a topic prefix takes ASCII letters, digits and punctuation, no wildcard "
                   "(+ #) and no space";
    }
    return std::nullopt;
}

std::string ShownTopic(std::string_view topic) {
    // The cut precedes the escaping, so MaxShownTopic limits the topic's own bytes and the escaped
    // text can be longer.
    const std::string shown =
        HexEscapeBytes(topic.substr(0, MaxShownTopic),
                       [](unsigned char byte) { return byte >= 0x20 && byte != 0x7F; });
    return topic.size() > MaxShownTopic ? shown + "..." : shown;
}

} // namespace quenlo::mqtt
