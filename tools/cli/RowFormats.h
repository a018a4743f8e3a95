#pragma once

#include "WatchRow.h"

#include <string>

// The CSV header line, without its line ending.
std::string CsvHeader();
// Each ends with its line ending: CR LF for CSV (RFC 4180), LF otherwise.
std::string CsvLine(const WatchRow& row);
std::string JsonLine(const WatchRow& row);
std::string ReadableLine(const WatchRow& row);

// ISO 8601 UTC with milliseconds and a final Z.
std::string IsoUtcMillis(std::chrono::system_clock::time_point time);
