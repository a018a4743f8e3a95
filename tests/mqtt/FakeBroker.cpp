/*
 * Plays an MQTT broker on a loopback port, so that a test decides what a client is answered. One
 * thread accepts connections and runs the handler on each to its end before it takes the next, so
 * sessions never overlap. A session gathers received bytes in a buffer and cuts whole packets from
 * it, while the FakeReply functions build the bytes to send back. A handler may write its own
 * exchange or leave the usual one to ServeLikeABroker. The destructor and the thread share the
 * stopping flag, which the waits for a client look at between short polls.
 */
#include "FakeBroker.h"

#include "LoopbackSocket.h"

#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Seven bits a byte, lowest first, the high bit set when another byte follows: 321 is 2 * 128 +
// 65, so 0xC1 0x02. The loop tests at its end because a length of zero still needs its one byte.
std::string RemainingLength(std::size_t length) {
    std::string bytes;
    do {
        auto digit = static_cast<std::uint8_t>(length % 128);
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        bytes += static_cast<char>(digit);
    } while (length > 0);
    return bytes;
}

std::string Packet(std::uint8_t first, const std::string& body) {
    return std::string(1, static_cast<char>(first)) + RemainingLength(body.size()) + body;
}

std::string Id(std::uint16_t id) {
    return {static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)};
}

// The casts to unsigned keep a byte of 0x80 or more from turning negative and spoiling the sum. A
// body too short throws from at().
std::uint16_t TwoBytes(const std::string& text, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(text.at(at)) << 8) |
                                      static_cast<unsigned char>(text.at(at + 1)));
}

} // namespace

int MqttPacket::ConnectVersion() const {
    return body.size() > 6 ? static_cast<unsigned char>(body[6]) : 0;
}

std::string MqttPacket::ConnectClientId() const {
    // 2 bytes of name length, 4 of name, 1 of level, 1 of flags and 2 of keep-alive make 10, which
    // holds for a four-letter protocol name only.
    std::size_t at = 10; // after the protocol name, level, flags and keep-alive
    if (ConnectVersion() == 5) {
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto digit = static_cast<unsigned char>(body.at(at++));
            length |= static_cast<std::size_t>(digit & 0x7F) << shift;
            if ((digit & 0x80) == 0)
                break;
        }
        at += length; // the properties
    }
    return body.substr(at + 2, TwoBytes(body, at));
}

std::string MqttPacket::PublishTopic() const {
    return body.substr(2, TwoBytes(body, 0));
}

// A SUBSCRIBE (type 8) starts with its ID. Anything else is read as a PUBLISH, whose ID follows
// the topic and exists only above QoS 0, so the caller checks the flags first.
std::uint16_t MqttPacket::PacketId() const {
    if (type == 8)
        return TwoBytes(body, 0);
    return TwoBytes(body, 2 + TwoBytes(body, 0));
}

// Takes a deadline, not a timeout, so that the several calls for one packet share one limit. False
// with closed_ unset means that time ran out; the bytes already received stay in the buffer.
bool FakeBrokerSession::Fill(std::size_t wanted, Clock::time_point deadline) {
    while (buffer_.size() < wanted) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        pollfd waited{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waited, 1, static_cast<int>(left.count())) != 1)
            return false;
        char bytes[65536];
        const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(bytes, static_cast<std::size_t>(got));
    }
    return true;
}

// Nothing leaves the buffer until the packet is whole, so a timeout halfway loses no bytes and the
// next call parses from the first byte again. Bytes beyond the packet stay for that call too.
std::optional<MqttPacket> FakeBrokerSession::Read(Duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t length = 0;
    std::size_t used = 1;
    for (int shift = 0;; shift += 7) {
        // Shifts 0, 7, 14 and 21 are the four bytes a length may take; a fifth gives no packet.
        if (!Fill(used + 1, deadline) || shift > 21)
            return std::nullopt;
        const auto digit = static_cast<unsigned char>(buffer_[used++]);
        length |= static_cast<std::size_t>(digit & 0x7F) << shift;
        if ((digit & 0x80) == 0)
            break;
    }
    if (!Fill(used + length, deadline))
        return std::nullopt;
    const auto first = static_cast<unsigned char>(buffer_[0]);
    MqttPacket packet{static_cast<std::uint8_t>(first >> 4),
                      static_cast<std::uint8_t>(first & 0x0F), buffer_.substr(used, length)};
    buffer_.erase(0, used + length);
    return packet;
}

void FakeBrokerSession::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // test program. A send may also take only part of the bytes, hence the loop.
        const ssize_t wrote = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0)
            return; // the client went; the test sees what it did
        sent += static_cast<std::size_t>(wrote);
    }
}

FakeBroker::FakeBroker(Handler handler) : handler_(std::move(handler)) {
    const LoopbackSocket bound = BindLoopback("FakeBroker", 16);
    listener_.reset(bound.fd);
    port_ = bound.port;
    // Started last, since Serve() uses the listener at once.
    thread_ = std::thread([this] { Serve(); });
}

