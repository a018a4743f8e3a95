// The bridge in-process on a real loop and pool, against a real Mosquitto broker: what reading
// the inventory again leaves behind.
#include "Bridge.h"
#include "BridgeOptions.h"
#include "MosquittoBroker.h"
#include "ProcessFigures.h"
#include "RefusingPort.h"

#include <gtest/gtest.h>

#include <fstream>
#include <streambuf>
#include <unistd.h>

namespace {

using namespace quenlo;

// Keeps the last line written only: a thousand reloads' log costs nothing.
class LastLine : public std::streambuf {
public:
    const std::string& Text() const { return last_; }

private:
    int overflow(int c) override {
        if (c == '\n')
            last_ = std::exchange(current_, {});
        else if (c != traits_type::eof())
            current_ += static_cast<char>(c);
        return c;
    }

    std::string current_;
    std::string last_;
};

// A site whose inventory is rewritten and read again a thousand times (SIGHUP at each change):
// each module removed is gone from the bridge, its sampler and its pool, whose ids go to the
// modules added after it, so the bridge holds what it held after the first reloads. The modules
// keep their names and move between two sets of addresses, where connections are refused.
TEST(MqttBridgeReload, AThousandReloadsCostNoMemory) {
    constexpr int Modules = 50;
    constexpr int Reloads = 1000;
    constexpr int Settled = 20; // memory is compared from here, once every table has its size
    constexpr std::size_t AllowedGrowth = 256 * 1024;
    MosquittoBroker broker;
    std::vector<RefusingPort> ports(2 * Modules);
    std::string inventories[2];
    for (int i = 0; i < Modules; ++i) {
        for (int set = 0; set < 2; ++set)
            inventories[set] += "m" + std::to_string(i) +
                                " = 127.0.0.1:" + std::to_string(ports[set * Modules + i].Port()) +
                                "\n";
    }
    const std::string targets =
        testing::TempDir() + "quenlo-mqtt-reloads-" + std::to_string(getpid());
    std::ofstream(targets) << inventories[0];
    const std::string brokerAddress = "127.0.0.1:" + std::to_string(broker.Port());
    const char* const argv[] = {"quenlo-mqtt", "--broker",  brokerAddress.c_str(), "--every",
                                "0.05",        "--targets", targets.c_str()};
    const auto parsed = mqtt::ParseBridgeCommandLine(std::size(argv), argv);
    ASSERT_TRUE(parsed.options) << parsed.standardError;

    engine::EventLoop loop;
    engine::HostResolver resolver(loop);
    engine::ModulePool pool(loop, resolver, parsed.options->limits,
                            engine::Sampler::Backoff(std::chrono::milliseconds(50)));
    LastLine lastLine;
    std::ostream log(&lastLine);
    mqtt::Bridge bridge(*parsed.options, loop, pool, resolver, log);
    bridge.Start();
    std::size_t settledBytes = 0;
    for (int reload = 1; reload <= Reloads; ++reload) {
        std::ofstream(targets, std::ios::trunc) << inventories[reload % 2];
        bool done = false; // a whole file is taken at once
        bridge.Reload([&done] { done = true; });
        ASSERT_TRUE(done) << reload;
        ASSERT_NE(lastLine.Text().find("50 modules added, 50 removed, 0 kept"), std::string::npos)
            << reload << ": " << lastLine.Text();
        // What the reload deferred (the removed modules' requests told), and a turn's events.
        loop.RunOnce(engine::Clock::now());
        loop.RunOnce(engine::Clock::now());
        if (reload == Settled)
            settledBytes = HeapBytesInUse();
    }
    const std::size_t endBytes = HeapBytesInUse();
    EXPECT_LT(endBytes > settledBytes ? endBytes - settledBytes : 0, AllowedGrowth)
        << settledBytes << " bytes after " << Settled << " reloads, " << endBytes << " after "
        << Reloads;
    std::remove(targets.c_str());
}

} // namespace
