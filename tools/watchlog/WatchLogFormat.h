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

// A row's fields as text, indexed by Column; the time as LogTimeText writes it.
using RowFields = std::array<std::string_view, ColumnCount>;

// The row as a CSV line, each field quoted where it needs to be, with its line ending.
std::string CsvLine(const RowFields& fields);

} // namespace quenlo::watchlog
