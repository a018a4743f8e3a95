/*
 * Holds pending output as a queue of non-empty strings plus an offset into the first, so a partial
 * send only moves the offset.
 */
#include "Outbox.h"

namespace quenlo::sim {

void Outbox::AddPiece(std::string piece) {
    if (piece.empty()) {
        return;
    }
    bytes_ += piece.size();
    pieces_.push_back(std::move(piece));
}

void Outbox::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (pieces_.empty()) {
        pieces_.emplace_back();
    }
    pieces_.back() += bytes;
    bytes_ += bytes.size();
}

std::string_view Outbox::Front() const {
    return std::string_view(pieces_.front()).substr(frontSent_);
}

// With 10 bytes in front, Sent(4) returns false and Sent(6) then drops the piece; count must not
// exceed Front's size.
bool Outbox::Sent(std::size_t count) {
    bytes_ -= count;
    frontSent_ += count;
    if (frontSent_ < pieces_.front().size()) {
        return false;
    }
    pieces_.pop_front();
    frontSent_ = 0;
    return true;
}

} // namespace quenlo::sim
