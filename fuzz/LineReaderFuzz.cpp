// The reply line cutter fed the input's segments one by one, as the client and the session feed
// it what each receive brings. Every line must be the next piece of the stream, hold no LF and be
// at most 16384 bytes; the lines, their terminators, the CRs dropped before them and what stays
// buffered add up to the bytes appended; an overlong line fails only with more than 16384 bytes
// waiting and no LF among them, and keeps failing with its bytes kept.
#include "FuzzCheck.h"
#include "LineAssembler.h"
#include "Segments.h"
#include "Wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MaxLine = Wire::MaxLineLength;
constexpr std::size_t MaxStreamBytes = 256 * 1024;

// Checks a returned line against the stream at `position` and moves past it and its ending.
void Take(const std::string& line, const std::string& stream, std::size_t& position) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.size() <= MaxLine);
    FUZZ_CHECK(stream.compare(position, line.size(), line) == 0);
    position += line.size();
    if (stream[position] == '\r')
        ++position; // the CR dropped before the LF
    else
        FUZZ_CHECK(line.empty() || line.back() != '\r'); // one CR before the LF always goes
    FUZZ_CHECK(stream[position] == '\n');
    ++position;
}

} // namespace

// Input: a first byte that the socket target reads as the peer's ending and this one skips, so
// that the two share their seeds, then the segments as Segments.h reads them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::vector<std::string> segments = DecodeSegments(data + 1, size - 1, MaxStreamBytes);
    LineAssembler lines(MaxLine);
    std::string stream;
    std::size_t position = 0; // how far the lines and their endings account for the stream
    for (const std::string& segment : segments) {
        lines.Append(segment.data(), segment.size());
        stream += segment;
        while (const auto line = lines.TakeLine())
            Take(*line, stream, position);
        if (lines.PastLimit()) {
            const std::size_t buffered = lines.Buffered();
            FUZZ_CHECK(buffered > MaxLine);
            FUZZ_CHECK(stream.find('\n', position) > position + MaxLine);
            FUZZ_CHECK(!lines.TakeLine() && lines.PastLimit() && lines.Buffered() == buffered);
            FUZZ_CHECK(position + buffered == stream.size());
            return 0;
        }
    }
    FUZZ_CHECK(position + lines.Buffered() == stream.size());
    FUZZ_CHECK(stream.find('\n', position) == std::string::npos);
    return 0;
}
