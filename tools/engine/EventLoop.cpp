/*
 * Turns an epoll set, a timer heap and two queues of actions into a single-threaded loop. A turn
 * first runs the actions it owes, waits in epoll_wait no longer than the nearest timer allows,
 * dispatches the events, then runs the timers that are due and whatever was deferred meanwhile.
 * Post and Stop write to an eventfd in the same epoll set, which ends a wait under way when
 * another thread calls them. The posted queue has a mutex and the stop flag is atomic; the other
 * state has no lock and belongs to the thread that turns the loop.
 */
#include "EventLoop.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace quenlo::engine {

namespace {

constexpr int EventsPerWait = 256;

// Epoll keys: a watch's serial above its descriptor, or the wake-up descriptor's. A descriptor
// never reaches the top 32 bits' worth, so no watch's key is the wake-up's.
constexpr std::uint64_t WakeKey = ~std::uint64_t{0};

// Serial 3 on descriptor 7 gives 0x0000000300000007; Dispatch splits the halves again.
std::uint64_t WatchKey(int fd, std::uint32_t serial) {
    return (std::uint64_t{serial} << 32) | static_cast<std::uint32_t>(fd);
}

} // namespace

struct EventLoop::Impl {
    struct Timer {
        Clock::time_point time;
        TimerId id; // the earlier set first among timers of one time
        // With std::greater the heap functions, which otherwise keep the largest in front, keep
        // the earliest timer there.
        bool operator>(const Timer& other) const {
            return time != other.time ? time > other.time : id > other.id;
        }
    };

    // The serial tells an event for a descriptor from one for an earlier watch of the same
    // number, unwatched and closed by a handler of the same turn.
    struct Watched {
        std::uint32_t serial = 0;
        bool writable = false;
        ReadyHandler handler;
        bool paused = false; // not watched for reading
    };

    Impl() : epoll(epoll_create1(EPOLL_CLOEXEC)), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!epoll || !wake)
            throw std::system_error(errno, std::generic_category(), "epoll_create1/eventfd");
        epoll_event event{EPOLLIN, {}};
        event.data.u64 = WakeKey;
        epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event);
    }

    FileDescriptor epoll;
    FileDescriptor wake;
    std::vector<Timer> timers; // a min-heap; cancelled entries are skipped
    // Decides which timers are live: an id missing here has run or was cancelled, even if its heap
    // entry remains.
    std::unordered_map<TimerId, std::function<void()>> actions;
    TimerId nextTimer = 1;
    std::unordered_map<int, Watched> watches;
    std::uint32_t nextSerial = 0;
    std::vector<std::function<void()>> deferred;
    std::mutex postedMutex;
    std::vector<std::function<void()>> posted; // guarded by postedMutex
    std::atomic<bool> stopped{false};
    Clock::duration turnQuantum{};
    Clock::time_point lastTurn{};

    // Writes add up in the eventfd's counter, so several wake-ups before a turn become one event.
    // A failed write can be ignored: a counter too full to add to is readable already.
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake.get(), &one, sizeof one);
    }

    // A paused watch that does not write has an empty mask; epoll still reports EPOLLERR and
    // EPOLLHUP for it.
    bool Control(int operation, int fd, const Watched& watched) {
        epoll_event event{(watched.paused ? 0u : EPOLLIN) | (watched.writable ? EPOLLOUT : 0u), {}};
        event.data.u64 = WatchKey(fd, watched.serial);
        return epoll_ctl(epoll.get(), operation, fd, &event) == 0;
    }

    void DropCancelledTimers() {
        while (!timers.empty() && !actions.contains(timers.front().id)) {
            std::pop_heap(timers.begin(), timers.end(), std::greater<>());
            timers.pop_back();
        }
    }

    void ExpireTimers() {
        // Read once: a timer that an action sets for a later time than this waits for another
        // turn.
        const auto now = Clock::now();
        DropCancelledTimers();
        while (!timers.empty() && timers.front().time <= now) {
            const TimerId id = timers.front().id;
            std::pop_heap(timers.begin(), timers.end(), std::greater<>());
            timers.pop_back();
            const auto found = actions.find(id);
            // Taken out of the map before the call, so that the action can set or cancel timers
            // without disturbing the function that is running.
            auto action = std::move(found->second);
            actions.erase(found);
            action();
            // The action may have cancelled the timer now in front; the look-up above relies on
            // the front one having an action.
            DropCancelledTimers();
        }
    }

    void RunDeferred() {
        while (!deferred.empty()) {
            // Moved away first, because an action may call Defer and so grow the vector. The outer
            // loop then runs those too.
            auto batch = std::move(deferred);
            deferred.clear();
            for (auto& action : batch)
                action();
        }
        std::vector<std::function<void()>> batch;
        {
            const std::lock_guard lock(postedMutex);
            // Only the swap needs the lock: the actions run without it and may call Post
            // themselves.
            batch.swap(posted);
        }
        for (auto& action : batch)
            action();
        // Actions posted or deferred by these run at the next turn, which then does not wait.
    }

    // Bounded by the quantum: what arrives meanwhile waits for the one wake-up that follows.
    void PaceTurn(Clock::time_point until) {
        if (turnQuantum <= Clock::duration{})
            return;
        // With a quantum of 50 ms and the last turn at 100 ms, a call at 120 ms sleeps until 150
        // ms, or until 130 ms if a timer is due then.
        const Clock::time_point resume = std::min(lastTurn + turnQuantum, until);
        if (resume > Clock::now())
            std::this_thread::sleep_until(resume);
    }

    void Dispatch(std::uint64_t key, std::uint32_t events) {
        if (key == WakeKey) {
            std::uint64_t count;
            // One read resets the counter to zero; left unread, it would make each later wait
            // return at once. The posted actions themselves run in RunDeferred.
            [[maybe_unused]] const auto got = read(wake.get(), &count, sizeof count);
            return;
        }
        const auto found = watches.find(static_cast<int>(key & 0xFFFFFFFFu));
        if (found == watches.end() || found->second.serial != static_cast<std::uint32_t>(key >> 32))
            return;
        auto handler = found->second.handler; // the handler may unwatch its own descriptor
        handler(events);
    }

    void RunOnce(Clock::time_point until) {
        RunDeferred();
        DropCancelledTimers();
        if (!timers.empty())
            until = std::min(until, timers.front().time);
        int timeoutMs = -1;
        bool owed;
        {
            const std::lock_guard lock(postedMutex);
            // A posted action may have posted or deferred more after its queue was emptied, so
            // this turn only polls.
            owed = !deferred.empty() || !posted.empty();
        }
        if (owed || stopped) {
            timeoutMs = 0;
        } else {
            PaceTurn(until);
            if (until != Clock::time_point::max()) {
                // Rounded up: 0.4 ms left waits 1 ms, where 0 would spin until the timer is due. A
                // past time gives 0, and a wait of over a day is cut to a day, which fits an int.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
                timeoutMs =
                    static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
            }
        }
        std::array<epoll_event, EventsPerWait> events;
        const int ready = epoll_wait(epoll.get(), events.data(), EventsPerWait, timeoutMs);
        lastTurn = Clock::now();
        // A signal that interrupts the wait is no error: no event is dispatched, and the timers
        // still get their turn.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "epoll_wait");
        for (int i = 0; i < ready; ++i)
            Dispatch(events[i].data.u64, events[i].events);
        // After the events, so that a handler whose data has just come can cancel its time-out
        // before it fires.
        ExpireTimers();
        RunDeferred();
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}

