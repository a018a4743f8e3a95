#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenlo::exporter {

// The user and password of an Authorization header of the Basic scheme (RFC 7617): the scheme's
// name in any case, then base64 of "user:password". A pair that holds a NUL is no pair (a C
// string would have read "right\0junk" as "right"), nor is one without its colon.
struct BasicCredentials {
    std::string user;
    std::string password;
};

// Nothing when the header is not of the Basic scheme or does not decode to a pair.
std::optional<BasicCredentials> ReadBasicCredentials(std::string_view header);

} // namespace quenlo::exporter
