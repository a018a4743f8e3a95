#pragma once

#include "LinkFailure.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace quenlo::engine {

// Why a module could not be reached, as a finite set that sites route on: the exporter's `code`
// label and the Modbus gateway's reason register. The value is the register's number; names and
// numbers are a contract like the socket error numbers: add to the end, never renumber.
enum class FailureCode : std::uint16_t {
    None = 0, // no failure
    Other = 1,
    ReadTimeout = 2,
    ConnectTimeout = 3,
    ConnectionRefused = 4,
    Closed = 5,
    Reset = 6,
    LineTooLong = 7,
    UnaskedBytes = 8,
    NameNotFound = 9,
    NameServerTimeout = 10,
    NameServerFailure = 11,
    NameWithoutAddress = 12,
    HostUnreachable = 13,
    NetworkUnreachable = 14,
    TimedOut = 15,
    AccessDenied = 16,
    AddressUnavailable = 17,
    OutOfResources = 18,
    NotConnected = 19,
};

struct FailureCodeEntry {
    FailureCode code;
    std::string_view name; // lower-case ASCII with underscores, e.g. "read_timeout"
};

// Every code, None included, in the order of their numbers.
std::span<const FailureCodeEntry> FailureCodes();

std::string_view FailureCodeName(FailureCode code);

// The code of a failure: by its socket error number when it has one (in the value, or at the
// start of its message "Erreur de socket # N"), else by the client's own text; a failure neither
// names is Other.
FailureCode FailureCodeOf(const LinkFailure& failure);

} // namespace quenlo::engine
