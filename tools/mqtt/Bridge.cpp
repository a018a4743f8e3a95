#include "Bridge.h"

#include "DiscoveryConfigs.h"
#include "ExitCodes.h"
#include "ModuleOptions.h"
#include "ModuleWords.h"
#include "StatusPayloads.h"
#include "TextEncoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace quenlo::mqtt {

namespace {

using engine::Clock;
using engine::FailureKind;

// After the farewell, a broker that does not acknowledge it is not waited for longer than this.
constexpr auto FarewellWait = std::chrono::seconds(2);
// How long the bridge's module records are listened to after a connection; the retained ones
// come at once, 20 at a time with their acknowledgements.
constexpr auto GhostScan = std::chrono::seconds(10);
// Retained topics of modules gone that wait for room to be emptied: 20,000 modules' worth.
constexpr std::size_t MaxTopicsToClear = 100000;
const std::string Online = OnlinePayload;
const std::string Offline = OfflinePayload;

std::string FailureText(const engine::Outcome& outcome) {
    switch (outcome.failure) {
    case FailureKind::BackingOff:
        return "the module waits to be reconnected";
    case FailureKind::QueueFull:
        return "too many requests already wait for this module";
    case FailureKind::Removed:
        return "the module was removed";
    default:
        return engine::FailureMessageToUtf8(outcome.error.text, " ");
    }
}

// Three intervals and one exchange's time-outs: a temperature older than that is stale, not just
// late.
std::chrono::seconds SensorExpiry(const BridgeOptions& options) {
    const auto stale = command_line::ScheduleInterval(options.everySeconds) * 3 +
                       options.limits.connectTimeout + options.limits.readTimeout;
    return std::chrono::ceil<std::chrono::seconds>(stale);
}

std::string OnOff(bool on) {
    return on ? "ON" : "OFF";
}

} // namespace

void Bridge::LogRefusal(const std::string& line) {
    const auto told = refusals_.Admit();
    if (!told)
        return;
    log_ << "quenlo-mqtt: " << line;
    if (told->leftOut > 0)
        log_ << " (" << told->leftOut << " more refusals left out of the log before this one, "
             << told->total << " in all)";
    log_ << "\n";
}

Bridge::Bridge(const BridgeOptions& options, engine::EventLoop& loop, engine::ModulePool& pool,
               engine::HostResolver& resolver, std::ostream& log)
    : options_(options), loop_(loop), pool_(pool), log_(log),
      every_(command_line::ScheduleInterval(options.everySeconds)),
      sampler_(loop, pool, every_, command_line::ScheduleSpread(options.spreadSeconds, every_),
               [this](engine::ModuleId id, const engine::Slot& slot) { OnSlot(id, slot); }),
      bridgeTopics_(options.prefix, options.broker.clientId), sensorExpiry_(SensorExpiry(options)),
      reload_(loop, options.inventory, [this](const std::string& said) {
          log_ << "quenlo-mqtt: SIGHUP: " << said << "\n";
      }) {
    BrokerSettings broker = options_.broker;
    broker.willTopic = bridgeTopics_.status;
    BrokerEvents events{
        [this] { OnBrokerConnected(); },
        [this](const std::string& reason) { OnBrokerDisconnected(reason); },
        [this](const std::string& reason) { OnBrokerFailed(reason); },
        [this](ReceivedMessage message) { OnMessage(message); },
        [this] { Finish(common::ExitCode::Success); },
        [this] { PublishUnpublished(); },
        [this](const std::string& topic, const std::string& reason) {
            OnPublicationRefused(topic, reason);
        },
        [this](const std::string& pattern, const std::string& reason) {
            OnSubscriptionRefused(pattern, reason);
        },
    };
    broker_ = std::make_unique<BrokerClient>(std::move(broker), std::move(events), loop, resolver);
}

Bridge::~Bridge() = default;

void Bridge::Start() {
    pool_.OnIdleFailure(
        [this](engine::ModuleId id, const LinkFailure& error) { OnIdleFailure(id, error); });
    // Each connection starts by asking OUT4's state: switched elsewhere or restarted meanwhile,
    // the module alone knows it.
    pool_.OnGreeting([this](engine::ModuleId id, const std::string&) {
        if (const auto found = modules_.find(id); found != modules_.end())
            AskOut4(found->second, false);
    });
    for (const auto& address : options_.modules)
        AddModule(address);
    broker_->Start();
    sampler_.Start();
}

