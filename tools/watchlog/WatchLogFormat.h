#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quenlo::watchlog {

// The columns of a watch log, in their order.
enum Column : std::size_t { Time, Module, Reply, TemperatureC, RttMs, Error, ColumnCount };

// Ends the header and every row (RFC 4180).
inline constexpr std::string_view LineEnd = "\r\n";
// The first line of a log, with and without its line ending.
inline constexpr std::string_view HeaderLine = "time,module,reply,temperature_c,rtt_ms,error\r\n";
inline constexpr std::string_view Header = HeaderLine.substr(0, HeaderLine.size() - LineEnd.size());

// What a row tells of its tick, in the words the watch's status and summary and the plot's title
// use alike: a sample (a reply), a failed exchange (the tick's exchange or connection attempt
// failed: the error is the failure's text), or a missed tick (no exchange: the module was still
// busy, connecting or waiting to be reconnected, or the watch stopped first: the error begins
// with MissedPrefix).
enum class RowKind { Sample, Failed, Missed };
inline constexpr std::string_view MissedPrefix = "missed: ";
// error: the row's error field, empty for a sample.
RowKind KindOfRow(std::string_view error);

// A row's fields as text, indexed by Column; the time as LogTimeText writes it.
using RowFields = std::array<std::string_view, ColumnCount>;

// The row as a CSV line, each field quoted where it needs to be, with its line ending.
std::string CsvLine(const RowFields& fields);

} // namespace quenlo::watchlog
