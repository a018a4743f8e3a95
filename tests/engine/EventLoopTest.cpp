// The event loop alone: its timers, work posted from other threads, its stop, and the
// descriptors it watches, all real (pipes, an eventfd, a loopback TCP connection).
#include "EventLoop.h"
#include "LoopTurns.h"

#include "FileDescriptor.h"
#include "LoopbackSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace quenlo::engine;

namespace {

constexpr auto TestBound = 5s;

using quenlo::engine::testing::RunUntil;
using quenlo::engine::testing::WaitUntilWaitingForEvents;

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe OpenPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2");
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

void WriteByte(int fd) {
    const char byte = 'x';
    ASSERT_EQ(write(fd, &byte, 1), 1);
}

} // namespace

TEST(EventLoop, TimersRunInTheOrderOfTheirTimesAndNeverEarly) {
    EventLoop loop;
    const auto start = Clock::now();
    std::vector<std::string> ran;
    bool early = false;
    const auto at = [&](Clock::duration after, std::string name) {
        return loop.At(start + after, [&, after, name] {
            early = early || Clock::now() < start + after;
            ran.push_back(name);
        });
    };
    at(30ms, "third");
    at(10ms, "first");
    const auto cancelled = at(15ms, "cancelled");
    at(20ms, "second");
    at(40ms, "fourth, set before fifth");
    at(40ms, "fifth");
    loop.Cancel(cancelled);
    ASSERT_TRUE(RunUntil(loop, [&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "fourth, set before fifth",
                                             "fifth"}));
    EXPECT_FALSE(early);
    loop.Cancel(cancelled); // once more, and an id already run: both ignored
    loop.RunOnce(Clock::now() + 1ms);
    EXPECT_EQ(ran.size(), 5u);
}

TEST(EventLoop, PostedWorkAndTimersRunOnTheLoopsThread) {
    EventLoop loop;
    const auto loopThread = std::this_thread::get_id();
    bool posted = false;
    bool timed = false;
    bool cancelled = false;
    loop.At(Clock::now() + 20ms, [&] { timed = std::this_thread::get_id() == loopThread; });
    loop.Cancel(loop.At(Clock::now() + 10ms, [&] { cancelled = true; }));
    std::thread other(
        [&] { loop.Post([&] { posted = std::this_thread::get_id() == loopThread; }); });
    ASSERT_TRUE(RunUntil(loop, [&] { return posted && timed; }));
    other.join();
    EXPECT_FALSE(cancelled);

    std::thread stopper([&] { loop.Stop(); });
    loop.Run(); // returns once stopped
    stopper.join();
    EXPECT_TRUE(loop.Stopped());
}

// A turn waiting with nothing due is woken by work posted from another thread.
TEST(EventLoop, PostFromAnotherThreadWakesAWaitingTurn) {
    EventLoop loop;
    bool ran = false;
    const auto start = Clock::now();
    const pid_t loopThread = gettid();
    std::thread poster([&] {
        EXPECT_TRUE(WaitUntilWaitingForEvents(loopThread));
        loop.Post([&] { ran = true; });
    });
    while (!ran && Clock::now() < start + TestBound)
        loop.RunOnce(start + TestBound);
    const auto took = Clock::now() - start;
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(took, 1s);
}

TEST(EventLoop, StopFromAnotherThreadEndsRunWithinABound) {
    EventLoop loop;
    bool gaveUp = false;
    loop.At(Clock::now() + TestBound, [&] {
        gaveUp = true;
        loop.Stop();
    });
    const auto start = Clock::now();
    const pid_t loopThread = gettid();
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        EXPECT_TRUE(WaitUntilWaitingForEvents(loopThread));
        stoppedAt = Clock::now();
        loop.Stop();
    });
    loop.Run();
    const auto returnedAt = Clock::now();
    stopper.join();
    EXPECT_FALSE(gaveUp);
    EXPECT_GE(returnedAt, stoppedAt) << "Run returned before it was stopped";
    EXPECT_LT(returnedAt - start, 1s);
    EXPECT_TRUE(loop.Stopped());
}

