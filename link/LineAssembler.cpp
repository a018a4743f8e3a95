#include "LineAssembler.h"

namespace {
constexpr std::size_t RetainedCapacity = 4096;
}

LineAssembler::LineAssembler(std::size_t maxLength) : maxLength_(maxLength) {}

void LineAssembler::Append(const char* bytes, std::size_t size) {
    // The lines taken leave the front here, once per receive rather than once per line, so that
    // a receive full of short lines costs its size, not its size times its line count.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    buffer_.append(bytes, size);
}

std::optional<std::string> LineAssembler::TakeLine() {
    const std::size_t found = buffer_.find('\n', scanned_);
    if (found == std::string::npos) {
        scanned_ = buffer_.size();
        pastLimit_ = Buffered() > maxLength_;
        return std::nullopt;
    }
    pastLimit_ = found - start_ > maxLength_;
    if (pastLimit_)
        return std::nullopt;
    std::size_t end = found;
    if (end > start_ && buffer_[end - 1] == '\r')
        --end;
    std::string line = buffer_.substr(start_, end - start_);
    start_ = found + 1;
    scanned_ = start_;
    if (start_ == buffer_.size()) {
        // All taken: a long line's room is given back, so that one burst does not stay.
        if (buffer_.capacity() > RetainedCapacity)
            Clear();
        else
            buffer_.clear(), start_ = 0, scanned_ = 0;
    }
    return line;
}

void LineAssembler::Clear() {
    std::string().swap(buffer_);
    start_ = 0;
    scanned_ = 0;
    pastLimit_ = false;
}
