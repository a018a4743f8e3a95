#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the stream targets read their input as the segments a peer sends, so that seeds can be
// written by hand and long lines cost a few input bytes:
//   a length byte L > 0, then L bytes: one segment of those bytes;
//   a length byte 0, then a byte B and a 16-bit little-endian count N: one segment of N times B.
// A truncated last segment keeps what is there; segments stop once maxTotal bytes are reached.
inline std::vector<std::string> DecodeSegments(const std::uint8_t* data, std::size_t size,
                                               std::size_t maxTotal) {
    std::vector<std::string> segments;
    std::size_t total = 0;
    std::size_t i = 0;
    while (i < size && total < maxTotal) {
        const std::size_t length = data[i++];
        std::string segment;
        if (length > 0) {
            const std::size_t taken = std::min(length, size - i);
            segment.assign(reinterpret_cast<const char*>(data + i), taken);
            i += taken;
        } else {
            if (size - i < 3)
                break;
            const std::size_t count = data[i + 1] | static_cast<std::size_t>(data[i + 2]) << 8;
            segment.assign(count, static_cast<char>(data[i]));
            i += 3;
        }
        segment.resize(std::min(segment.size(), maxTotal - total));
        total += segment.size();
        if (!segment.empty())
            segments.push_back(std::move(segment));
    }
    return segments;
}
