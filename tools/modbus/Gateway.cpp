/*
 * Keeps the latest readings of each module and answers Modbus requests from them, so that reads
 * finish without waiting for a module. The sampler's slots lead to a temperature request and then
 * an OUT4 request, whose outcomes update the readings and the online state. Writes take their own
 * path: one may wait per module while another is in flight, and each is sent, confirmed by a read
 * back and then answered. Callbacks carry a module's index rather than a pointer, so entries of
 * modules_ are flagged as removed but not erased. Start must run before requests are handled,
 * since it builds the unit map.
 */
#include "Gateway.h"

#include "ModuleOptions.h"
#include "ModuleWords.h"
#include "SwitchGap.h"
#include "TextEncoding.h"

#include <unordered_set>
#include <utility>

namespace quenlo::modbus {

namespace {

using engine::Clock;
using engine::FailureKind;

} // namespace

// Samples count as stale after three intervals. staleAfter_ and sampler_ are computed from every_,
// so every_ must stay declared before them in the class.
Gateway::Gateway(const GatewayOptions& options, engine::EventLoop& loop, engine::ModulePool& pool,
                 std::ostream& log)
    : options_(options), loop_(loop), pool_(pool), log_(log),
      every_(command_line::ScheduleInterval(options.everySeconds)), staleAfter_(every_ * 3),
      sampler_(loop, pool, every_, command_line::ScheduleSpread(options.spreadSeconds, every_),
               [this](engine::ModuleId id, const engine::Slot& slot) {
                   // RemoveModule erases the id from byModuleId_, so a slot that still arrives for
                   // a removed module ends here.
                   if (const auto found = byModuleId_.find(id); found != byModuleId_.end())
                       OnSlot(found->second, slot);
               }),
      reload_(loop, options.inventory, [this](const std::string& said) {
          log_ << "quenlo-modbus: SIGHUP: " << said << "\n";
      }) {}

// The two vectors run in parallel: indexes[i] is the place in modules_ that inventory[i] has or
// will have. mainPort_ must be set before the call.
UnitMap Gateway::MapOf(const std::vector<engine::ModuleAddress>& inventory,
                       const std::vector<std::size_t>& indexes) const {
    std::vector<UnitMap::Entry> entries;
    for (std::size_t i = 0; i < inventory.size(); ++i)
        entries.push_back({indexes[i], &inventory[i]});
    return UnitMap(entries, mainPort_);
}

void Gateway::Start(std::uint16_t mainPort) {
    mainPort_ = mainPort;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < options_.modules.size(); ++i)
        indexes.push_back(i);
    // Built before any module is added, so a unit map that cannot be made throws while the pool
    // and the sampler are still untouched.
    map_ = MapOf(options_.modules, indexes);
    // A connection can fail with no request under way. The error is wrapped as an Exchange outcome
    // because Failed ignores the other kinds.
    pool_.OnIdleFailure([this](engine::ModuleId id, const LinkFailure& error) {
        if (const auto found = byModuleId_.find(id); found != byModuleId_.end()) {
            engine::Outcome failed;
            failed.failure = FailureKind::Exchange;
            failed.error = error;
            Failed(modules_[found->second], failed);
        }
    });
    // Each connection starts by asking OUT4's state: switched elsewhere or restarted meanwhile,
    // the module alone knows it.
    pool_.OnGreeting([this](engine::ModuleId id, const std::string&) {
        if (const auto found = byModuleId_.find(id); found != byModuleId_.end())
            AskOut4(found->second);
    });
    // Both pool callbacks are set by now, as AddModule connects at once and its greeting must find
    // its handler.
    modules_.reserve(options_.modules.size());
    for (const auto& address : options_.modules)
        AddModule(address);
    sampler_.Start();
}

// Appends at the end, so the new index equals the old size; ApplyInventory counts on this when it
// works out indexes in advance.
std::size_t Gateway::AddModule(const engine::ModuleAddress& address) {
    const std::size_t index = modules_.size();
    modules_.push_back(Module{address,
                              0,
                              {},
                              ModuleObjects(QUENLO_MODBUS_VERSION, address.name, address.Label()),
                              {},
                              false,
                              {},
                              {},
                              false});
    Module& module = modules_.back();
    module.id = pool_.Add(module.address, options_.limits);
    byModuleId_.emplace(module.id, index);
    sampler_.Add(module.id, module.address);
    pool_.Connect(module.id); // the first slot then finds the greeting done
    return index;
}

