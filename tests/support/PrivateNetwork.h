#pragma once

#include <map>
#include <string>

// Runs the current test again inside private user, mount and network namespaces (`unshare
// -rmn`), with files of its own over those of /etc (hosts, nsswitch.conf, resolv.conf), so that
// a test of names never asks the system's name servers and its loopback is its own.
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
