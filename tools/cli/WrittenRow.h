#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::cli {

// A reply as every format of the log writes it, read once.
struct ReadReply {
    std::string shown;                      // UTF-8, control bytes as \xNN
    std::optional<std::string> temperature; // the module's digits with "." as the separator
    std::optional<double> celsius;          // its value
    std::string roundTrip;                  // milliseconds, three decimals
    double roundTripMs = 0;                 // the value of that text
};

// One cell of the watch grid as watch writes it to its log: one module at one tick, read once,
// so that each format (CSV, JSON Lines, readable lines) only lays it out. The plot reads such
// rows back as its own ParsedRow.
struct WrittenRow {
    std::chrono::system_clock::time_point time; // request sent, or the tick without an exchange
    std::string module;                         // host:port
    std::optional<ReadReply> reply;             // or else the error
    std::string error;                          // UTF-8, on one line
};

// A reply (Windows-1252, as received) and its round trip.
WrittenRow ReplyRow(std::chrono::system_clock::time_point time, std::string module,
                    std::string_view reply, std::chrono::nanoseconds roundTrip);
// A failure: the module link's text (Windows-1252) or the watch's own; its CR LF become spaces.
WrittenRow ErrorRow(std::chrono::system_clock::time_point time, std::string module,
                    std::string_view error);

} // namespace quenlo::cli