// Drops the module from the pool, the sampler and the id lookup but leaves its entry in place, so
// the indexes of the others do not shift. A write still waiting is answered here; one already sent
// is no longer in waiting and gets its answer through Confirm.
void Gateway::RemoveModule(std::size_t index) {
    Module& module = modules_[index];
    module.removed = true;
    if (module.gapTimer)
        loop_.Cancel(*module.gapTimer);
    if (module.waiting)
        Answer(*module.waiting, Exception::GatewayTargetFailedToRespond);
    module.waiting.reset();
    byModuleId_.erase(module.id);
    sampler_.Remove(module.id);
    pool_.Remove(module.id);
}

void Gateway::Reload(std::function<void(bool changed)> done) {
    if (stopping_)
        return done(false);
    // Shared by the two callbacks below. It turns true after ApplyInventory has returned, so an
    // inventory refused by an exception leaves it false.
    auto changed = std::make_shared<bool>(false);
    reload_.Start(
        [this, changed](std::vector<engine::ModuleAddress> inventory) {
            ApplyInventory(inventory);
            *changed = true;
        },
        [done = std::move(done), changed] { done(*changed); });
}

// Refused with std::invalid_argument, before anything changes, when the units cannot be mapped.
void Gateway::ApplyInventory(const std::vector<engine::ModuleAddress>& inventory) {
    std::vector<std::size_t> indexes;
    std::unordered_map<std::string, std::size_t> kept;
    for (std::size_t index = 0; index < modules_.size(); ++index) {
        if (!modules_[index].removed)
            kept.emplace(modules_[index].address.InventoryKey(), index);
    }
    // The indexes the modules will have: kept ones theirs, new ones after the last.
    std::size_t next = modules_.size();
    // With three entries of which B at 1 is dropped, an inventory of A, D, C, E gives the indexes
    // 0, 3, 2, 4. Entries removed by an earlier reload are not in kept, so a module that comes
    // back gets a new index.
    for (const auto& address : inventory) {
        const auto found = kept.find(address.InventoryKey());
        indexes.push_back(found != kept.end() ? found->second : next++);
    }
    UnitMap map = MapOf(inventory, indexes); // refused before anything changes
    std::unordered_set<std::size_t> wanted(indexes.begin(), indexes.end());
    std::size_t removed = 0;
    for (const auto& [key, index] : kept) {
        if (!wanted.contains(index)) {
            RemoveModule(index);
            ++removed;
        }
    }
    std::size_t added = 0;
    for (std::size_t i = 0; i < inventory.size(); ++i) {
        // modules_ grows inside this loop, yet the test holds: new indexes were handed out in
        // inventory order, so each equals the size at its turn. In the example above, D is added
        // at 3 and E then finds a size of 4.
        if (indexes[i] >= modules_.size()) {
            AddModule(inventory[i]);
            ++added;
        } else {
            modules_[indexes[i]].address.unit = inventory[i].unit;
        }
    }
    // Installed last, once the entries its indexes point to exist.
    map_ = std::move(map);
    log_ << "quenlo-modbus: SIGHUP: " << *options_.inventory.targetsFile << " read again: " << added
         << " modules added, " << removed << " removed, " << inventory.size() - added << " kept\n";
}

// stopping_ also makes OnSlot and Reload return early, so neither starts new work from here on.
void Gateway::Stop() {
    stopping_ = true;
    reload_.Abandon();
    sampler_.Stop();
}

void Gateway::OnSlot(std::size_t index, const engine::Slot& slot) {
    // The previous sample or a write still runs, or the module waits to be reconnected.
    if (stopping_ || slot.state != engine::SlotState::Due)
        return;
    // A loop that fell behind skips the slots it missed rather than bunching them.
    if (Clock::now() - slot.time >= every_)
        return;
    pool_.Request(modules_[index].id, ModuleWords::TemperatureQuery,
                  [this, index](const engine::Outcome& outcome) { OnSample(index, outcome); },
                  {.issuedAt = slot.time, .deadline = std::nullopt, .ignoreBackoff = false});
}

