#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

// Runs the current test again inside private user, mount and network namespaces (`unshare
// -rmn`), with files of its own over those of /etc (hosts, nsswitch.conf, resolv.conf), so that
// a test of names never asks the system's name servers and its loopback is its own. Most tests
// start with RUN_IN_PRIVATE_NETWORK below; the result, for one that must do more:
//
//   switch (EnterPrivateNetwork({{"hosts", "127.0.0.1 localhost\n"}, {"nsswitch.conf", ...}})) {
//   case PrivateNetwork::Unavailable: GTEST_SKIP() << "...";
//   case PrivateNetwork::RanInside: return;     // the run inside passed or failed this test
//   case PrivateNetwork::Inside: break;         // this process is the one inside: test on
//   }
enum class PrivateNetwork { Inside, RanInside, Unavailable };

PrivateNetwork EnterPrivateNetwork(const std::map<std::string, std::string>& etcFiles);

// Inside: the file that stands over /etc/NAME, to change it while the test runs (write it in
// place: the mount holds its inode).
std::string PrivateEtcFile(const std::string& name);

// The rest of the test body runs only in the process inside; skipped where there is no such
// namespace. A macro: it returns from the test body. The files are the macro's arguments since
// the commas of a braced list would split them.
#define RUN_IN_PRIVATE_NETWORK(...)                                                                \
    switch (EnterPrivateNetwork(__VA_ARGS__)) {                                                    \
    case PrivateNetwork::Unavailable:                                                              \
        GTEST_SKIP() << "no private network namespace here (unshare -rmn)";                        \
    case PrivateNetwork::RanInside:                                                                \
        return;                                                                                    \
    case PrivateNetwork::Inside:                                                                   \
        break;                                                                                     \
    }                                                                                              \
    static_assert(true)
