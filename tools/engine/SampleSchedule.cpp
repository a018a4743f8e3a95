// The sampler's schedule arithmetic, apart from its loop so that the programs' options can use it
// on every platform: the default spread, the backoff, and each module's place in the window.
#include "Sampler.h"

#include <algorithm>

namespace quenlo::engine {

namespace {

constexpr auto LongestSpread = std::chrono::seconds(30);

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

Clock::duration Sampler::DefaultSpread(Clock::duration interval) {
    return std::min<Clock::duration>(interval / 2, LongestSpread);
}

BackoffPolicy Sampler::Backoff(Clock::duration interval) {
    return {interval, BackoffPolicy{}.longest};
}

Clock::duration Sampler::OffsetOf(const std::string& label, Clock::duration spread) {
    if (spread <= Clock::duration{})
        return {};
    // The top 53 bits as a fraction of the window: exact in a double, and below 1.
    const double fraction =
        static_cast<double>(Fnv1a(label) >> 11) / static_cast<double>(std::uint64_t{1} << 53);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, Clock::period>(
        fraction * static_cast<double>(spread.count())));
}

} // namespace quenlo::engine
