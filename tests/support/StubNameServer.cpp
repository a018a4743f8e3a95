/*
 * Answers DNS queries over UDP from fixed tables. The constructor binds the socket and starts a
 * thread in Serve(), which polls the socket and an eventfd and passes each datagram to Answer().
 * That parses the question, counts it under mutex_ and builds the reply in place on a copy of the
 * query. The tables never change after construction, so only the counts need the lock.
 */
#include "StubNameServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t HeaderSize = 12;
constexpr unsigned TypeA = 1;

// DNS names compare without regard to case. Queries are looked up in this form, so the names given
// to the constructor must be in lower case, without a final dot. The unsigned char keeps bytes
// above 127 from reaching tolower as negative values.
std::string Lowered(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Network order, high byte first: 0xC00C becomes C0 0C.
void Put16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

} // namespace

StubNameServer::StubNameServer(std::map<std::string, in_addr> answers,
                               std::set<std::string> missing, std::uint32_t ttlSeconds)
    : answers_(std::move(answers)), missing_(std::move(missing)), ttl_(ttlSeconds),
      socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket_ || !stop_ ||
        bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("the stub name server cannot listen: ") +
                                 std::strerror(errno));
    // Started last, once the socket is bound and every member the thread uses exists.
    thread_ = std::thread([this] { Serve(); });
}

StubNameServer::~StubNameServer() {
    const std::uint64_t one = 1;
    // Makes stop_ readable, which ends the endless poll in Serve(); the join then returns.
    [[maybe_unused]] const auto written = write(stop_.get(), &one, sizeof one);
    thread_.join();
}

std::size_t StubNameServer::Queries(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = queries_.find(Lowered(name));
    // Counts queries of every type, including those left without an answer.
    return found == queries_.end() ? 0 : found->second;
}

std::size_t StubNameServer::QueriesInAll() const {
    const std::lock_guard lock(mutex_);
    std::size_t all = 0;
    for (const auto& [name, count] : queries_)
        all += count;
    return all;
}

void StubNameServer::Serve() {
    unsigned char buffer[1500];
    for (;;) {
        pollfd ready[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        // After an interruption revents are still 0, so the loop polls again.
        if (poll(ready, 2, -1) < 0 && errno != EINTR)
            return;
        if (ready[1].revents != 0)
            return;
        if (ready[0].revents == 0)
            continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (got > 0)
            Answer(buffer, static_cast<std::size_t>(got), from);
    }
}

// One question, its name as labels: the answer repeats the header's id and the question.
void StubNameServer::Answer(const unsigned char* query, std::size_t size, const sockaddr_in& from) {
    // The shortest question is a root label of one byte, two of type and two of class.
    if (size < HeaderSize + 5)
        return;
    std::string name;
    std::size_t at = HeaderSize;
    while (at < size && query[at] != 0) {
        const std::size_t label = query[at++];
        // A label holds at most 63 bytes; larger values include compression pointers, which are
        // not followed. The second test keeps the label inside the datagram.
        if (label > 63 || at + label > size)
            return;
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(query + at), label);
        at += label;
    }
    if (at + 5 > size)
        return;
    // For "a.b" the labels take bytes 12 to 15, at is 16, the type is in 17 and 18, and the
    // question ends at 21.
    const std::size_t questionEnd = at + 5; // the root label, the type and the class
    const unsigned type = (query[at + 1] << 8) | query[at + 2];
    name = Lowered(name);
    {
        // Counted before the reply is sent, so a client that has its answer finds the query
        // already counted.
        const std::lock_guard lock(mutex_);
        ++queries_[name];
    }
    const auto answer = answers_.find(name);
    const bool missing = missing_.contains(name);
    if (answer == answers_.end() && !missing)
        return; // silent
    // Anything after the question, such as an EDNS record, is cut off, which is why the authority
    // and additional counts are zeroed below.
    std::vector<unsigned char> reply(query, query + questionEnd);
    // A known name asked for another type, such as AAAA, gets a success reply with no records, not
    // silence.
    const bool withAddress = answer != answers_.end() && type == TypeA;
    reply[2] = 0x81;                  // a response, recursion desired
    reply[3] = missing ? 0x83 : 0x80; // recursion available; NXDOMAIN when missing
    reply[4] = 0;
    reply[5] = 1; // one question
    reply[6] = 0;
    reply[7] = withAddress ? 1 : 0;
    std::fill(reply.begin() + 8, reply.begin() + HeaderSize, 0);
    if (withAddress) {
        // A compression pointer to offset 12, where the question's name begins.
        Put16(reply, 0xC000 | HeaderSize); // the question's name
        Put16(reply, TypeA);
        Put16(reply, 1); // IN
        Put16(reply, ttl_ >> 16);
        Put16(reply, ttl_ & 0xFFFF);
        Put16(reply, 4);
        // s_addr is already in network order, so its bytes are copied as they lie in memory.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&answer->second.s_addr);
        reply.insert(reply.end(), bytes, bytes + 4);
    }
    sendto(socket_.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
           sizeof from);
}
