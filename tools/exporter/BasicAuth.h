#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quenlo::exporter {

// Basic authentication against bcrypt hashes. bcrypt is slow on purpose (tens of milliseconds),
// so its check is a call of its own, for a thread other than the HTTP one; a pair that matched is
// remembered, by its SHA-256 only, so that the next scrapes with it cost a hash instead (a
// bounded memory, emptied when full). A pair refused is refused again without bcrypt for a minute
// (a bounded memory too, the oldest forgotten first), so that a client repeating a wrong password
// costs one check. An unknown user is checked against a hash of its own, at the cost of the
// site's own hashes, so that the time taken does not tell which users exist. Thread-safe.
class BasicAuth {
public:
    explicit BasicAuth(std::map<std::string, std::string> users);

    using Clock = std::chrono::steady_clock;
    bool Required() const { return !users_.empty(); }
    // What became of this pair lately, with no bcrypt: nothing when it must be checked.
    enum class Recalled { Unknown, Allowed, Refused };
    Recalled Recall(const std::string& user, const std::string& password, Clock::time_point now);
    // The bcrypt check, remembering the pair's verdict.
    bool Check(const std::string& user, const std::string& password, Clock::time_point now);

    static constexpr std::size_t RememberedPairs = 64;
    static constexpr std::size_t RefusedPairs = 1024;
    static constexpr std::chrono::seconds RefusedFor{60};

private:
    const std::map<std::string, std::string> users_; // name -> bcrypt hash
    std::string unknownUserHash_;                    // checked against for a name not in users_
    mutable std::mutex mutex_;
    std::set<std::string> remembered_; // digests of pairs that matched; guarded by mutex_
    struct Refusal {
        std::string digest;
        Clock::time_point at;
    };
    std::deque<Refusal> refusedInOrder_; // oldest first; guarded by mutex_
    std::set<std::string> refused_;      // the same digests; guarded by mutex_
};

} // namespace quenlo::exporter
