/*
 * Checks a user and password against stored crypt hashes and keeps digests of the pairs that
 * matched. Check does the slow hashing and fills the set; Remembers looks a digest up in it. Both
 * hash before they take the mutex, so a slow check does not hold up a lookup.
 */
#include "BasicAuth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace quenlo::exporter {

namespace {

// The same time whatever the texts hold, for hashes of one length.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

bool Matches(const std::string& password, const std::string& hash) {
    crypt_data data{};
    // The stored hash serves as the setting, so the password is hashed with the same salt and
    // cost. A null result counts as no match.
    const char* result = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
    return result != nullptr && SameText(result, hash);
}

std::string Digest(const std::string& user, const std::string& password) {
    // The NUL keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share a digest.
    const std::string pair = user + '\0' + password;
    unsigned char digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, pair.data(), pair.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {
    if (users_.empty())
        return;
    crypt_data data{};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting) != nullptr) {
        if (const char* hash = crypt_rn("unknown user", setting, &data, sizeof data))
            unknownUserHash_ = hash;
    }
}

bool BasicAuth::Remembers(const std::string& user, const std::string& password) const {
    const std::string digest = Digest(user, password);
    std::lock_guard lock(mutex_);
    return remembered_.count(digest) != 0;
}

bool BasicAuth::Check(const std::string& user, const std::string& password) {
    const auto found = users_.find(user);
    if (found == users_.end()) {
        Matches(password, unknownUserHash_);
        return false;
    }
    if (!Matches(password, found->second))
        return false;
    const std::string digest = Digest(user, password);
    std::lock_guard lock(mutex_);
    // Emptied before the insert, so the set holds 64 digests at most; pairs dropped here go
    // through bcrypt once more.
    if (remembered_.size() >= RememberedPairs)
        remembered_.clear();
    remembered_.insert(digest);
    return true;
}

} // namespace quenlo::exporter