EventLoop::~EventLoop() = default;

EventLoop::TimerId EventLoop::At(Clock::time_point when, std::function<void()> action) {
    const TimerId id = impl_->nextTimer++;
    impl_->actions.emplace(id, std::move(action));
    impl_->timers.push_back({when, id});
    std::push_heap(impl_->timers.begin(), impl_->timers.end(), std::greater<>());
    return id;
}

void EventLoop::Cancel(TimerId timer) {
    // The action and what it captured go now; the heap entry goes when it reaches the front.
    impl_->actions.erase(timer);
}

void EventLoop::Watch(int fd, bool writable, ReadyHandler onReady) {
    const bool known = impl_->watches.contains(fd);
    // The new serial makes events already fetched for the former watch stale. The paused flag
    // starts false, so watching again also resumes reading.
    Impl::Watched watched{++impl_->nextSerial, writable, std::move(onReady)};
    // A descriptor closed while watched left the epoll set: its number comes back as new.
    if (!(known && impl_->Control(EPOLL_CTL_MOD, fd, watched)) &&
        !impl_->Control(EPOLL_CTL_ADD, fd, watched))
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    // Recorded once epoll has accepted it; after a throw the former entry is still there.
    impl_->watches[fd] = std::move(watched);
}

void EventLoop::WatchReadable(int fd, std::function<void()> onReadable) {
    Watch(fd, false, [onReadable = std::move(onReadable)](std::uint32_t) { onReadable(); });
}

void EventLoop::WatchWritable(int fd, bool writable) {
    const auto found = impl_->watches.find(fd);
    if (found == impl_->watches.end() || found->second.writable == writable)
        return;
    found->second.writable = writable;
    if (!impl_->Control(EPOLL_CTL_MOD, fd, found->second))
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

void EventLoop::PauseReading(int fd, bool paused) {
    const auto found = impl_->watches.find(fd);
    if (found == impl_->watches.end() || found->second.paused == paused)
        return;
    found->second.paused = paused;
    if (!impl_->Control(EPOLL_CTL_MOD, fd, found->second))
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}

void EventLoop::Unwatch(int fd) {
    if (impl_->watches.erase(fd) != 0)
        epoll_ctl(impl_->epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::Post(std::function<void()> action) {
    {
        const std::lock_guard lock(impl_->postedMutex);
        impl_->posted.push_back(std::move(action));
    }
    // After the push, so that the turn this wakes finds the action.
    impl_->Wake();
}

void EventLoop::Defer(std::function<void()> action) {
    impl_->deferred.push_back(std::move(action));
}

void EventLoop::PaceTurns(Clock::duration quantum) {
    impl_->turnQuantum = quantum;
}

void EventLoop::RunOnce(Clock::time_point until) {
    impl_->RunOnce(until);
}

void EventLoop::Run() {
    // Tested between turns, so a turn under way is completed. Nothing clears the flag: Run after
    // Stop returns at once.
    while (!impl_->stopped)
        impl_->RunOnce(Clock::time_point::max());
}

void EventLoop::Stop() {
    // Set before the wake-up: the other way round, the loop could use up the wake-up, see no stop
    // and wait again.
    impl_->stopped = true;
    impl_->Wake();
}

bool EventLoop::Stopped() const {
    return impl_->stopped;
}

} // namespace quenlo::engine