Bridge::Module* Bridge::Find(ModuleRef ref) {
    const auto found = modules_.find(ref.id);
    return found != modules_.end() && found->second.serial == ref.serial ? &found->second : nullptr;
}

void Bridge::AddModule(const engine::ModuleAddress& address) {
    const std::string topicId = TopicId(address);
    const engine::ModuleId id = pool_.Add(address, options_.limits);
    modules_.insert_or_assign(
        id, Module{address, id, nextSerial_++, ModuleTopics(options_.prefix, topicId)});
    byTopicId_.insert_or_assign(topicId, id);
    sampler_.Add(id, address);
    pool_.Connect(id); // the first slot then finds the greeting done
}

// Nothing of the module stays: what the pool still owes its requests finds it gone.
void Bridge::RemoveModule(engine::ModuleId id) {
    if (modules_.at(id).online == true)
        --modulesOnline_;
    byTopicId_.erase(TopicId(modules_.at(id).address));
    sampler_.Remove(id);
    pool_.Remove(id);
    modules_.erase(id);
}

// Nothing of a module gone stays on the broker: Home Assistant would show it for ever.
void Bridge::ClearRetained(const std::string& id) {
    const ModuleTopics topics(options_.prefix, id);
    // The record last, as the topics are emptied from the back: a bridge stopped meanwhile still
    // knows the module at its next start.
    topicsToClear_.push_back(bridgeTopics_.ModuleRecord(id));
    for (const auto* topic : {&topics.status, &topics.temperature, &topics.out4, &topics.failure})
        topicsToClear_.push_back(*topic);
    if (options_.discoveryPrefix) {
        for (auto& topic : DiscoveryTopics(*options_.discoveryPrefix, options_.prefix, id))
            topicsToClear_.push_back(std::move(topic));
    }
    PublishUnpublished();
}

// A retained record of this bridge for an ID none of its modules has: left by an earlier run.
// Another bridge's modules are in its own records, never seen here.
void Bridge::OnRecordSeen(const std::string& id, const ReceivedMessage& message) {
    if (!message.retained || message.payload.size == 0 || byTopicId_.contains(id))
        return;
    if (topicsToClear_.size() >= MaxTopicsToClear)
        return LogRefusal(ShownTopic(message.topic) +
                          ": too many topics wait to be emptied; this one is left");
    log_ << "quenlo-mqtt: " << ShownTopic(options_.prefix + "/" + id)
         << ": this bridge published it and none of its modules has this ID now; its retained "
            "topics are emptied\n";
    ClearRetained(id);
}

void Bridge::Reload(std::function<void()> done) {
    if (stopping_)
        return done();
    reload_.Start(
        [this](std::vector<engine::ModuleAddress> inventory) {
            CheckTopicIds(inventory);
            ApplyInventory(inventory);
        },
        std::move(done));
}

void Bridge::ApplyInventory(const std::vector<engine::ModuleAddress>& inventory) {
    std::unordered_map<std::string, const engine::ModuleAddress*> wanted;
    std::unordered_set<std::string> ids;
    for (const auto& address : inventory) {
        wanted.emplace(address.InventoryKey(), &address);
        ids.insert(TopicId(address));
    }
    std::vector<engine::ModuleId> gone;
    for (const auto& [id, module] : modules_) {
        if (wanted.erase(module.address.InventoryKey()) == 0)
            gone.push_back(id);
    }
    const std::size_t kept = modules_.size() - gone.size();
    for (const engine::ModuleId id : gone) {
        const std::string topicId = TopicId(modules_.at(id).address);
        RemoveModule(id);
        // A name moved to a new address keeps its topics: emptying them would erase it.
        if (!ids.contains(topicId))
            ClearRetained(topicId);
    }
    for (const auto& address : inventory) {
        if (wanted.contains(address.InventoryKey()))
            AddModule(address);
    }
    log_ << "quenlo-mqtt: SIGHUP: " << options_.inventory.targetsFile.value()
         << " read again: " << wanted.size() << " modules added, " << gone.size() << " removed, "
         << kept << " kept\n";
    PublishUnpublished();
}

