#pragma once

#include "WatchRow.h"

#include <string>

namespace quenlo::cli {

// The CSV header line, without its line ending.
std::string CsvHeader();
// Each ends with its line ending: CR LF for CSV (RFC 4180), LF otherwise.
std::string CsvLine(const WatchRow& row);
std::string JsonLine(const WatchRow& row);
std::string ReadableLine(const WatchRow& row);

} // namespace quenlo::cli
