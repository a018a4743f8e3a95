#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "WatchLogFormat.h"

namespace quenlo::plot {

// One row of a watch log as the plot reads it (watch writes it as a WrittenRow), with what the
// plot needs. A loss (a failed exchange or connection, a missed tick, or a reply that is no
// temperature) has no temperature.
struct ParsedRow {
    std::int64_t timeMs = 0; // since the Unix epoch, UTC
    std::string_view module; // host:port, valid only during the call that receives the row
    double temperature = std::nan("");
    bool loss = false;
    watchlog::RowKind kind = watchlog::RowKind::Sample;
};

class ParsedRowSink {
public:
    virtual ~ParsedRowSink() = default;
    virtual void AddRow(const ParsedRow& row) = 0;
};

} // namespace quenlo::plot
