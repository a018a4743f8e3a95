#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace quenlo::sim {

// The bytes owed to one client, in the pieces they leave in, with their total so that the server
// can bound what a client that does not read may cost.
class Outbox {
public:
    // A piece that leaves on its own (a segment of a cut line).
    void AddPiece(std::string piece);
    // Bytes that may leave together with whatever is already waiting.
    void Append(std::string_view bytes);

    bool Empty() const { return pieces_.empty(); }
    std::size_t Bytes() const { return bytes_; }
    // What is left of the first piece.
    std::string_view Front() const;
    // Marks that many bytes of the first piece as sent; true when that finished the piece.
    bool Sent(std::size_t count);

private:
    std::deque<std::string> pieces_;
    std::size_t frontSent_ = 0;
    std::size_t bytes_ = 0;
};

} // namespace quenlo::sim
