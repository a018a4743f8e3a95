// The client's line reader against a real peer: a feeder thread sends the input's segments over a
// loopback TCP connection (TCP_NODELAY, so each send leaves as it is) and then closes, resets, or
// keeps the connection open; the client reads lines until the stream is over. Every returned line
// must be the next piece of the stream, hold no LF and be at most 16384 bytes; the lines, their
// terminators, the CRs dropped before them and what stays buffered add up to the bytes that came
// in; an overlong line fails only with more than 16384 bytes waiting and no LF among them.
#include "FileDescriptor.h"
#include "FuzzCheck.h"
#include "Segments.h"
#include "TIdTCPClient.h"
#include "TcpErrors.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t MaxLine = TIdTCPClient::DefaultMaxLineLength;
constexpr std::size_t MaxStreamBytes = 256 * 1024;
// Short, so that a connection left open ends the run soon after its last byte; a wait that ends
// early is simply waited again while bytes are still due.
constexpr int ReadTimeoutMs = 2;
constexpr auto RunLimit = std::chrono::seconds(10);
constexpr int SocketErrorConnectionReset = 10054;

using Clock = std::chrono::steady_clock;

enum class Ending { Close, Reset, StayOpen };

struct Listener {
    FileDescriptor fd;
    std::uint16_t port = 0;
};

const Listener& LoopbackListener() {
    static const Listener listener = [] {
        Listener opened{FileDescriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(bind(opened.fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0);
        FUZZ_CHECK(listen(opened.fd.get(), 16) == 0);
        FUZZ_CHECK(getsockname(opened.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) ==
                   0);
        opened.port = ntohs(address.sin_port);
        return opened;
    }();
    return listener;
}

// The module's side, on one thread kept for the whole run (a thread per input costs more than
// the input). It never blocks for long: every wait polls in short slices and gives up once the
// reader is done, so a reader that stopped early cannot leave it hanging.
class Feeder {
public:
    Feeder() : thread_([this] { Serve(); }) {}
    ~Feeder() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Starts feeding one connection.
    void Start(FileDescriptor socket, std::vector<std::string> segments, Ending ending) {
        std::lock_guard lock(mutex_);
        socket_ = std::move(socket);
        segments_ = std::move(segments);
        ending_ = ending;
        sent_ = 0;
        done_ = false;
        allDelivered_ = false;
        readerDone_ = false;
        finished_ = false;
        started_ = true;
        changed_.notify_all();
    }

    // Tells the feeder the reader has stopped and waits until the connection is ended.
    void Finish() {
        readerDone_ = true;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
    }

    std::size_t Sent() const { return sent_; }
    bool Done() const { return done_; }
    // Every sent byte reached the client before the connection ended.
    bool AllDelivered() const { return allDelivered_; }

private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return started_ || quit_; });
            if (quit_)
                return;
            started_ = false;
            lock.unlock();
            Feed();
            lock.lock();
            finished_ = true;
            changed_.notify_all();
        }
    }

    void Feed() {
        const int one = 1;
        setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool sentAll = true;
        for (const std::string& segment : segments_)
            sentAll = sentAll && SendWhole(segment);
        done_ = true;
        switch (ending_) {
        case Ending::Close:
            allDelivered_ = sentAll;
            break;
        case Ending::Reset: {
            // A reset discards whatever still waits in the send queue: wait until the client's
            // side holds every byte, so the expected stream is all that was sent.
            allDelivered_ = sentAll && WaitUntil([&] { return Unacknowledged() == 0; });
            const linger abortive{1, 0};
            setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            break;
        }
        case Ending::StayOpen:
            allDelivered_ = sentAll;
            WaitUntil([] { return false; });
            break;
        }
        socket_.reset();
    }

    // Polls in 1 ms slices until the condition holds (true) or the reader is done (false).
    template <class Condition> bool WaitUntil(Condition condition) {
        while (!condition()) {
            if (readerDone_)
                return false;
            poll(nullptr, 0, 1);
        }
        return true;
    }

    int Unacknowledged() const {
        int queued = 0;
        return ioctl(socket_.get(), TIOCOUTQ, &queued) == 0 ? queued : 0;
    }

    bool SendWhole(const std::string& segment) {
        std::size_t offset = 0;
        while (offset < segment.size()) {
            const ssize_t accepted = send(socket_.get(), segment.data() + offset,
                                          segment.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (accepted > 0) {
                offset += static_cast<std::size_t>(accepted);
                sent_ += static_cast<std::size_t>(accepted);
                continue;
            }
            if (accepted < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            pollfd writable{socket_.get(), POLLOUT, 0};
            while (poll(&writable, 1, 1) == 0)
                if (readerDone_)
                    return false;
        }
        return true;
    }

    // Handed over under mutex_ by Start, then the feeder thread's alone until finished_.
    FileDescriptor socket_;
    std::vector<std::string> segments_;
    Ending ending_ = Ending::Close;

    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> allDelivered_{false};
    std::atomic<bool> readerDone_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool finished_ = true;
    bool quit_ = false;
    std::thread thread_; // last, so that it starts once everything above exists
};

// Reads the stream line by line and checks each line against it; `position` is how far the lines
// and their terminators account for the stream.
class Reader {
public:
    Reader(TIdTCPClient& client, const std::string& stream) : client_(client), stream_(stream) {}

    // Returns once the stream is over for the client: closed, over-long, or all read.
    void ReadAll(const Feeder& feeder) {
        const auto limit = Clock::now() + RunLimit;
        for (;;) {
            FUZZ_CHECK(Clock::now() < limit);
            const bool wasOpen = client_.Connected();
            try {
                const std::string line = client_.ReadLn();
                if (wasOpen && !client_.Connected()) {
                    // The module closed after part of a line: an empty text, nothing taken.
                    FUZZ_CHECK(line.empty());
                    FUZZ_CHECK(client_.InputBufferSize() > 0);
                    return;
                }
                Take(line);
            } catch (const ETcpMaxLineLengthExceeded&) {
                overlong_ = true;
                FUZZ_CHECK(client_.InputBufferSize() > MaxLine);
                FUZZ_CHECK(stream_.find('\n', position_) > position_ + MaxLine);
                return;
            } catch (const ETcpReadTimeout&) {
                if (feeder.Done() && position_ + client_.InputBufferSize() == feeder.Sent())
                    return; // everything arrived, and no line is complete
            } catch (const ETcpConnClosedGracefully&) {
                FUZZ_CHECK(client_.InputBufferSize() == 0);
                return;
            } catch (const ETcpSocketError& error) {
                FUZZ_CHECK(error.Number() == SocketErrorConnectionReset);
            }
        }
    }

    std::size_t Position() const { return position_; }
    bool Overlong() const { return overlong_; }

private:
    void Take(const std::string& line) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() <= MaxLine);
        FUZZ_CHECK(stream_.compare(position_, line.size(), line) == 0);
        position_ += line.size();
        if (stream_[position_] == '\r')
            ++position_; // the CR dropped before the LF
        else
            FUZZ_CHECK(line.empty() || line.back() != '\r'); // one CR before the LF always goes
        FUZZ_CHECK(stream_[position_] == '\n');
        ++position_;
    }

    TIdTCPClient& client_;
    const std::string& stream_;
    std::size_t position_ = 0;
    bool overlong_ = false;
};

} // namespace

