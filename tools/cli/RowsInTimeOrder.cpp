/*
 * Holds rows back until no earlier one is expected, then passes them to the output. Expect, Settle
 * and Advance move the bound up to which Release may write.
 */
#include "RowsInTimeOrder.h"

#include <algorithm>

namespace quenlo::cli {

RowsInTimeOrder::Promise RowsInTimeOrder::Expect(WallTime earliest) {
    return expected_.insert(earliest);
}

void RowsInTimeOrder::Settle(Promise promise) {
    expected_.erase(promise);
    Release();
}

void RowsInTimeOrder::Advance(WallTime horizon) {
    horizon_ = std::max(horizon_, horizon);
    Release();
}

void RowsInTimeOrder::Add(WrittenRow row) {
    held_.push({std::move(row), arrivals_++});
    Release();
}

void RowsInTimeOrder::Flush() {
    while (!held_.empty())
        WriteFirst();
}

void RowsInTimeOrder::Release() {
    // With the horizon at 10 and a row still expected from 7 on, rows up to 7 leave and one at 8
    // waits until that promise is settled.
    const WallTime bound = expected_.empty() ? horizon_ : std::min(horizon_, *expected_.begin());
    while (!held_.empty() && held_.top().row.time <= bound)
        WriteFirst();
}

void RowsInTimeOrder::WriteFirst() {
    output_.Write(held_.top().row);
    held_.pop();
}

} // namespace quenlo::cli
