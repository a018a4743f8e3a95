/*
 * Keeps look-up results in two maps under one lock: cache_ by name, byExpiry_ by time of ending.
 * Each entry holds its key in the other map, so both must change together. Expired entries go when
 * Find meets them or Store makes room.
 */
#include "LookupCache.h"

namespace quenlo::engine {

std::optional<LookupResult> LookupCache::Find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = cache_.find(key);
    if (found == cache_.end())
        return std::nullopt;
    if (found->second.expiry.first > Clock::now())
        return found->second.result;
    byExpiry_.erase(found->second.expiry);
    cache_.erase(found);
    return std::nullopt;
}

void LookupCache::Store(const std::string& key, const LookupResult& result,
                        Clock::duration keepFor) {
    const auto now = Clock::now();
    // Nothing is stored, and an older entry for the name stays.
    if (keepFor <= Clock::duration{} || mostNames_ == 0)
        return;
    const std::lock_guard lock(mutex_);
    if (const auto old = cache_.find(key); old != cache_.end()) {
        byExpiry_.erase(old->second.expiry);
        cache_.erase(old);
    }
    // The expired first, then those nearest their end.
    while (!byExpiry_.empty() &&
           (byExpiry_.begin()->first.first <= now || cache_.size() >= mostNames_)) {
        cache_.erase(byExpiry_.begin()->second);
        byExpiry_.erase(byExpiry_.begin());
    }
    // The counter keeps keys distinct when two entries end at the same instant.
    const auto expiry = std::make_pair(now + keepFor, ++lastCached_);
    byExpiry_.emplace(expiry, key);
    cache_.emplace(key, Cached{result, expiry});
}

std::size_t LookupCache::Size() const {
    const std::lock_guard lock(mutex_);
    return cache_.size();
}

} // namespace quenlo::engine
