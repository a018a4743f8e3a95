/*
 * Composes log lines and writes them to a stream that is borrowed and not closed here. The methods
 * about single clients return before composing anything when the log is quiet; Notice and Plain
 * skip that test, and all of them end in Line.
 */
#include "ExchangeLog.h"

#include "ByteEscaping.h"

#include <chrono>
#include <ctime>

namespace quenlo::sim {

namespace {

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Both parts come from one clock reading, so the fraction belongs to its second: 12345 ms
    // after the epoch gives 345.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

// Inner quotes come out escaped, so the outer pair marks where the bytes begin and end.
std::string Quoted(std::string_view bytes) {
    return "\"" + EscapeForLog(bytes) + "\"";
}

} // namespace

void ExchangeLog::Exchange(const std::string& client, std::string_view request,
                           const Transmission& reply) {
    if (quiet_) {
        return;
    }
    Line(Now() + " " + client + " " + Quoted(request) + " -> " + Quoted(reply.Bytes()));
}

void ExchangeLog::Unanswered(const std::string& client, std::string_view request,
                             const std::string& outcome) {
    if (quiet_) {
        return;
    }
    Line(Now() + " " + client + " " + Quoted(request) + " -> " + outcome);
}

void ExchangeLog::Event(const std::string& client, const std::string& text) {
    if (quiet_) {
        return;
    }
    Line(Now() + " " + client + " " + text);
}

void ExchangeLog::Notice(const std::string& text) {
    Line(Now() + " " + text);
}

void ExchangeLog::Plain(const std::string& text) {
    Line(text);
}

void ExchangeLog::Line(const std::string& text) {
    // Joined first so that the line and its end go out in one call, which another thread's output
    // on the stream cannot split.
    std::fputs((text + "\n").c_str(), stream_);
    std::fflush(stream_);
}

} // namespace quenlo::sim
