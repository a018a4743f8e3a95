#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <thread>

// A name server on 127.0.0.1:53, for a private network namespace only (it takes port 53), on a
// thread of its own. It answers the A queries for the names it was given with their address,
// says "no such name" of those it was told are missing, and never answers the others: for them
// it is a name server that has gone silent. It counts the queries it gets for each name.
class StubNameServer {
public:
    StubNameServer(std::map<std::string, in_addr> answers, std::set<std::string> missing = {},
                   std::uint32_t ttlSeconds = 60);
    ~StubNameServer();
    StubNameServer(const StubNameServer&) = delete;
    StubNameServer& operator=(const StubNameServer&) = delete;

    std::size_t Queries(const std::string& name) const;
    std::size_t QueriesInAll() const;

private:
    void Serve();
    void Answer(const unsigned char* query, std::size_t size, const sockaddr_in& from);

    const std::map<std::string, in_addr> answers_;
    const std::set<std::string> missing_;
    const std::uint32_t ttl_;
    FileDescriptor socket_;
    FileDescriptor stop_;
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> queries_; // guarded by mutex_
    std::thread thread_;
};
