#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Cuts the module's bytes into reply lines, for the blocking client and the event-loop session
// alike, without ever waiting: the bytes up to an LF, without it and without one CR before it, at
// most maxLength bytes before the LF. Bytes after a line stay for the next one.
class LineAssembler {
public:
    explicit LineAssembler(std::size_t maxLength);

    void Append(const char* bytes, std::size_t size);
    // The next complete line, or nullopt while it is still incomplete or past the limit.
    std::optional<std::string> TakeLine();
    // Why the last TakeLine returned nullopt, if not for want of bytes: more than maxLength bytes
    // precede the LF, or are buffered without one. The bytes stay, so the line keeps failing the
    // same way; the caller raises or returns the failure.
    bool PastLimit() const { return pastLimit_; }
    std::size_t Buffered() const { return buffer_.size() - start_; }
    // Drops what is buffered and gives its memory back.
    void Clear();

private:
    std::size_t maxLength_;
    std::string buffer_;
    std::size_t start_ = 0;   // where the next line starts; bytes before it are taken
    std::size_t scanned_ = 0; // bytes before this index hold no LF
    bool pastLimit_ = false;
};
