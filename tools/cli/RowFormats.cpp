/*
 * Renders one row as CSV, as a JSON line or as text for a reader. Replies and errors are converted
 * to UTF-8 first, and the three formats share one rounding of the round trip, so the same row
 * shows the same figures in each.
 */
#include "RowFormats.h"

#include "LogTime.h"
#include "ModuleWords.h"
#include "TextEncoding.h"
#include "WatchLogFormat.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

namespace quenlo::cli {

namespace {

using engine::FailureMessageToUtf8;
using engine::Windows1252ToShownUtf8;
using ModuleWords::ParseTemperature;
using ModuleWords::TemperatureText;
using watchlog::LogTimeText;

// Three decimals: 1.23456 becomes "1.235".
std::string Milliseconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A row stays on one line: a socket error's CR LF becomes a space.
std::string ErrorText(const WrittenRow& row) {
    return FailureMessageToUtf8(*row.error, " ");
}

} // namespace

std::string CsvHeader() {
    return std::string(watchlog::Header);
}

// What the row lacks becomes an empty field, so each line has the same six fields in the same
// order.
std::string CsvLine(const WrittenRow& row) {
    const auto temperature = row.reply ? TemperatureText(*row.reply) : std::nullopt;
    const std::string time = LogTimeText(row.time);
    const std::string reply = row.reply ? Windows1252ToShownUtf8(*row.reply) : "";
    const std::string roundTrip = row.rttMs ? Milliseconds(*row.rttMs) : "";
    const std::string error = row.error ? ErrorText(row) : "";
    return watchlog::CsvLine({time, row.module, reply, temperature.value_or(""), roundTrip, error});
}

// ordered_json keeps the keys in the order they are assigned here. What the row lacks is written
// as null, so the keys are the same on every line.
std::string JsonLine(const WrittenRow& row) {
    const auto temperature = row.reply ? ParseTemperature(*row.reply) : std::nullopt;
    nlohmann::ordered_json line;
    line["time"] = LogTimeText(row.time);
    line["module"] = row.module;
    // The explicit json gives both arms of the conditional a common type. The conversion matters
    // too: dump throws on a string that is not valid UTF-8.
    line["reply"] = row.reply ? nlohmann::json(Windows1252ToShownUtf8(*row.reply)) : nullptr;
    line["temperature_c"] = temperature ? nlohmann::json(*temperature) : nullptr;
    // Going through the text rounds the number itself: 1.23456 is stored as 1.235 and dumped with
    // those digits.
    line["rtt_ms"] = row.rttMs ? nlohmann::json(std::stod(Milliseconds(*row.rttMs))) : nullptr;
    line["error"] = row.error ? nlohmann::json(ErrorText(row)) : nullptr;
    return line.dump() + '\n';
}

// A row without an error must hold both a reply and a round trip, as they are dereferenced
// untested below. The temperature stands in for the reply when one can be read from it; otherwise
// the whole reply is shown.
std::string ReadableLine(const WrittenRow& row) {
    std::string line = LogTimeText(row.time) + "  " + row.module + "  ";
    if (row.error)
        return line + "error: " + ErrorText(row) + '\n';
    const auto temperature = TemperatureText(*row.reply);
    line += temperature ? *temperature + " \u00B0C" : Windows1252ToShownUtf8(*row.reply);
    return line + "  (" + Milliseconds(*row.rttMs) + " ms)\n";
}

} // namespace quenlo::cli
