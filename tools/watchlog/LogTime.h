#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::watchlog {

// A log's time: UTC, ISO 8601 with milliseconds and a final Z (2026-12-15T10:00:01.250Z).
std::string LogTimeText(std::chrono::system_clock::time_point time);

// Milliseconds since the Unix epoch of a UTC time written as YYYY-MM-DDTHH:MM:SS[.fff...]Z, the
// form LogTimeText writes (and without the fraction); nullopt for anything else. Read by hand
// because it runs once per row of logs of millions of rows.
std::optional<std::int64_t> ParseLogTime(std::string_view text);

} // namespace quenlo::watchlog
