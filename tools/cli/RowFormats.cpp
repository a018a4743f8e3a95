/*
 * Turns one row into a line of CSV, JSON or readable text. In all three, the presence of a reply
 * decides whether the row shows a reading or its error.
 */
#include "RowFormats.h"

#include "LogTime.h"
#include "WatchLogFormat.h"

#include <nlohmann/json.hpp>

namespace quenlo::cli {

using watchlog::LogTimeText;

std::string CsvHeader() {
    return std::string(watchlog::Header);
}

std::string CsvLine(const WrittenRow& row) {
    const std::string time = LogTimeText(row.time);
    // The reply's three fields stay empty, so that a failed row has the same six columns as a
    // sample.
    if (!row.reply)
        return watchlog::CsvLine({time, row.module, "", "", "", row.error});
    const ReadReply& reply = *row.reply;
    return watchlog::CsvLine(
        {time, row.module, reply.shown, reply.temperature.value_or(""), reply.roundTrip, ""});
}

std::string JsonLine(const WrittenRow& row) {
    const ReadReply* const reply = row.reply ? &*row.reply : nullptr;
    // The ordered type keeps the keys in the order they are set here. All six are present in each
    // line, with null for what the row lacks.
    nlohmann::ordered_json line;
    line["time"] = LogTimeText(row.time);
    line["module"] = row.module;
    line["reply"] = reply ? nlohmann::json(reply->shown) : nullptr;
    line["temperature_c"] = reply && reply->celsius ? nlohmann::json(*reply->celsius) : nullptr;
    line["rtt_ms"] = reply ? nlohmann::json(reply->roundTripMs) : nullptr;
    line["error"] = reply ? nullptr : nlohmann::json(row.error);
    // dump escapes line feeds within the texts, so a row stays on one line; it throws on text that
    // is not valid UTF-8.
    return line.dump() + '\n';
}

std::string ReadableLine(const WrittenRow& row) {
    std::string line = LogTimeText(row.time) + "  " + row.module + "  ";
    if (!row.reply)
        return line + "error: " + row.error + '\n';
    const ReadReply& reply = *row.reply;
    line += reply.temperature ? *reply.temperature + " \u00B0C" : reply.shown;
    return line + "  (" + reply.roundTrip + " ms)\n";
}

} // namespace quenlo::cli
