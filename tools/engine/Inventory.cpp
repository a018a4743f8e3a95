/*
 * Builds the list of modules a daemon works with, and builds it again on request without blocking
 * the event loop. ReadInventory reads, checks and merges in one go. InventoryReload calls it with
 * no settling time and turns a file caught half written into a timer that runs Try again. A
 * non-empty dones_ marks a reading under way, and Finish, which empties it, ends that state.
 */
#include "Inventory.h"

#include "ModulePort.h"
#include "StrictUtf8.h"
#include "TargetsFile.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace quenlo::engine {

namespace {

// A module's name goes on as a topic level and a JSON text: the file is read as UTF-8.
void CheckUtf8Lines(const std::string& targetsFile, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        try {
            // Decoded only for the exception; the text itself is parsed later.
            DecodeUtf8(line);
        } catch (const MalformedUtf8& error) {
            throw std::invalid_argument(targetsFile + ":" + std::to_string(number) + ": " +
                                        error.what() + " (write the name in UTF-8)");
        }
    }
}

} // namespace

std::vector<ModuleAddress> ReadInventory(const InventorySource& source,
                                         std::chrono::milliseconds settle,
                                         const std::function<void(const std::string&)>& waiting) {
    std::vector<ModuleAddress> modules;
    if (source.targetsFile) {
        const std::string text = ReadTargetsText(*source.targetsFile, settle, waiting);
        CheckUtf8Lines(*source.targetsFile, text);
        modules = ParseTargets(text, *source.targetsFile, common::DefaultModulePort);
    }
    modules.insert(modules.end(), source.commandLineModules.begin(),
                   source.commandLineModules.end());
    if (modules.empty())
        throw std::invalid_argument("no module: give MODULE... or --targets FILE");
    // Duplicates are judged by host and port, not by name: "cold = gw:502" in the file and gw:502
    // on the command line clash.
    std::set<std::string> addresses;
    for (const auto& module : modules)
        if (!addresses.insert(module.Label()).second)
            throw std::invalid_argument(module.Label() + " is given twice");
    return modules;
}

InventoryReload::InventoryReload(EventLoop& loop, InventorySource source,
                                 std::function<void(const std::string&)> say)
    : loop_(loop), source_(std::move(source)), say_(std::move(say)) {}

InventoryReload::~InventoryReload() {
    // The timer's callback holds this object's address, so it must not outlive it. Callers still
    // waiting are not told.
    if (timer_)
        loop_.Cancel(*timer_);
}

void InventoryReload::Start(Take take, std::function<void()> done) {
    dones_.push_back(std::move(done));
    // The joining caller's `done` is kept but its `take` is dropped: the first caller's gets the
    // modules.
    if (dones_.size() > 1) // the reading under way takes the file as it is by then
        return;
    take_ = std::move(take);
    Try(Clock::now() + TargetsSettleTime, true);
}

void InventoryReload::Abandon() {
    // Emptying timer_ here keeps the destructor from cancelling the same timer again.
    if (timer_)
        loop_.Cancel(*std::exchange(timer_, std::nullopt));
    Finish();
}

void InventoryReload::Try(Clock::time_point giveUpAt, bool first) {
    timer_.reset();
    if (!source_.targetsFile) {
        say_("no --targets file to read again; nothing changes");
        return Finish();
    }
    const std::string settle = std::to_string(TargetsSettleTime.count()) + " ms";
    std::vector<ModuleAddress> modules;
    try {
        // A settling time of zero makes a file still being written come back as an exception at
        // once, where waiting would hold up the loop.
        modules = ReadInventory(source_, std::chrono::milliseconds(0));
    } catch (const TargetsFileBeingWritten& cut) {
        // Tried again only if the next reading would still fall within the limit, so the last one
        // is never later than giveUpAt.
        if (const auto now = Clock::now(); now + TargetsRereadEvery <= giveUpAt) {
            if (first)
                say_(std::string(cut.what()) + "; read again for up to " + settle);
            timer_ = loop_.At(now + TargetsRereadEvery, [this, giveUpAt] { Try(giveUpAt, false); });
            return;
        }
        say_(std::string(cut.what()) + "; still so after " + settle +
             ": the modules stay as they were");
        return Finish();
    } catch (const std::invalid_argument& error) {
        say_(std::string(error.what()) + "; the modules stay as they were");
        return Finish();
    }
    try {
        take_(std::move(modules));
    } catch (const std::invalid_argument& error) {
        say_(std::string(error.what()) + "; the modules stay as they were");
    }
    Finish();
}

void InventoryReload::Finish() {
    take_ = nullptr;
    // The list is emptied before the callbacks run, so that one which calls Start begins a new
    // reading instead of joining the finished one.
    for (auto& done : std::exchange(dones_, {}))
        done();
}

} // namespace quenlo::engine
