#pragma once

#include <chrono>
#include <string>

namespace quenlo::command_line {

// The unit of a bare number given to a time option: each option keeps the one it had before
// units were accepted, so that no script breaks.
enum class BareUnit { Seconds, Milliseconds };

// A time option's value: a duration in the Prometheus form, whole numbers each followed by its
// unit from the largest down, each unit once (y = 365d, w, d, h, m, s, ms: "1m30s", "300ms"; "0"
// alone), or a bare number in the option's own unit, read strictly as WholeNumber reads it:
// seconds may be decimal (finite: "inf" and "nan" are not numbers), milliseconds are whole.
// Anything else, or a duration outside [lowest, highest], throws std::invalid_argument naming
// the option, its range in the bare unit and the forms it takes.
std::chrono::nanoseconds DurationOption(const std::string& option, const std::string& text,
                                        BareUnit bare, std::chrono::nanoseconds lowest,
                                        std::chrono::nanoseconds highest);

// DurationOption for the options that took seconds, decimals included (--every 0.5), and gives
// them as seconds.
double SecondsOption(const std::string& option, const std::string& text, double lowest,
                     double highest);
// DurationOption for the options that took whole milliseconds; the duration form's smallest unit
// is the millisecond too.
std::chrono::milliseconds MillisecondsOption(const std::string& option, const std::string& text,
                                             std::chrono::milliseconds lowest,
                                             std::chrono::milliseconds highest);

// How the help names the forms: "10s, 1m, 500ms; a bare number is seconds".
std::string DurationForms(BareUnit bare);

// A duration as the help and the messages show a range's end or a default, in the bare unit:
// "0.05" for 50 ms in seconds, "5000" for 5 s in milliseconds.
std::string BareDurationText(std::chrono::nanoseconds duration, BareUnit bare);

} // namespace quenlo::command_line
