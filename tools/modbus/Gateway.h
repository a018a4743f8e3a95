#pragma once

#include "DeviceIdentification.h"
#include "EventLoop.h"
#include "Inventory.h"
#include "ModbusFrame.h"
#include "ModbusOptions.h"
#include "ModulePool.h"
#include "ModuleRegisters.h"
#include "Sampler.h"
#include "UnitMap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlo::modbus {

// The module side of the gateway: every module sampled with Temp=? then OUT4=? on the sampler's
// schedule, as watch and quenlo-mqtt sample it, and every request answered from the latest
// sample at once; a module is never asked more often because a client polls faster. A write
// (--commands) goes to the module ahead of its next sample and is answered once the module
// answered the switch and an OUT4=? read back the new state, within WriteBudget, the switch gap
// kept. Runs on the loop's thread.
class Gateway {
public:
    // Below the 1 s that Node-RED and mbpoll wait for an answer by default.
    static constexpr std::chrono::milliseconds WriteBudget{900};
    using Respond = std::function<void(std::string pdu)>;

    Gateway(const GatewayOptions& options, engine::EventLoop& loop, engine::ModulePool& pool,
            std::ostream& log);
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Adds the inventory's modules, their units on mainPort unless their line names another,
    // and starts sampling. Throws std::invalid_argument for a unit map that cannot be.
    void Start(std::uint16_t mainPort);
    // Reads --targets again (engine::InventoryReload: never waited for on the loop): modules
    // added are sampled, modules removed dropped, the others keep their samples; the units follow
    // the file. A file that would not do changes nothing and is told on the log. `done` is told
    // whether the map changed.
    void Reload(std::function<void(bool changed)> done);
    void Stop();

    // The answer to one request that came on a listen port: given to respond at once, or, for a
    // write, once the module has answered (never inside a later call of Handle).
    void Handle(std::uint16_t port, const Frame& frame, Respond respond);

    std::vector<std::uint16_t> Ports() const { return map_->Ports(); }
    std::vector<std::string> MapLines(const std::string& listenHost) const {
        return map_->Lines(listenHost);
    }

private:
    struct PendingWrite {
        bool on = false;
        engine::Clock::time_point deadline;
        std::string requestPdu;
        // Shared with the budget's timer: whichever comes first answers, once.
        std::shared_ptr<Respond> respond;
        engine::EventLoop::TimerId budget = 0;
    };
    struct Module {
        engine::ModuleAddress address;
        engine::ModuleId id = 0;
        ModuleReadings readings;
        DeviceObjects objects;
        std::optional<PendingWrite> waiting; // the latest write not sent yet
        bool switching = false;              // a write is with the module
        std::optional<engine::Clock::time_point> lastSwitchAt;
        std::optional<engine::EventLoop::TimerId> gapTimer;
        bool removed = false; // by a reload; the slot stays, as callbacks hold its index
    };

    std::size_t AddModule(const engine::ModuleAddress& address);
    void RemoveModule(std::size_t index);
    UnitMap MapOf(const std::vector<engine::ModuleAddress>& inventory,
                  const std::vector<std::size_t>& indexes) const;
    void OnSlot(std::size_t index, const engine::Slot& slot);
    // The module of a sample's reply, its state updated from it; none when removed or failed.
    Module* Recorded(std::size_t index, const engine::Outcome& outcome);
    void OnSample(std::size_t index, const engine::Outcome& outcome);
    void AskOut4(std::size_t index);
    void OnOut4(std::size_t index, const engine::Outcome& outcome);
    // The state an answered OUT4=? gives, kept as the module's latest when it names one.
    std::optional<bool> StoreOut4(Module& module, const engine::Outcome& outcome);
    void Answered(Module& module, const engine::Outcome& outcome);
    void Failed(Module& module, const engine::Outcome& outcome);
    std::string Read(const Module& module, std::uint8_t function, const ReadRequest& request) const;
    void Write(Module& module, std::uint8_t function, const WriteRequest& request,
               const std::string& pdu, Respond respond);
    void SendSwitch(std::size_t index);
    void Confirm(std::size_t index, PendingWrite write, const engine::Outcome& outcome);
    void Answer(PendingWrite& write, std::optional<Exception> exception);
    void ApplyInventory(const std::vector<engine::ModuleAddress>& inventory);
    // Answers the write that was with the module and sends the one that came meanwhile.
    void Finish(std::size_t index, PendingWrite& write, std::optional<Exception> exception);

    const GatewayOptions options_;
    engine::EventLoop& loop_;
    engine::ModulePool& pool_;
    std::ostream& log_;
    const engine::Clock::duration every_;
    const engine::Clock::duration staleAfter_;
    std::vector<Module> modules_;
    std::unordered_map<engine::ModuleId, std::size_t> byModuleId_;
    engine::Sampler sampler_; // knows the modules by their pool ids
    std::optional<UnitMap> map_;
    std::uint16_t mainPort_ = 0;
    engine::InventoryReload reload_;
    bool stopping_ = false;
};

} // namespace quenlo::modbus
