#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quenlo::exporter {

// Basic authentication against bcrypt hashes. bcrypt is slow on purpose (tens of milliseconds),
// so its check is a call of its own, for a thread other than the HTTP one; a pair that matched is
// remembered, by its SHA-256 only, so that the next scrapes with it cost a hash instead (a
// bounded memory, emptied when full). An unknown user is checked against a hash of its own, so
// that the time taken does not tell which users exist. Thread-safe.
class BasicAuth {
public:
    explicit BasicAuth(std::map<std::string, std::string> users);

    bool Required() const { return !users_.empty(); }
    // Whether this pair matched before: no bcrypt.
    bool Remembers(const std::string& user, const std::string& password) const;
    // The bcrypt check, remembering a pair that matches.
    bool Check(const std::string& user, const std::string& password);

    static constexpr std::size_t RememberedPairs = 64;

private:
    const std::map<std::string, std::string> users_; // name -> bcrypt hash
    std::string unknownUserHash_;                    // checked against for a name not in users_
    mutable std::mutex mutex_;
    std::set<std::string> remembered_; // digests of pairs that matched; guarded by mutex_
};

} // namespace quenlo::exporter
