/*
 * Checks the two conversions that come before an error text is chosen: one from errno values and
 * one from getaddrinfo results. The expected numbers are written out, so a changed mapping fails
 * on its own row.
 */
#include "SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

// What a POSIX system reports, turned into the Windows Sockets numbers the operator is shown.
namespace {

struct ErrnoCase {
    int errnoValue;
    int number;
};

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoMapping, FollowsTheStandardNames) {
    EXPECT_EQ(SocketErrorNumberFromErrno(GetParam().errnoValue), GetParam().number);
}

// Two errno values may share a number: EPIPE and ESHUTDOWN both give 10058. EDOM stands for a
// value without a counterpart, which comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, ErrnoMapping,
    ::testing::Values(ErrnoCase{ECONNREFUSED, 10061}, ErrnoCase{ECONNRESET, 10054},
                      ErrnoCase{ECONNABORTED, 10053}, ErrnoCase{EPIPE, 10058},
                      ErrnoCase{ESHUTDOWN, 10058}, ErrnoCase{ETIMEDOUT, 10060},
                      ErrnoCase{EHOSTUNREACH, 10065}, ErrnoCase{ENETUNREACH, 10051},
                      ErrnoCase{EAGAIN, 10035}, ErrnoCase{EWOULDBLOCK, 10035},
                      ErrnoCase{EINPROGRESS, 10036}, ErrnoCase{EADDRINUSE, 10048},
                      ErrnoCase{ENOTCONN, 10057}, ErrnoCase{EINTR, 10004},
                      ErrnoCase{ENOTEMPTY, 10066}, ErrnoCase{EDOM, EDOM}));

// The second argument is the errno that goes with the lookup result. It matters for EAI_SYSTEM,
// where ECONNREFUSED gives 10061 just as it would outside a lookup.
TEST(LookupErrorMapping, UnknownNameIsHostNotFound) {
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_NONAME, 0), 11001);
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_FAIL, 0), 11003);
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_NODATA, 0), 11004);
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_ADDRFAMILY, 0), 11004);
    EXPECT_EQ(SocketErrorNumberFromLookup(EAI_SYSTEM, ECONNREFUSED), 10061);
}

} // namespace
