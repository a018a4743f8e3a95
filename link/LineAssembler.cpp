#include "LineAssembler.h"

#include "TcpErrorTexts.h"
#include "TcpErrors.h"

LineAssembler::LineAssembler(std::size_t maxLength) : maxLength_(maxLength) {}

void LineAssembler::Append(const char* bytes, std::size_t size) {
    buffer_.append(bytes, size);
}

std::optional<std::string> LineAssembler::TakeLine() {
    const std::size_t found = buffer_.find('\n', scanned_);
    if (found == std::string::npos) {
        scanned_ = buffer_.size();
        if (buffer_.size() > maxLength_)
            throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
        return std::nullopt;
    }
    if (found > maxLength_)
        throw ETcpMaxLineLengthExceeded(TcpErrorText::MaxLineLength);
    std::string line = buffer_.substr(0, found);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    buffer_.erase(0, found + 1);
    scanned_ = 0;
    return line;
}

void LineAssembler::Clear() {
    buffer_.clear();
    scanned_ = 0;
}
