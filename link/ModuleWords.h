#pragma once

#include <optional>
#include <string>
#include <string_view>

// The module's protocol: the texts of the requests the programs send it and the readings of its
// replies. The module understands these texts and no others of ours; each program that speaks to
// it takes them from here, so a new request is added here and where it is sent.
namespace ModuleWords {

inline constexpr char TemperatureQuery[] = "Temp=?";
inline constexpr char Out4On[] = "OUT4=1";
inline constexpr char Out4Off[] = "OUT4=0";
inline constexpr char Out4Query[] = "OUT4=?";

// The temperature of a reply to TemperatureQuery: the reply, trimmed, is a decimal number with
// "." or ",", an optional sign, digits, and optionally a separator and more digits, and its value
// fits a double (a module may send "1" and 400 zeros). nullopt for anything else: a reply without
// a temperature.
std::optional<double> ParseTemperature(std::string_view reply);
// The same number as text, with "." as separator, for a log that keeps the module's digits.
std::optional<std::string> TemperatureText(std::string_view reply);

// Both at once, for a program that writes the text and uses the value.
struct Temperature {
    std::string text; // as TemperatureText gives it
    double celsius;   // as ParseTemperature gives it
};
std::optional<Temperature> ReadTemperature(std::string_view reply);

// The state of OUT4 in a reply to Out4Query, Out4On or Out4Off: the module answers each with the
// request that sets the state it is in, so exactly Out4On is on and Out4Off off. Anything else
// says no state, and no state is to be shown for it.
std::optional<bool> Out4State(std::string_view reply);

} // namespace ModuleWords
