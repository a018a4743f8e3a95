#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Rebuilds requests from the received bytes: a request is everything up to its NUL, however the
// bytes were split into segments.
class RequestGatherer {
public:
    static constexpr std::size_t MaxRequestBytes = 64 * 1024;

    // The requests that these bytes complete, in order, without their NUL. Once a request has
    // grown past MaxRequestBytes the gatherer is overflowed and returns nothing more.
    std::vector<std::string> Feed(std::string_view bytes);

    bool Overflowed() const { return overflowed_; }
    // Bytes of the request still waiting for its NUL.
    std::size_t PendingSize() const { return pending_.size(); }

private:
    std::string pending_;
    bool overflowed_ = false;
};
