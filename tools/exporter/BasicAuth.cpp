/*
 * Judges user and password pairs in two steps: Recall answers from memory, and Check, meant for a
 * pair Recall does not know, runs bcrypt and records the verdict. Both find a pair by the same
 * digest. Check does its hashing before it takes the mutex, so a slow check does not hold up a
 * Recall on another thread.
 */
#include "BasicAuth.h"

#include <algorithm>
#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quenlo::exporter {

namespace {

// The same time whatever the texts hold, for hashes of one length.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of all bytes instead of stopping at the first difference.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

bool Matches(const std::string& password, const std::string& hash) {
    crypt_data data{};
    // The stored hash is also the setting: crypt reads the method, cost and salt from its start,
    // so the right password gives back the same string.
    const char* result = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    return result != nullptr && SameText(result, hash);
}

std::string Digest(const std::string& user, const std::string& password) {
    // The NUL keeps pairs apart: without it "ab" with "c" and "a" with "bc" would share a digest.
    const std::string pair = user + '\0' + password;
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, pair.data(), pair.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The cost of a bcrypt hash, "$2b$NN$...": the costliest of the site's hashes sets the unknown
// user's.
unsigned long CostOf(const std::string& hash) {
    // "$2b$12$..." gives 12, from positions 4 and 5. A hash of another shape gives 0 and so never
    // raises the maximum.
    if (hash.size() < 7 || hash[6] != '$')
        return 0;
    return std::stoul(hash.substr(4, 2));
}

} // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {
    if (users_.empty())
        return;
    unsigned long cost = 4; // bcrypt's lowest
    for (const auto& [user, hash] : users_)
        cost = std::max(cost, CostOf(hash));
    crypt_data data{};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) != nullptr) {
        if (const char* hash = crypt_rn("unknown user", setting, &data, sizeof data))
            unknownUserHash_ = hash;
    }
}

BasicAuth::Recalled BasicAuth::Recall(const std::string& user, const std::string& password,
                                      Clock::time_point now) {
    const std::string digest = Digest(user, password);
    std::lock_guard lock(mutex_);
    // Refusals stand in order of arrival, so the purge can stop at the first one still young
    // enough. A digest leaves both containers together.
    while (!refusedInOrder_.empty() && now - refusedInOrder_.front().at >= RefusedFor) {
        refused_.erase(refusedInOrder_.front().digest);
        refusedInOrder_.pop_front();
    }
    if (remembered_.count(digest) != 0)
        return Recalled::Allowed;
    return refused_.count(digest) != 0 ? Recalled::Refused : Recalled::Unknown;
}

bool BasicAuth::Check(const std::string& user, const std::string& password, Clock::time_point now) {
    const auto found = users_.find(user);
    // For an unknown user the comma operator runs bcrypt for its time alone and discards the
    // result.
    const bool allowed = found == users_.end() ? (Matches(password, unknownUserHash_), false)
                                               : Matches(password, found->second);
    const std::string digest = Digest(user, password);
    std::lock_guard lock(mutex_);
    if (allowed) {
        // Emptying the memory loses no access: a forgotten pair costs one more bcrypt check.
        if (remembered_.size() >= RememberedPairs)
            remembered_.clear();
        remembered_.insert(digest);
    } else if (refused_.insert(digest).second) {
        // Reached only for a digest not yet held, so a repeated refusal neither enters the deque
        // twice nor renews its time.
        refusedInOrder_.push_back({digest, now});
        if (refusedInOrder_.size() > RefusedPairs) {
            refused_.erase(refusedInOrder_.front().digest);
            refusedInOrder_.pop_front();
        }
    }
    return allowed;
}

} // namespace quenlo::exporter