// A descriptor's handler runs on the loop's thread once it is readable, and never once unwatched.
TEST(EventLoop, AWatchedDescriptorsHandlerRunsWhenItIsReadable) {
    EventLoop loop;
    const FileDescriptor counter(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(counter);
    int calls = 0;
    loop.WatchReadable(counter.get(), [&] {
        std::uint64_t count = 0;
        EXPECT_EQ(read(counter.get(), &count, sizeof count), ssize_t{sizeof count});
        EXPECT_EQ(count, 3u);
        ++calls;
    });
    loop.RunOnce(Clock::now() + 20ms);
    EXPECT_EQ(calls, 0);
    const pid_t loopThread = gettid();
    std::thread writer([&] {
        EXPECT_TRUE(WaitUntilWaitingForEvents(loopThread));
        const std::uint64_t three = 3;
        EXPECT_EQ(write(counter.get(), &three, sizeof three), ssize_t{sizeof three});
    });
    ASSERT_TRUE(RunUntil(loop, [&] { return calls == 1; }));
    writer.join();

    loop.Unwatch(counter.get());
    const std::uint64_t one = 1;
    ASSERT_EQ(write(counter.get(), &one, sizeof one), ssize_t{sizeof one});
    loop.RunOnce(Clock::now() + 50ms);
    EXPECT_EQ(calls, 1);
}

// Told writable, the handler hears EPOLLOUT as long as the socket takes bytes; told otherwise,
// only what comes in.
TEST(EventLoop, AWatchForWritingReportsRoomUntilToldOtherwise) {
    const LoopbackSocket listener = BindLoopback("EventLoopTest", 1);
    const FileDescriptor listening(listener.fd);
    const FileDescriptor client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = LoopbackAddress(listener.port);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    const FileDescriptor server(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server);

    EventLoop loop;
    std::vector<std::uint32_t> heard;
    loop.Watch(client.get(), true, [&](std::uint32_t events) { heard.push_back(events); });
    ASSERT_TRUE(RunUntil(loop, [&] { return !heard.empty(); }));
    EXPECT_TRUE(heard.back() & EPOLLOUT);
    EXPECT_FALSE(heard.back() & EPOLLIN);

    loop.WatchWritable(client.get(), false);
    heard.clear();
    loop.RunOnce(Clock::now() + 20ms);
    EXPECT_TRUE(heard.empty());
    ASSERT_EQ(send(server.get(), "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(RunUntil(loop, [&] { return !heard.empty(); }));
    EXPECT_TRUE(heard.back() & EPOLLIN);
    EXPECT_FALSE(heard.back() & EPOLLOUT);
    loop.Unwatch(client.get());
}

// Two descriptors ready in one turn; the first handler unwatches and closes the other, and its
// number comes back at once for a new watch: the event the old one had is not the new one's.
TEST(EventLoop, AnEventForADescriptorUnwatchedInTheSameTurnIsDropped) {
    EventLoop loop;
    Pipe pipes[2] = {OpenPipe(), OpenPipe()};
    WriteByte(pipes[0].write.get());
    WriteByte(pipes[1].write.get());
    int handled = 0;
    int reusedCalls = 0;
    std::optional<Pipe> reused;
    for (int i = 0; i < 2; ++i) {
        loop.WatchReadable(pipes[i].read.get(), [&, other = 1 - i] {
            ++handled;
            const int number = pipes[other].read.get();
            loop.Unwatch(number);
            pipes[other].read.reset();
            reused = OpenPipe(); // nothing written: never readable
            ASSERT_EQ(reused->read.get(), number);
            loop.WatchReadable(reused->read.get(), [&] { ++reusedCalls; });
            loop.Unwatch(pipes[1 - other].read.get());
        });
    }
    ASSERT_TRUE(RunUntil(loop, [&] { return handled > 0; }));
    loop.RunOnce(Clock::now() + 20ms);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reusedCalls, 0);
    loop.Unwatch(reused->read.get());
}

// Paced, the loop waits at most once a quantum: what came meanwhile is handled in one turn.
TEST(EventLoop, PacedTurnsTakeWhatCameWithinAQuantumInOneTurn) {
    EventLoop loop;
    loop.PaceTurns(300ms);
    loop.RunOnce(Clock::now() + 5ms); // a turn with nothing to do
    const auto start = Clock::now();
    int ran = 0;
    std::thread poster([&] {
        for (const auto after : {50ms, 100ms}) {
            std::this_thread::sleep_until(start + after);
            loop.Post([&] { ++ran; });
        }
    });
    loop.RunOnce(start + TestBound);
    const auto took = Clock::now() - start;
    poster.join();
    EXPECT_EQ(ran, 2);
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

// Deferred work runs once the running handler returns, in the same turn, before work posted.
TEST(EventLoop, DeferredWorkRunsAfterTheHandlerThatOwesItWithinTheTurn) {
    EventLoop loop;
    std::vector<std::string> ran;
    loop.At(Clock::now(), [&] {
        loop.Post([&] { ran.push_back("posted"); });
        loop.Defer([&] { ran.push_back("deferred"); });
        ran.push_back("timer");
    });
    loop.RunOnce(Clock::now() + 20ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"timer", "deferred", "posted"}));
}
