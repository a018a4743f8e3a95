#include "RowFormats.h"

#include "TextEncoding.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string Milliseconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A row stays on one line: a socket error's CR LF becomes a space.
std::string ErrorText(const WatchRow& row) {
    return FailureMessageToUtf8(*row.error, " ");
}

// The reply, trimmed, if it has the shape of a decimal number, with "." as separator.
std::optional<std::string> DecimalText(std::string_view reply) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = reply.size();
    while (begin < end && isSpace(reply[begin]))
        ++begin;
    while (end > begin && isSpace(reply[end - 1]))
        --end;
    std::string number(reply.substr(begin, end - begin));
    std::size_t at = number.starts_with('-') || number.starts_with('+') ? 1 : 0;
    const auto digits = [&] {
        const std::size_t first = at;
        while (at < number.size() && std::isdigit(static_cast<unsigned char>(number[at])))
            ++at;
        return at > first;
    };
    if (!digits())
        return std::nullopt;
    if (at < number.size() && (number[at] == '.' || number[at] == ',')) {
        number[at++] = '.';
        if (!digits())
            return std::nullopt;
    }
    if (at != number.size())
        return std::nullopt;
    return number;
}

// The value of a DecimalText, when a double holds it: too large or too small a number (the
// conversion reports it out of range) is no temperature.
std::optional<double> DecimalValue(const std::string& number) {
    const char* const first = number.data() + (number.starts_with('+') ? 1 : 0);
    const char* const last = number.data() + number.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> TemperatureText(std::string_view reply) {
    auto number = DecimalText(reply);
    if (!number || !DecimalValue(*number))
        return std::nullopt;
    return number;
}

std::optional<double> ParseTemperature(std::string_view reply) {
    const auto number = DecimalText(reply);
    return number ? DecimalValue(*number) : std::nullopt;
}

std::string IsoUtcMillis(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis % 1000));
    return text;
}

std::string CsvHeader() {
    return "time,module,reply,temperature_c,rtt_ms,error";
}

std::string CsvLine(const WatchRow& row) {
    const auto temperature = row.reply ? TemperatureText(*row.reply) : std::nullopt;
    return IsoUtcMillis(row.time) + ',' + CsvField(row.module) + ',' +
           CsvField(row.reply ? Windows1252ToShownUtf8(*row.reply) : "") + ',' +
           temperature.value_or("") + ',' + (row.rttMs ? Milliseconds(*row.rttMs) : "") + ',' +
           CsvField(row.error ? ErrorText(row) : "") + "\r\n";
}

std::string JsonLine(const WatchRow& row) {
    const auto temperature = row.reply ? ParseTemperature(*row.reply) : std::nullopt;
    nlohmann::ordered_json line;
    line["time"] = IsoUtcMillis(row.time);
    line["module"] = row.module;
    line["reply"] = row.reply ? nlohmann::json(Windows1252ToShownUtf8(*row.reply)) : nullptr;
    line["temperature_c"] = temperature ? nlohmann::json(*temperature) : nullptr;
    line["rtt_ms"] = row.rttMs ? nlohmann::json(std::stod(Milliseconds(*row.rttMs))) : nullptr;
    line["error"] = row.error ? nlohmann::json(ErrorText(row)) : nullptr;
    return line.dump() + '\n';
}

std::string ReadableLine(const WatchRow& row) {
    std::string line = IsoUtcMillis(row.time) + "  " + row.module + "  ";
    if (row.error)
        return line + "error: " + ErrorText(row) + '\n';
    const auto temperature = TemperatureText(*row.reply);
    line += temperature ? *temperature + " \u00B0C" : Windows1252ToShownUtf8(*row.reply);
    return line + "  (" + Milliseconds(*row.rttMs) + " ms)\n";
}