void Bridge::Stop() {
    if (stopping_)
        return;
    stopping_ = true;
    reload_.Abandon();
    sampler_.Stop();
    if (!broker_->PublishFarewell(bridgeTopics_.status, Offline)) {
        Finish(common::ExitCode::Success);
        return;
    }
    loop_.At(Clock::now() + FarewellWait, [this] { Finish(common::ExitCode::Success); });
}

void Bridge::Finish(int exitCode) {
    if (loop_.Stopped())
        return;
    TellRefusedTotals();
    exitCode_ = exitCode;
    broker_->Disconnect();
    loop_.Stop();
}

void Bridge::OnSlot(engine::ModuleId id, const engine::Slot& slot) {
    if (stopping_)
        return;
    if (slot.tick != lastTick_) {
        lastTick_ = slot.tick;
        PublishUnpublished();
        PublishModulesOnline();
        if (const auto dropped = broker_->TakeDroppedMessages(); dropped > 0)
            log_ << "quenlo-mqtt: " << dropped
                 << " messages from the broker dropped unread: too many were waiting\n";
    }
    // The previous sample or a command still runs, or the module waits to be reconnected.
    if (slot.state != engine::SlotState::Due)
        return;
    // A loop that fell behind skips the slots it missed rather than bunching them.
    if (Clock::now() - slot.time >= every_)
        return;
    pool_.Request(id, ModuleWords::TemperatureQuery,
                  [this, ref = RefOf(modules_.at(id))](const engine::Outcome& outcome) {
                      OnSample(ref, outcome);
                  },
                  {.issuedAt = slot.time, .deadline = std::nullopt, .ignoreBackoff = false});
}

void Bridge::OnSample(ModuleRef ref, const engine::Outcome& outcome) {
    Module* const found = Find(ref);
    if (!found)
        return;
    Module& module = *found;
    if (outcome.Succeeded()) {
        // Asked once the sample is answered, so that a command that came meanwhile goes first;
        // OUT4 switched from elsewhere shows within one interval.
        AskOut4(module, false);
        if (auto temperature = ModuleWords::TemperatureText(*outcome.reply)) {
            module.temperature = std::move(*temperature);
            if (!broker_->Publish(module.topics.temperature, *module.temperature, true))
                module.unpublished = true;
        } else {
            broker_->Publish(module.topics.error,
                             "the reply to Temp=? is not a temperature: " +
                                 engine::Windows1252ToShownUtf8(*outcome.reply),
                             false);
        }
        SetOnline(module, true, "");
    } else if (outcome.failure == FailureKind::Exchange) {
        SetOnline(module, false, FailureText(outcome), outcome.error.errorNumber);
    }
}

void Bridge::OnIdleFailure(engine::ModuleId id, const LinkFailure& error) {
    if (const auto found = modules_.find(id); found != modules_.end())
        SetOnline(found->second, false, engine::FailureMessageToUtf8(error.text, " "),
                  error.errorNumber);
}

