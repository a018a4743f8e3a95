#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// One cell of the watch grid: one module at one tick.
struct WatchRow {
    std::chrono::system_clock::time_point time; // request sent, or the tick without an exchange
    std::string module;                         // host:port
    std::optional<std::string> reply;           // Windows-1252, as received
    std::optional<double> rttMs;
    std::optional<std::string> error; // Windows-1252, the module link's text or the watch's own
};

// The temperature of a reply: the reply, trimmed, is a decimal number with "." or ",", an
// optional sign, digits, and optionally a separator and more digits, and its value fits a double
// (a module may send "1" and 400 zeros). nullopt for anything else: a reply without a temperature.
std::optional<double> ParseTemperature(std::string_view reply);
// The same number as text, with "." as separator, for a log that keeps the module's digits.
std::optional<std::string> TemperatureText(std::string_view reply);
