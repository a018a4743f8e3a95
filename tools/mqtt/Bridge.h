#pragma once

#include "BridgeOptions.h"
#include "BrokerClient.h"
#include "EventLoop.h"
#include "Inventory.h"
#include "ModulePool.h"
#include "Sampler.h"
#include "ThrottledLog.h"
#include "TopicNames.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlo::mqtt {

// The modules on the broker: every module sampled with Temp=? on the sampler's schedule, as watch
// samples it (ticks on multiples of --every of the wall clock, each module at its own offset
// within --spread), its temperature and state published retained; OUT4 as the module answers
// OUT4=? at each connection, after each sample and after each command, never as commanded; with
// --commands, each ON/OFF on out4/set queued at once, ahead of the module's next sample. Runs on
// the loop's thread; the broker client's events arrive there too.
class Bridge {
public:
    // The broker's name is looked up by the resolver of the pool's modules.
    Bridge(const BridgeOptions& options, engine::EventLoop& loop, engine::ModulePool& pool,
           engine::HostResolver& resolver, std::ostream& log);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Adds the modules, connects to the broker and starts the sampler.
    void Start();
    // Publishes the bridge offline, disconnects, then stops the loop.
    void Stop();
    // Reads --targets again: modules added are sampled, modules removed are dropped and their
    // retained topics cleared, the others go on as they were. A file that would not do at start
    // changes nothing and is told on the log; one still being written is read again on the loop's
    // timer for engine::TargetsSettleTime at most. `done` runs once the file is taken or given up.
    void Reload(std::function<void()> done);
    int ExitCode() const { return exitCode_; }

private:
    struct Module {
        engine::ModuleAddress address;
        engine::ModuleId id = 0;
        std::uint64_t serial = 0; // in the order of AddModule
        ModuleTopics topics;
        std::optional<std::string> temperature{};
        std::optional<bool> online{};
        std::optional<bool> out4{};
        bool unpublished = true; // a state the broker has not taken yet
        // The latest OUT4 command not sent yet, and when it arrived: a newer one replaces it.
        std::optional<bool> wantedOut4{};
        engine::Clock::time_point wantedAt{};
        bool switching = false; // a command is in flight or waits for the gap
        std::optional<engine::Clock::time_point> lastSwitchAt{};
        std::optional<std::string> failure{}; // the last one published, as JSON
    };
    // A module as a callback holds it: the pool gives the ids of modules removed to the modules
    // added after them, so the serial tells the module that asked from a newer one.
    struct ModuleRef {
        engine::ModuleId id;
        std::uint64_t serial;
    };

    static ModuleRef RefOf(const Module& module) { return {module.id, module.serial}; }
    // The module still there, or nullptr once it was removed.
    Module* Find(ModuleRef ref);
    void OnSlot(engine::ModuleId id, const engine::Slot& slot);
    void OnSample(ModuleRef ref, const engine::Outcome& outcome);
    void OnIdleFailure(engine::ModuleId id, const LinkFailure& error);
    // error and its socket error number (0 for none) when offline.
    void SetOnline(Module& module, bool online, const std::string& error, int errorNumber = 0);
    void PublishModulesOnline();
    void OnHomeAssistantStatus(const ReceivedMessage& message);
    void OnBrokerConnected();
    void OnBrokerDisconnected(const std::string& reason);
    void OnBrokerFailed(const std::string& reason);
    void OnPublicationRefused(const std::string& topic, const std::string& reason);
    void OnSubscriptionRefused(const std::string& pattern, const std::string& reason);
    void LogRefusal(const std::string& line); // at the throttle's rate
    void TellRefusedTotals();
    std::string TopicKind(const std::string& topic) const;
    void OnMessage(const ReceivedMessage& message);
    void Switch(Module& module, bool on, engine::Clock::time_point arrivedAt);
    void SendSwitch(Module& module);
    void OnSwitched(ModuleRef ref, bool on, const engine::Outcome& outcome);
    void AskOut4(const Module& module, bool afterCommand);
    void OnOut4Answer(ModuleRef ref, const engine::Outcome& outcome, bool afterCommand);
    void Reject(const std::string& topic, const std::string& errorTopic, const std::string& reason);
    void PublishStates(Module& module);
    void PublishUnpublished();
    void AddModule(const engine::ModuleAddress& address);
    void RemoveModule(engine::ModuleId id);
    void ClearRetained(const std::string& id);
    void OnRecordSeen(const std::string& id, const ReceivedMessage& message);
    bool PublishRetained(const std::string& topic, const std::string& payload);
    void Finish(int exitCode);
    void ApplyInventory(const std::vector<engine::ModuleAddress>& inventory);

    const BridgeOptions options_;
    engine::EventLoop& loop_;
    engine::ModulePool& pool_;
    std::ostream& log_;
    common::ThrottledLog refusals_;
    const engine::Clock::duration every_;
    // By the pool's id, which the sampler's slots and the pool's handlers carry; ordered, so that
    // the publishing of states left unpublished goes round them.
    std::map<engine::ModuleId, Module> modules_;
    std::unordered_map<std::string, engine::ModuleId> byTopicId_;
    std::uint64_t nextSerial_ = 0;
    std::unique_ptr<BrokerClient> broker_;
    engine::Sampler sampler_;
    long lastTick_ = -1; // the latest tick whose once-a-tick chores are done
    const BridgeTopics bridgeTopics_;
    const std::chrono::seconds sensorExpiry_;
    engine::ModuleId nextUnpublished_ = 0;   // where the next pass over modules_ starts
    std::vector<std::string> topicsToClear_; // retained topics of removed modules, to empty
    std::uint64_t brokerSessions_ = 0;
    std::map<std::string, std::uint64_t> refusedByKind_; // this session's, by TopicKind
    std::size_t modulesOnline_ = 0;
    std::optional<std::size_t> publishedOnline_; // the count the broker holds
    engine::InventoryReload reload_;
    bool stopping_ = false;
    int exitCode_ = 0;
};

} // namespace quenlo::mqtt