void Bridge::SetOnline(Module& module, bool online, const std::string& error, int errorNumber) {
    if (!online) {
        broker_->Publish(module.topics.error, error, false);
        // Retained, for whoever asks later why the module is offline; told again only when it
        // changes.
        const std::string failure = nlohmann::json{{"text", error}, {"code", errorNumber}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (module.failure != failure) {
            module.failure = failure;
            if (!PublishRetained(module.topics.failure, failure))
                module.unpublished = true;
        }
    }
    if (module.online == online)
        return;
    // The log tells changes only: a thousand dead modules would drown it otherwise.
    if (!online)
        log_ << "quenlo-mqtt: " << module.address.Shown() << ": offline: " << error << "\n";
    else if (module.online.has_value())
        log_ << "quenlo-mqtt: " << module.address.Shown() << ": online again\n";
    if (module.online == true)
        --modulesOnline_;
    if (online)
        ++modulesOnline_;
    module.online = online;
    if (!broker_->Publish(module.topics.status, online ? Online : Offline, true))
        module.unpublished = true;
}

bool Bridge::PublishRetained(const std::string& topic, const std::string& payload) {
    return broker_->Publish(topic, payload, true);
}

void Bridge::PublishStates(Module& module) {
    // Recorded first: whatever else is published for it, this bridge knows to empty it later.
    bool all = PublishRetained(bridgeTopics_.ModuleRecord(TopicId(module.address)),
                               module.address.Label());
    if (options_.discoveryPrefix) {
        for (const auto& config :
             DiscoveryConfigs(*options_.discoveryPrefix, options_.prefix, bridgeTopics_,
                              module.address, options_.commands, sensorExpiry_))
            all = PublishRetained(config.topic, config.payload) && all;
    }
    if (module.online)
        all = PublishRetained(module.topics.status, *module.online ? Online : Offline) && all;
    if (module.temperature)
        all = PublishRetained(module.topics.temperature, *module.temperature) && all;
    if (module.out4)
        all = PublishRetained(module.topics.out4, OnOff(*module.out4)) && all;
    if (module.failure)
        all = PublishRetained(module.topics.failure, *module.failure) && all;
    module.unpublished = !all;
}

// From where the last pass stopped, so that with little room every module has its turn.
void Bridge::PublishUnpublished() {
    while (!topicsToClear_.empty() && PublishRetained(topicsToClear_.back(), ""))
        topicsToClear_.pop_back();
    if (!topicsToClear_.empty())
        return; // no room left
    auto next = modules_.lower_bound(nextUnpublished_);
    for (std::size_t checked = 0; checked < modules_.size() && broker_->Connected(); ++checked) {
        if (next == modules_.end())
            next = modules_.begin();
        Module& module = next->second;
        ++next;
        nextUnpublished_ = next == modules_.end() ? 0 : next->first;
        if (module.unpublished) {
            PublishStates(module);
            if (module.unpublished)
                return; // no room left
        }
    }
}

void Bridge::OnBrokerConnected() {
    if (stopping_)
        return;
    log_ << "quenlo-mqtt: connected to the broker " << options_.broker.host << ":"
         << options_.broker.port << "\n";
    // Subscribed before saying online: whoever sees the bridge online can already command it.
    if (options_.commands)
        broker_->Subscribe(CommandSubscription(options_.prefix));
    // The bridge's retained records tell which modules an earlier run left behind; once they
    // have come, its own need not come back to it.
    broker_->Subscribe(bridgeTopics_.modulesSubscription);
    const auto session = ++brokerSessions_;
    loop_.At(Clock::now() + GhostScan, [this, session] {
        if (session == brokerSessions_)
            broker_->Unsubscribe(bridgeTopics_.modulesSubscription);
    });
    PublishRetained(bridgeTopics_.status, Online);
    publishedOnline_.reset();
    PublishModulesOnline();
    if (options_.discoveryPrefix) {
        // Home Assistant forgets what it was told when it restarts: it says online then.
        broker_->Subscribe(HomeAssistantStatusTopic(*options_.discoveryPrefix));
        for (const auto& config :
             BridgeDiscoveryConfigs(*options_.discoveryPrefix, options_.prefix, bridgeTopics_))
            PublishRetained(config.topic, config.payload);
    }
    for (auto& [id, module] : modules_)
        module.unpublished = true;
    PublishUnpublished();
}

// Home Assistant's birth message: started again, it has forgotten the configs, unless the broker
// kept them, and the states it did not see; both are published again.
void Bridge::OnHomeAssistantStatus(const ReceivedMessage& message) {
    static const std::string Birth = "online";
    if (message.payload.size != Birth.size() || message.payload.start != Birth)
        return;
    log_ << "quenlo-mqtt: Home Assistant is online: its discovery configs and the states are "
            "published again\n";
    for (const auto& config :
         BridgeDiscoveryConfigs(*options_.discoveryPrefix, options_.prefix, bridgeTopics_))
        PublishRetained(config.topic, config.payload);
    publishedOnline_.reset();
    PublishModulesOnline();
    for (auto& [id, module] : modules_)
        module.unpublished = true;
    PublishUnpublished();
}

// Once a tick at most, and when it changed: a thousand modules coming online count once.
void Bridge::PublishModulesOnline() {
    if (publishedOnline_ == modulesOnline_ || !broker_->Connected())
        return;
    if (PublishRetained(bridgeTopics_.modulesOnline, std::to_string(modulesOnline_)))
        publishedOnline_ = modulesOnline_;
}

void Bridge::OnBrokerDisconnected(const std::string& reason) {
    log_ << "quenlo-mqtt: the broker " << options_.broker.host << ":" << options_.broker.port
         << ": " << reason << "; sampling goes on\n";
    TellRefusedTotals();
}

// What the broker refuses, it refuses again: its ACL or its size limit stays. The first of each
// kind in a session is told, at the refusals' bounded rate; the others are counted and told at
// the session's end.
void Bridge::OnPublicationRefused(const std::string& topic, const std::string& reason) {
    const std::string kind = TopicKind(topic);
    if (refusedByKind_[kind]++ == 0)
        LogRefusal("the broker refused " + ShownTopic(topic) + ": " + reason + "; other refused " +
                   kind + " topics are counted till the session ends");
}

// A few subscriptions a session: each refusal told as it comes, with what it costs.
void Bridge::OnSubscriptionRefused(const std::string& pattern, const std::string& reason) {
    std::string cost = "what comes there is not seen";
    if (pattern == CommandSubscription(options_.prefix))
        cost = "no OUT4 command can reach the bridge";
    else if (pattern == bridgeTopics_.modulesSubscription)
        cost = "the modules an earlier run left are not emptied";
    else if (options_.discoveryPrefix &&
             pattern == HomeAssistantStatusTopic(*options_.discoveryPrefix))
        cost = "a Home Assistant started again is not told the configs again";
    log_ << "quenlo-mqtt: the broker refused the subscription to " << ShownTopic(pattern) << ": "
         << reason << "; " << cost << "\n";
}

void Bridge::TellRefusedTotals() {
    if (refusedByKind_.empty())
        return;
    log_ << "quenlo-mqtt: the broker refused, in that session:";
    const char* separator = " ";
    for (const auto& [kind, count] : refusedByKind_) {
        log_ << separator << kind << " " << count;
        separator = ", ";
    }
    log_ << "\n";
    refusedByKind_.clear();
}

std::string Bridge::TopicKind(const std::string& topic) const {
    if (options_.discoveryPrefix && topic.starts_with(*options_.discoveryPrefix + "/"))
        return "Home Assistant discovery config";
    if (topic == bridgeTopics_.status)
        return "bridge status";
    if (topic.starts_with(bridgeTopics_.modulesLevel))
        return "module record";
    // PREFIX/ID/LEAF: a module's own topic.
    for (const char* leaf : {"/temperature", "/status", "/error", "/out4"}) {
        if (topic.starts_with(options_.prefix + "/") && topic.ends_with(leaf))
            return leaf + 1;
    }
    return "other";
}

void Bridge::OnBrokerFailed(const std::string& reason) {
    log_ << "quenlo-mqtt: the broker " << options_.broker.host << ":" << options_.broker.port
         << ": " << reason << "\n";
    Finish(common::ExitCode::Failed);
}

void Bridge::OnMessage(const ReceivedMessage& message) {
    if (stopping_)
        return;
    if (const auto id = bridgeTopics_.RecordedId(message.topic))
        return OnRecordSeen(*id, message);
    if (options_.discoveryPrefix &&
        message.topic == HomeAssistantStatusTopic(*options_.discoveryPrefix))
        return OnHomeAssistantStatus(message);
    // Not subscribed, yet a broker may push anything: without --commands nothing reaches a module.
    if (!options_.commands)
        return LogRefusal(ShownTopic(message.topic) +
                          ": a message though commands are off (no --commands); nothing sent");
    const auto id = CommandTopicId(options_.prefix, message.topic);
    if (!id)
        return LogRefusal(ShownTopic(message.topic) + ": not a command topic, nothing sent");
    const ModuleTopics topics(options_.prefix, *id);
    // A retained command was meant for another time; the broker hands it to every new session.
    if (message.retained)
        return Reject(message.topic, topics.error, "a retained command is not carried out");
    const auto found = byTopicId_.find(*id);
    if (found == byTopicId_.end())
        return Reject(message.topic, topics.error, "no module has the ID \"" + *id + "\"");
    const auto on = ParseSwitchPayload(message.payload);
    if (!on)
        return Reject(message.topic, topics.error,
                      "the payload must be exactly ON or OFF, not " +
                          DescribePayload(message.payload));
    Switch(modules_.at(found->second), *on, message.arrivedAt);
}

void Bridge::Reject(const std::string& topic, const std::string& errorTopic,
                    const std::string& reason) {
    LogRefusal(ShownTopic(topic) + ": " + reason + "; nothing sent");
    broker_->Publish(errorTopic, reason + "; nothing sent", false);
}

void Bridge::Switch(Module& module, bool on, Clock::time_point arrivedAt) {
    if (module.wantedOut4)
        LogRefusal(module.address.Shown() + ": OUT4 " + OnOff(*module.wantedOut4) +
                   " replaced by a newer command before it was sent");
    module.wantedOut4 = on;
    module.wantedAt = arrivedAt;
    if (!module.switching)
        SendSwitch(module);
}

void Bridge::SendSwitch(Module& module) {
    module.switching = module.wantedOut4.has_value() && !stopping_;
    if (!module.switching)
        return;
    const auto now = Clock::now();
    const auto allowedAt = engine::SwitchAllowedAt(module.lastSwitchAt, options_.switchGap, now);
    if (now < allowedAt) {
        loop_.At(allowedAt, [this, ref = RefOf(module)] {
            if (Module* const found = Find(ref))
                SendSwitch(*found);
        });
        return;
    }
    const bool on = *module.wantedOut4;
    // Reached within the time-outs or never: a relay switched late is worse than one not switched.
    // A command that waited for the gap counts from the gap's end.
    const auto deadline = std::max(module.wantedAt, allowedAt) + options_.limits.connectTimeout +
                          options_.limits.readTimeout;
    module.wantedOut4.reset();
    module.lastSwitchAt = now;
    pool_.Request(module.id, on ? ModuleWords::Out4On : ModuleWords::Out4Off,
                  [this, ref = RefOf(module), on](const engine::Outcome& outcome) {
                      OnSwitched(ref, on, outcome);
                  },
                  {.issuedAt = std::nullopt, .deadline = deadline, .ignoreBackoff = true});
}

void Bridge::OnSwitched(ModuleRef ref, bool on, const engine::Outcome& outcome) {
    Module* const found = Find(ref);
    if (!found)
        return;
    Module& target = *found;
    if (outcome.Succeeded()) {
        // The state published is the one read back, whatever this reply says.
        const auto answered = ModuleWords::Out4State(*outcome.reply);
        if (answered != on)
            broker_->Publish(target.topics.error,
                             "OUT4 " + OnOff(on) + " asked, the module answered " +
                                 engine::Windows1252ToShownUtf8(*outcome.reply),
                             false);
        SetOnline(target, true, "");
        AskOut4(target, true);
    } else {
        const std::string text = FailureText(outcome);
        const std::string reason =
            "OUT4 " + OnOff(on) +
            (outcome.sent ? " sent but not confirmed: " : " not delivered: ") + text;
        log_ << "quenlo-mqtt: " << target.address.Shown() << ": " << reason << "\n";
        broker_->Publish(target.topics.error, reason, false);
        if (outcome.failure == FailureKind::Exchange)
            SetOnline(target, false, text, outcome.error.errorNumber);
    }
    SendSwitch(target); // the command that came meanwhile, if any
}

void Bridge::AskOut4(const Module& module, bool afterCommand) {
    pool_.Request(module.id, ModuleWords::Out4Query,
                  [this, ref = RefOf(module), afterCommand](const engine::Outcome& outcome) {
                      OnOut4Answer(ref, outcome, afterCommand);
                  });
}

void Bridge::OnOut4Answer(ModuleRef ref, const engine::Outcome& outcome, bool afterCommand) {
    Module* const found = Find(ref);
    if (!found)
        return;
    Module& module = *found;
    if (!outcome.Succeeded()) {
        if (outcome.failure == FailureKind::Exchange)
            SetOnline(module, false, FailureText(outcome), outcome.error.errorNumber);
        return;
    }
    SetOnline(module, true, "");
    const auto state = ModuleWords::Out4State(*outcome.reply);
    if (!state) {
        broker_->Publish(module.topics.error,
                         "the reply to OUT4=? is neither OUT4=1 nor OUT4=0: " +
                             engine::Windows1252ToShownUtf8(*outcome.reply) +
                             "; no state published",
                         false);
        return;
    }
    // Unchanged, the broker holds it already; after a command, whoever sent it hears the outcome.
    if (module.out4 == state && !afterCommand)
        return;
    module.out4 = state;
    if (!broker_->Publish(module.topics.out4, OnOff(*state), true))
        module.unpublished = true;
}

} // namespace quenlo::mqtt
