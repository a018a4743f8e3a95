// The simulator's request gatherer: however the bytes are split into segments, the requests it
// returns are exactly the NUL-ended pieces of the stream, none longer than MaxRequestBytes, and
// what is pending is the stream's unfinished tail; once a request outgrows the limit it returns
// nothing more.
#include "FuzzCheck.h"
#include "RequestGatherer.h"
#include "Segments.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace quenlo::sim;

namespace {

// Room for a few requests and one that outgrows the limit.
constexpr std::size_t MaxStreamBytes = RequestGatherer::MaxRequestBytes + 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RequestGatherer gatherer;
    std::string stream;   // every byte fed so far
    std::size_t used = 0; // bytes of the stream the returned requests and their NULs account for
    for (const std::string& segment : DecodeSegments(data, size, MaxStreamBytes)) {
        const bool overflowedBefore = gatherer.Overflowed();
        if (overflowedBefore)
            FUZZ_CHECK(gatherer.PendingSize() == 0);
        stream += segment;
        std::string_view rest = segment;
        while (const auto request = gatherer.Take(rest)) {
            FUZZ_CHECK(!overflowedBefore);
            FUZZ_CHECK(request->size() <= RequestGatherer::MaxRequestBytes);
            FUZZ_CHECK(stream.compare(used, request->size(), *request) == 0);
            FUZZ_CHECK(stream[used + request->size()] == '\0');
            used += request->size() + 1;
        }
        FUZZ_CHECK(rest.empty()); // no request left: every byte is taken or kept pending
        if (gatherer.Overflowed() && !overflowedBefore) {
            // Refused only once a request has really grown past the limit.
            const std::size_t nul = stream.find('\0', used);
            FUZZ_CHECK(nul == std::string::npos || nul - used > RequestGatherer::MaxRequestBytes);
            FUZZ_CHECK(stream.size() - used > RequestGatherer::MaxRequestBytes);
            used = stream.size(); // the rest is dropped along with the connection
        } else if (!gatherer.Overflowed()) {
            FUZZ_CHECK(gatherer.PendingSize() == stream.size() - used);
            // Earlier segments were checked already: only this one's pending tail is new.
            const std::size_t pendingHere = std::min(segment.size(), stream.size() - used);
            FUZZ_CHECK(segment.find('\0', segment.size() - pendingHere) == std::string::npos);
        }
    }
    return 0;
}
