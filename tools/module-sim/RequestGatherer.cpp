/*
 * Joins received bytes into NUL-terminated requests, carrying an unfinished one in pending_ from
 * call to call.
 */
#include "RequestGatherer.h"

#include "Wire.h"

#include <utility>

namespace quenlo::sim {

std::optional<std::string> RequestGatherer::Take(std::string_view& bytes) {
    if (overflowed_) {
        bytes = {};
        return std::nullopt;
    }
    const std::size_t nul = bytes.find(Wire::RequestTerminator);
    const std::size_t length = nul == bytes.npos ? bytes.size() : nul;
    // The NUL is not counted, so a request of exactly 65536 bytes still passes and one of 65537
    // overflows.
    if (pending_.size() + length > MaxRequestBytes) {
        overflowed_ = true;
        pending_.clear();
        bytes = {};
        return std::nullopt;
    }
    pending_.append(bytes.substr(0, length));
    if (nul == bytes.npos) {
        bytes = {};
        return std::nullopt;
    }
    bytes.remove_prefix(nul + 1);
    return std::exchange(pending_, {});
}

} // namespace quenlo::sim
