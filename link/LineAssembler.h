#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Cuts received bytes into lines as TIdTCPClient::ReadLn does, without ever waiting: the bytes up
// to an LF, without it and without one CR before it, at most maxLength bytes before the LF.
// Bytes after a line stay for the next one.
class LineAssembler {
public:
    explicit LineAssembler(std::size_t maxLength);

    void Append(const char* bytes, std::size_t size);
    // The next complete line, or nullopt while it is still incomplete. Throws
    // ETcpMaxLineLengthExceeded when more than maxLength bytes precede the LF, or are buffered
    // without one; the bytes stay, so the line keeps failing the same way.
    std::optional<std::string> TakeLine();
    std::size_t Buffered() const { return buffer_.size(); }
    // Drops what is buffered and gives its memory back.
    void Clear();

private:
    std::size_t maxLength_;
    std::string buffer_;
    std::size_t scanned_ = 0; // bytes before this index hold no LF
};
