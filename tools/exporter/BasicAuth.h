#pragma once

#include <map>
#include <set>
#include <string>

namespace quenlo::exporter {

// Basic authentication against bcrypt hashes. bcrypt is slow on purpose (tens of milliseconds),
// so a pair that matched is remembered, by its SHA-256 only, and the next scrapes with it cost
// a hash instead; a bounded memory, emptied when full. An unknown user costs a bcrypt too, so
// that the time taken does not tell which users exist. HTTP thread only.
class BasicAuth {
public:
    explicit BasicAuth(std::map<std::string, std::string> users);

    bool Required() const { return !users_.empty(); }
    bool Allows(const std::string& user, const std::string& password);

    static constexpr std::size_t RememberedPairs = 64;

private:
    std::map<std::string, std::string> users_; // name -> bcrypt hash
    std::string unknownUserHash_;              // checked against for a name not in users_
    std::set<std::string> remembered_;         // digests of pairs that matched
};

} // namespace quenlo::exporter
