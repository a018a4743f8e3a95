#pragma once

#include "EventLoop.h"
#include "ModuleAddress.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenlo::engine {

// Where a daemon's modules come from: the --targets file first, then the command line's.
struct InventorySource {
    std::optional<std::string> targetsFile;
    std::vector<ModuleAddress> commandLineModules;
};

// The modules of the source: the file's text as ReadTargetsText reads it (a file being written
// waited for `settle`, `waiting` told once), its lines in UTF-8, then the command line's modules;
// at least one, each HOST:PORT once. Throws std::invalid_argument saying what is wrong
// (TargetsFileBeingWritten for a file still cut short).
std::vector<ModuleAddress>
ReadInventory(const InventorySource& source, std::chrono::milliseconds settle,
              const std::function<void(const std::string&)>& waiting = nullptr);

// A daemon's SIGHUP: the inventory read again on the daemon's loop, never waited for on it. A
// file caught while it is written is read again on the loop's timer every TargetsRereadEvery, for
// TargetsSettleTime at most, so that the daemon serves and samples meanwhile; then the modules
// stay as they were. `take` gets the modules read and may refuse them with
// std::invalid_argument; `say` is told each step in words ("...; the modules stay as they
// were"); each Start's `done` runs once the reading is taken or given up. A Start while a
// reading is under way joins it. Loop thread only.
class InventoryReload {
public:
    using Take = std::function<void(std::vector<ModuleAddress>)>;

    InventoryReload(EventLoop& loop, InventorySource source,
                    std::function<void(const std::string&)> say);
    ~InventoryReload();
    InventoryReload(const InventoryReload&) = delete;
    InventoryReload& operator=(const InventoryReload&) = delete;

    void Start(Take take, std::function<void()> done);
    // The daemon stops: a reading under way ends now, its modules not taken.
    void Abandon();

private:
    void Try(Clock::time_point giveUpAt, bool first);
    void Finish();

    EventLoop& loop_;
    InventorySource source_;
    std::function<void(const std::string&)> say_;
    Take take_;
    std::vector<std::function<void()>> dones_;
    std::optional<EventLoop::TimerId> timer_;
};

} // namespace quenlo::engine
