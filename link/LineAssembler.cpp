/*
 * Received bytes collect in one buffer that Append extends at the end and TakeLine cuts from the
 * front, while scanned_ remembers how far the search for an LF has got.
 */
#include "LineAssembler.h"

#include "TcpErrorTexts.h"
#include "TcpErrors.h"

namespace {
constexpr std::size_t RetainedCapacity = 4096;
}

LineAssembler::LineAssembler(std::size_t maxLength) : maxLength_(maxLength) {}

void LineAssembler::Append(const char* bytes, std::size_t size) {
    buffer_.append(bytes, size);
}

std::optional<std::string> LineAssembler::TakeLine() {
    const std::size_t found = buffer_.find('\n', scanned_);
    if (found == std::string::npos) {
        // The next call searches only what Append adds: after "abc" without an LF it resumes at
        // index 3.
        scanned_ = buffer_.size();
        if (buffer_.size() > maxLength_)
            throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
        return std::nullopt;
    }
    // The CR counts towards the limit too: with a limit of 4, "abcd\r\n" has its LF at index 5 and
    // throws.
    if (found > maxLength_)
        throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
    std::string line = buffer_.substr(0, found);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    buffer_.erase(0, found + 1);
    scanned_ = 0;
    // A long line's room is given back once it is taken, so that one burst does not stay.
    if (buffer_.empty() && buffer_.capacity() > RetainedCapacity)
        std::string().swap(buffer_);
    return line;
}

void LineAssembler::Clear() {
    std::string().swap(buffer_);
    scanned_ = 0;
}
