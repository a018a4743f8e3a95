// The sampling schedule: ticks on the wall clock, each module's fixed offset, and what a slot
// finds the module doing, against the real pool and real loopback peers.
#include "Sampler.h"

#include "FullAcceptQueueListener.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"

#include <gtest/gtest.h>

#include <map>

using namespace std::string_literals;
using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

struct Handed {
    ModuleId module;
    Slot slot;
    Clock::time_point at; // when the handler ran
};

// Runs the pool until the sampler has handed out every slot, or the bound passes.
std::vector<Handed> RunTicks(EventLoop& loop, Sampler& sampler, long ticks,
                             std::vector<Handed>& handed) {
    sampler.Start(ticks);
    const auto bound = Clock::now() + 10s;
    while (!sampler.Done() && Clock::now() < bound)
        loop.RunOnce(bound);
    return handed;
}

std::chrono::milliseconds SinceEpochModulo(std::chrono::system_clock::time_point time,
                                           std::chrono::milliseconds interval) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()) %
           interval;
}

} // namespace

TEST(Sampler, AModulesOffsetComesFromItsAddressAloneAndStaysWithinTheWindow) {
    // Pinned: another program, or another build of this one, must find the same offsets.
    EXPECT_EQ(Sampler::OffsetOf("127.0.0.1:2000", 500ms), 180'081'933ns);
    EXPECT_EQ(Sampler::OffsetOf("boiler:23500", 10s), 8'444'659'042ns);
    EXPECT_EQ(Sampler::OffsetOf("127.0.0.1:2000", 0s), 0s);

    // Not from the position in the list.
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    Sampler forward(loop, pool, 1s, 500ms, [](ModuleId, const Slot&) {});
    Sampler backward(loop, pool, 1s, 500ms, [](ModuleId, const Slot&) {});
    const quenlo::engine::ModuleAddress first{"127.0.0.1", 2000};
    const quenlo::engine::ModuleAddress second{"127.0.0.1", 2001};
    const ModuleId firstForward = pool.Add(first);
    forward.Add(firstForward, first);
    const ModuleId secondForward = pool.Add(second);
    forward.Add(secondForward, second);
    const ModuleId secondBackward = pool.Add(second);
    backward.Add(secondBackward, second);
    const ModuleId firstBackward = pool.Add(first);
    backward.Add(firstBackward, first);
    EXPECT_EQ(forward.Offset(firstForward), backward.Offset(firstBackward));
    EXPECT_EQ(forward.Offset(secondForward), backward.Offset(secondBackward));

    // Within the window, and spread evenly enough over it.
    constexpr int Modules = 10000;
    std::map<long, int> perTenth;
    for (int i = 0; i < Modules; ++i) {
        const quenlo::engine::ModuleAddress address{
            "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), 2000};
        const auto offset = Sampler::OffsetOf(address.Label(), 500ms);
        ASSERT_GE(offset, 0ns);
        ASSERT_LT(offset, 500ms);
        ++perTenth[static_cast<long>(offset / 50ms)];
    }
    for (const auto& [tenth, count] : perTenth)
        EXPECT_NEAR(count, Modules / 10, Modules / 50) << "tenth " << tenth;
}

TEST(Sampler, DefaultsComeFromTheInterval) {
    EXPECT_EQ(Sampler::DefaultSpread(1s), 500ms);
    EXPECT_EQ(Sampler::DefaultSpread(10min), 30s);
    EXPECT_EQ(Sampler::Backoff(2s).first, 2s);
    EXPECT_EQ(Sampler::Backoff(2s).longest, 30s);
}

struct SpreadCase {
    const char* name;
    Clock::duration spread;
};

class SamplerGrid : public ::testing::TestWithParam<SpreadCase> {};

// Every module gets one slot per tick, at the tick plus its own offset, the ticks a whole
// interval apart on whole multiples of it on the wall clock; no slot is handed out early.
TEST_P(SamplerGrid, EachModuleHasOneSlotPerTickAtItsOwnOffset) {
    constexpr auto Interval = 200ms;
    constexpr long Ticks = 3;
    constexpr std::size_t Modules = 50;
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    std::vector<Handed> handed;
    Sampler sampler(loop, pool, Interval, GetParam().spread,
                    [&](ModuleId module, const Slot& slot) {
                        handed.push_back({module, slot, Clock::now()});
                    });
    for (std::size_t i = 0; i < Modules; ++i) {
        const quenlo::engine::ModuleAddress address{"127.0.0.1",
                                                    static_cast<std::uint16_t>(3000 + i)};
        sampler.Add(pool.Add(address), address); // never asked, so never connected
    }
    RunTicks(loop, sampler, Ticks, handed);
    ASSERT_EQ(handed.size(), Modules * Ticks);

    std::map<ModuleId, std::vector<Slot>> perModule;
    for (const Handed& one : handed) {
        const Slot& slot = one.slot;
        EXPECT_EQ(slot.time, slot.tickTime + sampler.Offset(one.module));
        EXPECT_LT(sampler.Offset(one.module), std::max<Clock::duration>(GetParam().spread, 1ns));
        EXPECT_GE(one.at, slot.time);
        EXPECT_LT(one.at - slot.time, Interval) << "handed out as late as the next tick";
        EXPECT_EQ(slot.state, SlotState::Due);
        EXPECT_EQ(SinceEpochModulo(slot.wallTime - sampler.Offset(one.module), Interval), 0ms);
        perModule[one.module].push_back(slot);
    }
    for (const auto& [module, slots] : perModule) {
        ASSERT_EQ(slots.size(), static_cast<std::size_t>(Ticks));
        for (std::size_t tick = 0; tick < slots.size(); ++tick) {
            EXPECT_EQ(slots[tick].tick, static_cast<long>(tick));
            if (tick > 0) {
                EXPECT_EQ(slots[tick].time - slots[tick - 1].time, Interval);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Spreads, SamplerGrid,
                         ::testing::Values(SpreadCase{"AtTheTick", 0s},
                                           SpreadCase{"OverHalfTheInterval", 100ms}),
                         [](const auto& test) { return std::string(test.param.name); });

// What a slot finds: a module whose exchange still runs, one still connecting, one that waits to
// be reconnected; the front asks each due module as the watch does.
TEST(Sampler, ASlotTellsWhatTheModuleIsStillDoing) {
    constexpr auto Interval = 150ms;
    ScriptedModule silent;
    silent.Greet("Bonjour\r\n").StaySilent(3s);
    silent.Start();
    FullAcceptQueueListener unanswered;
    RefusingPort refusing;
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver, {1s, 1s}, Sampler::Backoff(Interval));
    std::map<ModuleId, std::vector<SlotState>> states;
    std::vector<ModuleId> ids;
    Sampler sampler(loop, pool, Interval, 0s, [&](ModuleId module, const Slot& slot) {
        states[module].push_back(slot.state);
        if (slot.state == SlotState::Due)
            pool.Request(module, "Temp=?", [](const Outcome&) {},
                         {.issuedAt = slot.time, .deadline = std::nullopt, .ignoreBackoff = false});
    });
    for (const std::uint16_t port : {silent.Port(), unanswered.Port(), refusing.Port()}) {
        ids.push_back(pool.Add({"127.0.0.1", port}));
        sampler.Add(ids.back(), {"127.0.0.1", port});
    }
    std::vector<Handed> handed;
    RunTicks(loop, sampler, 3, handed);
    using enum SlotState;
    EXPECT_EQ(states[ids[0]], (std::vector{Due, Busy, Busy}));
    EXPECT_EQ(states[ids[1]], (std::vector{Due, Connecting, Connecting}));
    // Refused at once: tried again after one interval, then after two.
    EXPECT_EQ(states[ids[2]], (std::vector{Due, Due, Waiting}));
}

// A program that reads its module list again adds and removes modules while it samples: a module
// removed has no slot from then on, one added has its first at the next tick, the others keep
// theirs.
TEST(Sampler, ModulesAddedOrRemovedWhileSamplingChangeTheNextTicks) {
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    std::vector<quenlo::engine::ModuleAddress> addresses;
    for (std::uint16_t port = 3000; port < 3004; ++port)
        addresses.push_back({"127.0.0.1", port});
    std::vector<ModuleId> ids;
    std::map<long, std::vector<ModuleId>> perTick;
    Sampler* self = nullptr;
    Sampler sampler(loop, pool, 100ms, 0s, [&](ModuleId module, const Slot& slot) {
        perTick[slot.tick].push_back(module);
        if (slot.tick == 1 && module == ids[0]) {
            self->Remove(ids[1]);
            ids.push_back(pool.Add(addresses[3]));
            self->Add(ids[3], addresses[3]);
        }
    });
    self = &sampler;
    for (std::size_t i = 0; i < 3; ++i) {
        ids.push_back(pool.Add(addresses[i]));
        sampler.Add(ids[i], addresses[i]);
    }
    std::vector<Handed> handed;
    RunTicks(loop, sampler, 3, handed);
    EXPECT_EQ(perTick[0], (std::vector{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(perTick[1], (std::vector{ids[0], ids[2]}));
    EXPECT_EQ(perTick[2], (std::vector{ids[0], ids[2], ids[3]}));
    EXPECT_EQ(sampler.Size(), 3u);

    // Nothing to sample at the start, then one module added: sampled from the next tick on.
    Sampler emptied(loop, pool, 100ms, 0s, [&](ModuleId module, const Slot& slot) {
        handed.push_back({module, slot, Clock::now()});
    });
    handed.clear();
    emptied.Start();
    EXPECT_TRUE(emptied.Done());
    const auto added = Clock::now();
    emptied.Add(ids[0], addresses[0]);
    const auto bound = Clock::now() + 10s;
    while (handed.empty() && Clock::now() < bound)
        loop.RunOnce(bound);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_GE(handed[0].slot.time, added);
    EXPECT_LT(handed[0].slot.time - added, 100ms + 1ms);
}

// The pool gives a removed module's id to the next module added: removed and added again within
// a tick, the id is a new module, whose first slot is at the next tick, not the one the module
// removed still had in this tick.
TEST(Sampler, AnIdRemovedAndAddedAgainIsANewModule) {
    EventLoop loop;
    HostResolver resolver(loop);
    ModulePool pool(loop, resolver);
    // At the tick: 3000's slot comes first, the module on 3001 second.
    const quenlo::engine::ModuleAddress first{"127.0.0.1", 3000};
    const quenlo::engine::ModuleAddress second{"127.0.0.1", 3001};
    const quenlo::engine::ModuleAddress moved{"127.0.0.1", 3002};
    const ModuleId firstId = pool.Add(first);
    const ModuleId secondId = pool.Add(second);
    std::map<long, std::vector<ModuleId>> perTick;
    Sampler* self = nullptr;
    Sampler sampler(loop, pool, 100ms, 0s, [&](ModuleId module, const Slot& slot) {
        perTick[slot.tick].push_back(module);
        if (slot.tick == 0 && module == firstId) {
            self->Remove(secondId);
            pool.Remove(secondId);
            ASSERT_EQ(pool.Add(moved), secondId); // the pool reuses it
            self->Add(secondId, moved);
        }
    });
    self = &sampler;
    sampler.Add(firstId, first);
    sampler.Add(secondId, second);
    std::vector<Handed> handed;
    RunTicks(loop, sampler, 2, handed);
    EXPECT_EQ(perTick[0], (std::vector{firstId}));
    EXPECT_EQ(perTick[1], (std::vector{firstId, secondId}));
    EXPECT_EQ(sampler.Size(), 2u);
}