// Input: a first byte choosing the ending (its value modulo 3: close, reset, stay open), then the
// segments as Segments.h reads them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto ending = static_cast<Ending>(data[0] % 3);
    std::vector<std::string> segments = DecodeSegments(data + 1, size - 1, MaxStreamBytes);
    std::string stream;
    for (const std::string& segment : segments)
        stream += segment;

    const Listener& listener = LoopbackListener();
    auto client = std::make_unique<TIdTCPClient>();
    client->Host = "127.0.0.1";
    client->Port = listener.port;
    client->ReadTimeout = ReadTimeoutMs;
    client->Connect(1000);
    FileDescriptor accepted(accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    FUZZ_CHECK(accepted.valid());

    static Feeder feeder;
    feeder.Start(std::move(accepted), std::move(segments), ending);
    Reader reader(*client, stream);
    reader.ReadAll(feeder);
    const std::size_t accounted = reader.Position() + client->InputBufferSize();
    // The feeder ends first, so that the client's close finds the connection over and the
    // ephemeral ports do not pile up in TIME_WAIT.
    feeder.Finish();
    client.reset();

    FUZZ_CHECK(accounted <= feeder.Sent());
    if (!reader.Overlong() && feeder.AllDelivered())
        FUZZ_CHECK(accounted == feeder.Sent());
    return 0;
}
