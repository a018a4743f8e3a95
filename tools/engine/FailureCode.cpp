/*
 * Sorts a link failure into one of a fixed set of codes and gives each code its name. A failure's
 * number is looked up first, taken from its value or else read from its message; only a failure
 * without a number is compared with the client's own texts. Whatever matches nothing becomes
 * Other, so a caller always gets a code. The tables are constant, and no call depends on an
 * earlier one.
 */
#include "FailureCode.h"

#include "SocketErrors.h"
#include "TcpErrorTexts.h"

#include <array>
#include <utility>

namespace quenlo::engine {

namespace {

// Rows follow the enum's numbers, the order FailureCodes hands out. A new code needs a row here
// and a larger size; a size beyond the rows would add entries of None with an empty name.
constexpr std::array<FailureCodeEntry, 20> codes{{
    {FailureCode::None, "none"},
    {FailureCode::Other, "other"},
    {FailureCode::ReadTimeout, "read_timeout"},
    {FailureCode::ConnectTimeout, "connect_timeout"},
    {FailureCode::ConnectionRefused, "connection_refused"},
    {FailureCode::Closed, "closed"},
    {FailureCode::Reset, "reset"},
    {FailureCode::LineTooLong, "line_too_long"},
    {FailureCode::UnaskedBytes, "unasked_bytes"},
    {FailureCode::NameNotFound, "name_not_found"},
    {FailureCode::NameServerTimeout, "name_server_timeout"},
    {FailureCode::NameServerFailure, "name_server_failure"},
    {FailureCode::NameWithoutAddress, "name_without_address"},
    {FailureCode::HostUnreachable, "host_unreachable"},
    {FailureCode::NetworkUnreachable, "network_unreachable"},
    {FailureCode::TimedOut, "timed_out"},
    {FailureCode::AccessDenied, "access_denied"},
    {FailureCode::AddressUnavailable, "address_unavailable"},
    {FailureCode::OutOfResources, "out_of_resources"},
    {FailureCode::NotConnected, "not_connected"},
}};

// The numbers a connection to a module can end with; the rest are Other.
constexpr std::array<std::pair<int, FailureCode>, 19> byNumber{{
    {WSAECONNREFUSED, FailureCode::ConnectionRefused},
    {WSAECONNRESET, FailureCode::Reset},
    {WSAENETRESET, FailureCode::Reset},
    {WSAECONNABORTED, FailureCode::Reset},
    {WSAESHUTDOWN, FailureCode::Closed},
    {WSAHOST_NOT_FOUND, FailureCode::NameNotFound},
    {WSATRY_AGAIN, FailureCode::NameServerTimeout},
    {WSANO_RECOVERY, FailureCode::NameServerFailure},
    {WSANO_DATA, FailureCode::NameWithoutAddress},
    {WSAEHOSTUNREACH, FailureCode::HostUnreachable},
    {WSAEHOSTDOWN, FailureCode::HostUnreachable},
    {WSAENETUNREACH, FailureCode::NetworkUnreachable},
    {WSAENETDOWN, FailureCode::NetworkUnreachable},
    {WSAETIMEDOUT, FailureCode::TimedOut},
    {WSAEACCES, FailureCode::AccessDenied},
    {WSAEADDRNOTAVAIL, FailureCode::AddressUnavailable},
    {WSAEMFILE, FailureCode::OutOfResources},
    {WSAENOBUFS, FailureCode::OutOfResources},
    {WSAENOTCONN, FailureCode::NotConnected},
}};

// The client's failures without a number, by their exact text.
const std::array<std::pair<std::string_view, FailureCode>, 7> byText{{
    {TcpErrorText::ReadTimeout, FailureCode::ReadTimeout},
    {TcpErrorText::ConnectTimeout, FailureCode::ConnectTimeout},
    {TcpErrorText::ClosedGracefully, FailureCode::Closed},
    {TcpErrorText::MaxLineLength, FailureCode::LineTooLong},
    {TcpErrorText::UnaskedBytes, FailureCode::UnaskedBytes},
    {TcpErrorText::NotConnected, FailureCode::NotConnected},
    {TcpErrorText::CannotAllocateSocket, FailureCode::OutOfResources},
}};

// The number of a socket error's message, "Erreur de socket # N" and its text, for a failure
// told by its message alone (the pool's idle failures).
int NumberInText(std::string_view text) {
    constexpr std::string_view prefix = "Erreur de socket # ";
    // 0 stands for no number, also when no digit follows the prefix.
    if (!text.starts_with(prefix))
        return 0;
    int number = 0;
    for (const char c : text.substr(prefix.size())) {
        // The prefix followed by "10061 refused" gives 10061, stopping at the space. The limit is
        // tested before each multiplication, so the number stays at or below 1000009 and cannot
        // overflow an int.
        if (c < '0' || c > '9' || number > 100000)
            break;
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

std::span<const FailureCodeEntry> FailureCodes() {
    // The span views a constant of static duration, so callers may keep it.
    return codes;
}

std::string_view FailureCodeName(FailureCode code) {
    for (const auto& entry : codes) {
        if (entry.code == code)
            return entry.name;
    }
    // Reached only by a value outside the table, such as a number cast to the enum.
    return "other";
}

FailureCode FailureCodeOf(const LinkFailure& failure) {
    // The number in the value wins; the message is parsed only when that is 0.
    const int errorNumber =
        failure.errorNumber != 0 ? failure.errorNumber : NumberInText(failure.text);
    if (errorNumber != 0) {
        for (const auto& [number, code] : byNumber) {
            if (number == errorNumber)
                return code;
        }
        // An unlisted number settles the matter: the texts are not tried after it.
        return FailureCode::Other;
    }
    for (const auto& [text, code] : byText) {
        // The whole text must be equal; a message with anything added ends as Other. None is in
        // neither table, so it is never returned for a failure.
        if (text == failure.text)
            return code;
    }
    return FailureCode::Other;
}

} // namespace quenlo::engine