// The common gate for temperature and OUT4 replies. The returned pointer goes into modules_, so it
// must not be kept across an AddModule, which may move the entries.
Gateway::Module* Gateway::Recorded(std::size_t index, const engine::Outcome& outcome) {
    Module& module = modules_[index];
    if (module.removed)
        return nullptr;
    if (!outcome.Succeeded()) {
        Failed(module, outcome);
        return nullptr;
    }
    Answered(module, outcome);
    return &module;
}

void Gateway::OnSample(std::size_t index, const engine::Outcome& outcome) {
    Module* answered = Recorded(index, outcome);
    if (!answered)
        return;
    Module& module = *answered;
    ++module.readings.samples;
    const auto temperature = ModuleWords::ParseTemperature(*outcome.reply);
    // A reply that is not a number still counts as a sample and as an answer, but the last good
    // temperature and its time stay, so that its age keeps growing.
    module.readings.lastReplyNotANumber = !temperature;
    if (temperature) {
        module.readings.temperature = temperature;
        module.readings.temperatureAt = outcome.endedAt;
    }
    // Asked once the sample is answered, so that a write that came meanwhile goes first.
    AskOut4(index);
}

void Gateway::AskOut4(std::size_t index) {
    pool_.Request(modules_[index].id, ModuleWords::Out4Query,
                  [this, index](const engine::Outcome& outcome) { OnOut4(index, outcome); });
}

void Gateway::OnOut4(std::size_t index, const engine::Outcome& outcome) {
    Module* answered = Recorded(index, outcome);
    if (!answered)
        return;
    StoreOut4(*answered, outcome);
}

// Expects a succeeded outcome, as it reads the reply unchecked. A reply that names no state leaves
// the stored one and its time alone, and the empty result then fails the comparison with the state
// a write asked for.
std::optional<bool> Gateway::StoreOut4(Module& module, const engine::Outcome& outcome) {
    const auto state = ModuleWords::Out4State(*outcome.reply);
    if (state) {
        module.readings.out4 = state;
        module.readings.out4At = outcome.endedAt;
    }
    return state;
}

void Gateway::Answered(Module& module, const engine::Outcome& outcome) {
    // Tested before the flags change below; everAnswered keeps a module's very first answer from
    // being logged as a return.
    if (module.readings.everAnswered && !module.readings.online)
        log_ << "quenlo-modbus: " << module.address.Shown() << ": online again\n";
    module.readings.everAnswered = true;
    module.readings.online = true;
    module.readings.failure = engine::FailureCode::None;
    module.readings.roundTrip =
        std::chrono::duration_cast<std::chrono::milliseconds>(outcome.ExchangeDuration());
}

void Gateway::Failed(Module& module, const engine::Outcome& outcome) {
    // A request refused unsent says nothing new of the module.
    if (outcome.failure != FailureKind::Exchange)
        return;
    // An offline module is logged again when its failure code changes, while repeats of the same
    // code stay quiet.
    const engine::FailureCode code = engine::FailureCodeOf(outcome.error);
    // The log tells changes only: a thousand dead modules would drown it otherwise.
    if (module.readings.online || module.readings.failure != code)
        log_ << "quenlo-modbus: " << module.address.Shown()
             << ": offline: " << engine::FailureMessageToUtf8(outcome.error.text, " ") << " ("
             << engine::FailureCodeName(code) << ")\n";
    module.readings.online = false;
    module.readings.failure = code;
}

