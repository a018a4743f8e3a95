/*
 * Talks to the gateway over Modbus TCP in two ways. LibModbusClient wraps a libmodbus context and
 * turns each call into values, 0 or a failure number, which is the exception code when the gateway
 * sent one. RawClient moves plain bytes over a blocking socket, so a test can send partial or
 * queued requests and look at the exact answers. Frame and Bytes build what it sends, and Hex
 * makes the frames it reads easy to compare.
 */
#include "ModbusClient.h"

#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Transaction, protocol and length take two bytes each, the unit one. The length field counts from
// the unit byte on, which is why a whole frame is 6 + length bytes.
constexpr std::size_t HeaderSize = 7;

} // namespace

LibModbusClient::LibModbusClient(std::uint16_t port, int unit)
    : context_(modbus_new_tcp("127.0.0.1", port)) {
    if (context_ == nullptr)
        throw std::runtime_error("modbus_new_tcp failed");
    modbus_set_slave(context_, unit);
    // Three seconds. A request without an answer by then fails with a timeout, which Failure
    // reports as -1 and not as an exception code.
    modbus_set_response_timeout(context_, 3, 0);
    if (modbus_connect(context_) != 0) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        modbus_free(context_);
        throw std::runtime_error(std::string("modbus_connect: ") + modbus_strerror(errno));
    }
}

LibModbusClient::~LibModbusClient() {
    modbus_close(context_);
    modbus_free(context_);
}

// Keeps the connection; only later requests carry the new unit.
void LibModbusClient::SetUnit(int unit) {
    modbus_set_slave(context_, unit);
}

// libmodbus reports an exception as MODBUS_ENOBASE plus its code, so exception 0x0B comes back as
// 11. Ordinary errno values such as a timeout or a reset give -1. Call it right after the failed
// call, before anything else can change errno.
int LibModbusClient::Failure() const {
    const int error = errno;
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + 0x20 ? error - MODBUS_ENOBASE : -1;
}

LibModbusClient::Words LibModbusClient::ReadWords(WordsReader read, int address, int count) {
    // At least one element, so data() points at real storage even for a count of 0; the resize
    // below restores the requested size.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(std::max(count, 1)));
    if (read(context_, address, count, words.data()) < 0)
        return Failure();
    words.resize(static_cast<std::size_t>(count));
    return words;
}

LibModbusClient::Bits LibModbusClient::ReadBits(BitsReader read, int address, int count) {
    // libmodbus stores each bit in a byte of its own, so the buffer cannot be a vector<bool>.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(std::max(count, 1)));
    if (read(context_, address, count, bits.data()) < 0)
        return Failure();
    return std::vector<bool>(bits.begin(), bits.begin() + count);
}

LibModbusClient::Words LibModbusClient::InputRegisters(int address, int count) {
    return ReadWords(modbus_read_input_registers, address, count);
}

LibModbusClient::Words LibModbusClient::HoldingRegisters(int address, int count) {
    // In libmodbus the name without "input" means the holding registers, function 03.
    return ReadWords(modbus_read_registers, address, count);
}

LibModbusClient::Bits LibModbusClient::Coils(int address, int count) {
    // Likewise, plain "bits" are the coils, function 01; "input_bits" are the discrete inputs,
    // function 02.
    return ReadBits(modbus_read_bits, address, count);
}

LibModbusClient::Bits LibModbusClient::DiscreteInputs(int address, int count) {
    return ReadBits(modbus_read_input_bits, address, count);
}

bool HasFreshSample(LibModbusClient& client) {
    // An exception or timeout yields a failure number, which never equals a word list, so a caller
    // can poll this until it holds.
    return client.InputRegisters(5, 1) == LibModbusClient::Words(std::vector<std::uint16_t>{0});
}

int LibModbusClient::WriteCoil(int address, int value) {
    return modbus_write_bit(context_, address, value) < 0 ? Failure() : 0;
}

int LibModbusClient::WriteRegister(int address, int value) {
    // The cast keeps the low 16 bits: 65536 would be sent as 0.
    return modbus_write_register(context_, address, static_cast<std::uint16_t>(value)) < 0
               ? Failure()
               : 0;
}

int LibModbusClient::WriteCoils(int address, const std::vector<std::uint8_t>& values) {
    // Sends function 0F even for a single value, so it tests another request form than WriteCoil.
    return modbus_write_bits(context_, address, static_cast<int>(values.size()), values.data()) < 0
               ? Failure()
               : 0;
}

int LibModbusClient::WriteRegisters(int address, const std::vector<std::uint16_t>& values) {
    return modbus_write_registers(context_, address, static_cast<int>(values.size()),
                                  values.data()) < 0
               ? Failure()
               : 0;
}

RawClient::RawClient(std::uint16_t port, const char* from)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays 0, so a bind lets the kernel choose a free source port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address = LoopbackAddress(port);
    const int on = 1;
    // Sends small pieces at once, so half a frame is not held back to be joined with later bytes.
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Bound only for another source address: connect's own port choice shares the range better.
    const bool elsewhere = std::string(from) != "127.0.0.1";
    if (!fd_ ||
        (elsewhere && bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
        connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("cannot connect to the gateway: ") +
                                 std::strerror(errno));
}

void RawClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error return; SIGPIPE would end the test process.
        const ssize_t n = send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // closed by the gateway: the test sees it on reading
        sent += static_cast<std::size_t>(n);
    }
}

// Returns one whole frame, header included, and keeps any bytes after it in pending_ for the next
// call. Timeout, close and error all give nullopt. A length field of 5 makes a frame of 11 bytes.
std::optional<std::string> RawClient::ReadFrame(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pending_.size() >= HeaderSize) {
            // Without the unsigned casts, a byte of 0x80 or more could turn negative and spoil the
            // length.
            const std::size_t length = static_cast<unsigned char>(pending_[4]) << 8 |
                                       static_cast<unsigned char>(pending_[5]);
            if (pending_.size() >= 6 + length) {
                std::string frame = pending_.substr(0, 6 + length);
                pending_.erase(0, 6 + length);
                return frame;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd_.get(), POLLIN, 0};
        // The deadline covers all the rounds together. The check comes before poll because a
        // negative timeout would make poll wait forever.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Reads and drops whatever arrives before the close, so frames still on their way are lost to a
// later ReadFrame. A reset counts as closed too.
bool RawClient::ClosedWithin(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = recv(fd_.get(), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
    }
}

std::string Frame(std::uint16_t transaction, std::uint8_t unit, const std::string& pdu) {
    std::string frame;
    frame += static_cast<char>(transaction >> 8);
    frame += static_cast<char>(transaction & 0xFF);
    frame += '\0';
    frame += '\0';
    // The length includes the unit byte: a 5-byte PDU gives 6, and a frame of 12 bytes.
    frame += static_cast<char>((pdu.size() + 1) >> 8);
    frame += static_cast<char>((pdu.size() + 1) & 0xFF);
    frame += static_cast<char>(unit);
    return frame + pdu;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// Two digits make one byte, so "0400000001" gives five. An odd last digit is dropped, and a pair
// that does not start as a number makes stoi throw.
std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}
