#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace quenlo::cli {

// The --verbose trace of one module's dialogue: "HOST:PORT < line" for what the module says
// (the greeting included), "HOST:PORT > request" for what is sent. Silent when not enabled.
class Transcript {
public:
    Transcript(std::ostream* destination, std::string label)
        : destination_(destination), label_(std::move(label)) {}

    void Sent(std::string_view request) const { Write(" > ", request); }
    void Received(std::string_view line) const { Write(" < ", line); }

private:
    void Write(const char* direction, std::string_view bytes) const;

    std::ostream* destination_; // nullptr: not enabled
    std::string label_;
};

} // namespace quenlo::cli