// Requires a PDU of at least one byte, which ReadFrame ensures by refusing lengths under 2. Echo,
// identification and reads are answered before this returns; a write takes respond along, as its
// answer may come later.
void Gateway::Handle(std::uint16_t port, const Frame& frame, Respond respond) {
    const auto function = static_cast<std::uint8_t>(frame.pdu.front());
    const auto index = map_->Module(port, frame.unit);
    if (!index)
        return respond(ExceptionPdu(function, Exception::GatewayPathUnavailable));
    Module& module = modules_[*index];
    const Request request = DecodeRequest(frame.pdu);
    if (const auto* exception = std::get_if<Exception>(&request))
        return respond(ExceptionPdu(function, *exception));
    if (std::holds_alternative<EchoRequest>(request))
        return respond(frame.pdu);
    if (const auto* identification = std::get_if<DeviceIdRequest>(&request)) {
        auto answer = DeviceIdentificationPdu(module.objects, *identification);
        if (const auto* failure = std::get_if<Exception>(&answer))
            return respond(ExceptionPdu(function, *failure));
        return respond(std::move(std::get<std::string>(answer)));
    }
    if (const auto* read = std::get_if<ReadRequest>(&request))
        return respond(Read(module, function, *read));
    Write(module, function, std::get<WriteRequest>(request), frame.pdu, std::move(respond));
}

std::string Gateway::Read(const Module& module, std::uint8_t function,
                          const ReadRequest& request) const {
    // Made afresh for each request, so the age of the readings is judged at the time of asking and
    // not at the time of sampling.
    const ModuleRegisters map(module.readings, Clock::now(), staleAfter_, options_.staleAnswer);
    if (request.table == Table::Coils || request.table == Table::DiscreteInputs) {
        auto bits = map.Bits(request.table, request.address, request.count);
        if (const auto* exception = std::get_if<Exception>(&bits))
            return ExceptionPdu(function, *exception);
        return BitsPdu(function, std::get<std::vector<bool>>(bits));
    }
    auto words = map.Registers(request.address, request.count);
    if (const auto* exception = std::get_if<Exception>(&words))
        return ExceptionPdu(function, *exception);
    return RegistersPdu(function, std::get<std::vector<std::uint16_t>>(words));
}

// Checks run from cheapest to latest: commands allowed, value valid, gap short enough. A write
// that passes becomes the module's waiting one and is sent at once if nothing is in flight and the
// gap is over.
void Gateway::Write(Module& module, std::uint8_t function, const WriteRequest& request,
                    const std::string& pdu, Respond respond) {
    // Read-only unless told otherwise: nothing reaches a module, whatever arrives.
    if (!options_.commands)
        return respond(ExceptionPdu(function, Exception::IllegalFunction));
    const auto on = ModuleRegisters::WrittenOut4(request);
    if (const auto* exception = std::get_if<Exception>(&on))
        return respond(ExceptionPdu(function, *exception));
    const auto now = Clock::now();
    const auto deadline = now + WriteBudget;
    const auto allowedAt = engine::SwitchAllowedAt(module.lastSwitchAt, options_.switchGap, now);
    // WriteBudget is 900 ms. If the next switch is allowed in 950 ms, the client hears busy right
    // away; if in 300 ms, the write waits and has 600 ms left for the exchanges.
    if (allowedAt >= deadline)
        return respond(ExceptionPdu(function, Exception::ServerDeviceBusy));
    // The timer below outlives this call, and a reload may move the entries of modules_, so it
    // captures the index and not the reference.
    const auto index = static_cast<std::size_t>(&module - modules_.data());
    if (module.waiting)
        Answer(*module.waiting, Exception::ServerDeviceBusy); // replaced by this one, unsent
    auto shared = std::make_shared<Respond>(std::move(respond));
    // Past the budget the client is told 0x0B; a write still waiting then never goes out, so a
    // relay never switches after its client was told it did not.
    const auto budget = loop_.At(deadline, [this, index, shared, function] {
        // The function is emptied before it is called, so whichever of this timer and Answer comes
        // second finds nothing to call.
        if (*shared)
            std::exchange(*shared,
                          nullptr)(ExceptionPdu(function, Exception::GatewayTargetFailedToRespond));
        Module& late = modules_[index];
        // The shared pointer identifies the write: waiting may by now hold a newer one, which must
        // stay. A write already sent is not in waiting, so its exchange runs on and Answer later
        // finds respond empty.
        if (late.waiting && late.waiting->respond == shared)
            late.waiting.reset();
    });
    module.waiting = PendingWrite{std::get<bool>(on), deadline, pdu, shared, budget};
    // With a write in flight this one just waits; Finish sends it afterwards.
    if (!module.switching)
        SendSwitch(index);
}