FakeBroker::~FakeBroker() {
    stopping_ = true;
    // A handler still running holds this up until it returns.
    thread_.join();
}

// The bridge checks that the port answers with a connection it closes unused: not a session.
bool FakeBroker::Speaks(int fd) const {
    constexpr int PollMs = 50;
    constexpr int FirstByteWaitMs = 5000;
    for (int waited = 0; waited < FirstByteWaitMs && !stopping_; waited += PollMs) {
        pollfd client{fd, POLLIN, 0};
        if (poll(&client, 1, PollMs) == 1) {
            char byte;
            // Peeking leaves the byte for the session to read as the start of its first packet. A
            // connection closed unused gives 0 here, so false.
            return recv(fd, &byte, 1, MSG_PEEK) == 1;
        }
    }
    return false;
}

void FakeBroker::Serve() {
    constexpr int AcceptPollMs = 50; // how soon the broker sees that it is told to stop
    while (!stopping_) {
        pollfd waited{listener_.get(), POLLIN, 0};
        if (poll(&waited, 1, AcceptPollMs) != 1)
            continue;
        const FileDescriptor client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client || !Speaks(client.get()))
            continue;
        // Counted only after Speaks(), so a connection closed unused does not shift the numbers
        // that handlers see.
        FakeBrokerSession session(client.get(), ++connections_, stopping_);
        handler_(session);
    }
}

namespace FakeReply {

// MQTT 5 adds a property length, here zero, after the code.
std::string Connack(bool mqtt5, std::uint8_t code) {
    return mqtt5 ? Packet(0x20, std::string{'\0', static_cast<char>(code), '\0'})
                 : Packet(0x20, std::string{'\0', static_cast<char>(code)});
}

std::string RefusedProtocolLevel() {
    return Connack(false, 0x01);
}

// The ID alone serves both versions: MQTT 5 lets a successful acknowledgement leave out its
// reason.
std::string Puback(std::uint16_t packetId) {
    return Packet(0x40, Id(packetId));
}

// Carries a single granted code, so it answers a SUBSCRIBE with one topic filter.
std::string Suback(bool mqtt5, std::uint16_t packetId, std::uint8_t granted) {
    return Packet(0x90, Id(packetId) + (mqtt5 ? std::string(1, '\0') : "") +
                            std::string(1, static_cast<char>(granted)));
}

std::string Pingresp() {
    return Packet(0xD0, "");
}

// Sent at QoS 0, so no packet ID stands between topic and payload.
std::string Publish(bool mqtt5, const std::string& topic, const std::string& payload, bool retain) {
    return Packet(static_cast<std::uint8_t>(0x30 | (retain ? 1 : 0)),
                  Id(static_cast<std::uint16_t>(topic.size())) + topic +
                      (mqtt5 ? std::string(1, '\0') : "") + payload);
}

} // namespace FakeReply

void ServeLikeABroker(FakeBrokerSession& session, bool ackPublishes,
                      const std::function<bool(const MqttPacket&, bool mqtt5)>& onPacket,
                      FakeBrokerSession::Duration lasting) {
    const auto connect = session.Read(FakeBrokerSession::Duration{5000});
    if (!connect || connect->type != 1)
        return;
    const bool mqtt5 = connect->ConnectVersion() == 5;
    session.Send(FakeReply::Connack(mqtt5, 0));
    ServeAfterConnack(session, mqtt5, ackPublishes, onPacket, lasting);
}

// The reply goes out before onPacket sees the packet, and onPacket ends the session by returning
// false. A DISCONNECT (type 14) ends it without reaching onPacket.
void ServeAfterConnack(FakeBrokerSession& session, bool mqtt5, bool ackPublishes,
                       const std::function<bool(const MqttPacket&, bool mqtt5)>& onPacket,
                       FakeBrokerSession::Duration lasting) {
    const auto end = Clock::now() + lasting;
    while (Clock::now() < end) {
        const auto left =
            std::chrono::duration_cast<FakeBrokerSession::Duration>(end - Clock::now());
        const auto packet = session.Read(std::min(left, FakeBrokerSession::Duration{100}));
        if (!packet && session.Closed())
            return;
        if (!packet)
            continue;
        if (packet->type == 14)
            return;
        // The mask picks the QoS bits: flags 0x03, QoS 1 retained, give 2 and are acknowledged,
        // while 0x01, QoS 0 retained, gives 0 and has no ID to answer with.
        if (packet->type == 3 && ackPublishes && (packet->flags & 0x06) != 0)
            session.Send(FakeReply::Puback(packet->PacketId()));
        else if (packet->type == 8)
            session.Send(FakeReply::Suback(mqtt5, packet->PacketId()));
        else if (packet->type == 12)
            session.Send(FakeReply::Pingresp());
        if (!onPacket(*packet, mqtt5))
            return;
    }
}
