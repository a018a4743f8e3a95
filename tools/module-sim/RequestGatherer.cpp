#include "RequestGatherer.h"

std::vector<std::string> RequestGatherer::Feed(std::string_view bytes) {
    std::vector<std::string> requests;
    if (overflowed_) {
        return requests;
    }
    for (const char byte : bytes) {
        if (byte == '\0') {
            requests.push_back(std::move(pending_));
            pending_.clear();
        } else if (pending_.size() == MaxRequestBytes) {
            overflowed_ = true;
            pending_.clear();
            return requests;
        } else {
            pending_.push_back(byte);
        }
    }
    return requests;
}
