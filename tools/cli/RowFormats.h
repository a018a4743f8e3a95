#pragma once

#include "WrittenRow.h"

#include <string>

namespace quenlo::cli {

// The CSV header line, without its line ending.
std::string CsvHeader();
// Each ends with its line ending: CR LF for CSV (RFC 4180), LF otherwise.
std::string CsvLine(const WrittenRow& row);
std::string JsonLine(const WrittenRow& row);
std::string ReadableLine(const WrittenRow& row);

} // namespace quenlo::cli
