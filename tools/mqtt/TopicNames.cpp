#include "TopicNames.h"

namespace quenlo::mqtt {

namespace {
constexpr std::string_view SetSuffix = "/out4/set";

bool KeptInId(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}
} // namespace

std::string TopicId(const ModuleAddress& address) {
    std::string id = address.host + "_" + std::to_string(address.port);
    for (char& c : id) {
        if (!KeptInId(c))
            c = '_';
    }
    return id;
}

ModuleTopics::ModuleTopics(const std::string& prefix, const std::string& id)
    : temperature(prefix + "/" + id + "/temperature"), status(prefix + "/" + id + "/status"),
      error(prefix + "/" + id + "/error"), out4(prefix + "/" + id + "/out4"),
      out4Set(prefix + "/" + id + "/out4/set") {}

std::string BridgeStatusTopic(const std::string& prefix) {
    return prefix + "/bridge/status";
}

std::string CommandSubscription(const std::string& prefix) {
    return prefix + "/+/out4/set";
}

std::optional<std::string> CommandTopicId(std::string_view prefix, std::string_view topic) {
    if (topic.size() <= prefix.size() + 1 + SetSuffix.size() || !topic.starts_with(prefix) ||
        topic[prefix.size()] != '/' || !topic.ends_with(SetSuffix))
        return std::nullopt;
    const std::string_view id =
        topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 1 - SetSuffix.size());
    if (id.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(id);
}

std::optional<std::string> TopicPrefixProblem(std::string_view prefix) {
    if (prefix.empty())
        return "the topic prefix is empty";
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

} // namespace quenlo::mqtt