// Reached from Write, from the gap timer and from Finish. All conditions are tested anew each
// time, since the waiting write may have expired or been replaced, or the module removed, and a
// call with nothing to do is harmless.
void Gateway::SendSwitch(std::size_t index) {
    Module& module = modules_[index];
    module.gapTimer.reset();
    if (!module.waiting || module.switching || module.removed)
        return;
    const auto now = Clock::now();
    const auto allowedAt = engine::SwitchAllowedAt(module.lastSwitchAt, options_.switchGap, now);
    if (now < allowedAt) {
        module.gapTimer = loop_.At(allowedAt, [this, index] { SendSwitch(index); });
        return;
    }
    // Taken out of waiting before the request, which frees the place for a newer write and puts
    // this one beyond the reach of the budget timer's reset.
    PendingWrite write = std::move(*module.waiting);
    module.waiting.reset();
    module.switching = true;
    // The gap runs from the moment of sending, so a switch that fails or goes unanswered counts as
    // well.
    module.lastSwitchAt = now;
    // Read out first, because the order in which the arguments below are evaluated is not fixed
    // and the lambda moves write away.
    const bool on = write.on;
    const auto deadline = write.deadline;
    pool_.Request(module.id, on ? ModuleWords::Out4On : ModuleWords::Out4Off,
                  [this, index, write = std::move(write)](const engine::Outcome& outcome) mutable {
                      Confirm(index, std::move(write), outcome);
                  },
                  {.issuedAt = std::nullopt, .deadline = deadline, .ignoreBackoff = true});
}

// The switch answered: the state is then read back, so that a client that verifies at once
// reads the new one.
void Gateway::Confirm(std::size_t index, PendingWrite write, const engine::Outcome& outcome) {
    Module& module = modules_[index];
    if (!outcome.Succeeded()) {
        Failed(module, outcome);
        return Finish(index, write, Exception::GatewayTargetFailedToRespond);
    }
    Answered(module, outcome);
    // The module's own reply must already name the asked state. A reply that names none compares
    // unequal too, and the read back is then skipped.
    if (ModuleWords::Out4State(*outcome.reply) != write.on)
        return Finish(index, write, Exception::ServerDeviceFailure);
    const auto deadline = write.deadline;
    pool_.Request(module.id, ModuleWords::Out4Query,
                  [this, index, write = std::move(write)](const engine::Outcome& readBack) mutable {
                      Module& target = modules_[index];
                      if (!readBack.Succeeded()) {
                          Failed(target, readBack);
                          return Finish(index, write, Exception::GatewayTargetFailedToRespond);
                      }
                      Answered(target, readBack);
                      // Stored before Finish answers, so a read the client sends on getting its
                      // answer finds the new state. If on was asked and off is read back, off is
                      // what is stored and the client gets ServerDeviceFailure.
                      const auto state = StoreOut4(target, readBack);
                      Finish(index, write,
                             state == write.on ? std::nullopt
                                               : std::optional(Exception::ServerDeviceFailure));
                  },
                  {.issuedAt = std::nullopt, .deadline = deadline, .ignoreBackoff = true});
}

// No exception means success. The budget timer is cancelled here, so a write answered in time
// leaves none behind.
void Gateway::Answer(PendingWrite& write, std::optional<Exception> exception) {
    if (!*write.respond)
        return; // told already, past its budget
    loop_.Cancel(write.budget);
    const auto function = static_cast<std::uint8_t>(write.requestPdu.front());
    std::exchange(*write.respond, nullptr)(exception ? ExceptionPdu(function, *exception)
                                                     : WrittenPdu(write.requestPdu));
}

// Must run once for each write sent, on every path of Confirm; otherwise switching stays true and
// later writes are not sent. The answer goes out while switching is still true, so a write that
// arrives from inside respond waits for the SendSwitch below instead of starting its own.
void Gateway::Finish(std::size_t index, PendingWrite& write, std::optional<Exception> exception) {
    Answer(write, exception);
    modules_[index].switching = false;
    SendSwitch(index); // the write that came meanwhile, if any
}

} // namespace quenlo::modbus
