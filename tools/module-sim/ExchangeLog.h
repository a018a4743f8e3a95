#pragma once

#include "Transmission.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace quenlo::sim {

// One line per event on the given stream, each flushed at once so that a reader sees it live:
// local time, client address:port, what happened. Wire bytes appear escaped. A quiet log drops
// the lines about single clients and keeps the rest.
class ExchangeLog {
public:
    explicit ExchangeLog(std::FILE* stream, bool quiet = false) : stream_(stream), quiet_(quiet) {}

    // The reply is joined only when the line is written: a quiet log costs an exchange nothing.
    void Exchange(const std::string& client, std::string_view request, const Transmission& reply);
    // A request that got no reply line; outcome says what happened instead.
    void Unanswered(const std::string& client, std::string_view request,
                    const std::string& outcome);
    void Event(const std::string& client, const std::string& text);
    // A condition of the whole module, with its time; shown even when quiet.
    void Notice(const std::string& text);
    // A line without time or client, such as the listening address.
    void Plain(const std::string& text);

private:
    void Line(const std::string& text);

    std::FILE* stream_;
    bool quiet_;
};

} // namespace quenlo::sim
