#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::sim {

// Rebuilds requests from the received bytes: a request is everything up to its NUL, however the
// bytes were split into segments. Requests are taken one at a time, so that the server can stop
// between two of them while the client's replies wait to leave.
class RequestGatherer {
public:
    static constexpr std::size_t MaxRequestBytes = 64 * 1024;

    // The next request these bytes complete, without its NUL; the bytes up to that NUL are
    // removed from the front of `bytes`. nullopt when no request is complete: every byte is then
    // consumed and kept for the next call. Once a request has grown past MaxRequestBytes the
    // gatherer is overflowed and completes nothing more.
    std::optional<std::string> Take(std::string_view& bytes);

    bool Overflowed() const { return overflowed_; }
    // Bytes of the request still waiting for its NUL.
    std::size_t PendingSize() const { return pending_.size(); }

private:
    std::string pending_;
    bool overflowed_ = false;
};

} // namespace quenlo::sim
