#pragma once

#include "RowOutput.h"
#include "WrittenRow.h"

#include <chrono>
#include <cstdint>
#include <queue>
#include <set>
#include <vector>

namespace quenlo::cli {

// Puts the rows in the order of their times, as the tools that read a log expect, though they
// come in the order their exchanges end: a read time-out's row has the time its request left,
// seconds before the rows of the ticks that fell meanwhile. A row is held back while a row still
// to come may be earlier, so at most as long as an exchange can take (the connect time-out and
// the read time-out); rows of one time leave in the order they came. This holds while the wall
// clock does not step back.
class RowsInTimeOrder {
public:
    using WallTime = std::chrono::system_clock::time_point;
    // A row still to come, from an exchange that runs.
    using Promise = std::multiset<WallTime>::const_iterator;

    explicit RowsInTimeOrder(RowOutput& output) : output_(output) {}

    // A row will come, no earlier than this.
    Promise Expect(WallTime earliest);
    // The promised row came (Add it first) or never will.
    void Settle(Promise promise);
    // No other row still to come is earlier than this: the schedule has reached it.
    void Advance(WallTime horizon);
    void Add(WrittenRow row);
    // Writes every row held, in order: no other will come.
    void Flush();

private:
    struct Held {
        WrittenRow row;
        std::uint64_t arrival;
    };
    struct Later {
        bool operator()(const Held& a, const Held& b) const {
            return a.row.time != b.row.time ? a.row.time > b.row.time : a.arrival > b.arrival;
        }
    };

    void Release();
    void WriteFirst();

    RowOutput& output_;
    std::multiset<WallTime> expected_;
    WallTime horizon_ = WallTime::min();
    std::priority_queue<Held, std::vector<Held>, Later> held_;
    std::uint64_t arrivals_ = 0;
};

} // namespace quenlo::cli
