/*
 * Plays a scripted TCP peer for a client under test. The step methods only append closures to
 * steps_; Start() launches one thread on which Run() accepts the first connection, runs the
 * closures in order until one returns false, then reports the end and goes on serving. The waits
 * of the script go through WaitFor(), which also watches the stop signal, so the destructor can
 * end it at any point. The test thread reads results through Done(), Received() and the other
 * waiting methods, which share connections_, problems_ and finished_ with the module thread under
 * mutex_ and are woken by changed_.
 */
#include "ScriptedModule.h"
#include "LoopbackSocket.h"

#include "ByteText.h"
#include "PeerSockets.h"
#include "TcpSocket.h"

#include <algorithm>
#include <stdexcept>

using Clock = std::chrono::steady_clock;

ScriptedModule::ScriptedModule(Duration stepTimeout) : stepTimeout_(stepTimeout) {
    if (!OpenWakeUpPair(stopReader_, stopWriter_))
        throw std::runtime_error("ScriptedModule: no stop signal");
    // Listening starts here and not in Start(), so Port() is valid at once and a client that
    // connects early waits in the backlog. The listener is non-blocking so that an accept cannot
    // hang when the client has gone away after the poll.
    const LoopbackSocket bound = BindLoopback("ScriptedModule", 8, SOCK_NONBLOCK);
    listener_.reset(bound.fd);
    port_ = bound.port;
}

ScriptedModule::~ScriptedModule() {
    // Nothing reads this byte back, so the reader stays readable and each later wait also reports
    // Stopped. The join must end before the members the thread uses are destroyed; without Start()
    // there is no thread to join.
    WakeUp(stopWriter_.get());
    if (thread_.joinable())
        thread_.join();
}

ScriptedModule& ScriptedModule::AddStep(std::string description, std::function<bool()> run) {
    // Run() walks steps_ without a lock, which holds only while the list stays unchanged once the
    // thread exists.
    if (thread_.joinable())
        throw std::logic_error("ScriptedModule: steps must be added before Start()");
    steps_.push_back({std::move(description), std::move(run)});
    return *this;
}

ScriptedModule& ScriptedModule::Greet(const std::string& line) {
    return Send(line);
}

ScriptedModule& ScriptedModule::Send(const std::string& bytes) {
    // The bytes are captured by value because the step runs later on the module thread, when the
    // caller's string may be gone.
    return AddStep("Send " + ByteText(bytes), [this, bytes] { return SendBytes(bytes); });
}

ScriptedModule& ScriptedModule::SendSegments(const std::vector<std::string>& segments,
                                             Duration gap) {
    return AddStep("SendSegments", [this, segments, gap] {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // With fd -1 only the stop signal is watched, so this is a pause the destructor can
            // cut short. The normal outcome is TimedOut. Three segments make two pauses, and each
            // segment gets a step deadline of its own in SendBytes().
            if (i > 0 && WaitFor(-1, 0, Clock::now() + gap) == WaitResult::Stopped)
                return false;
            if (!SendBytes(segments[i]))
                return false;
        }
        return true;
    });
}

ScriptedModule& ScriptedModule::Expect(const std::string& bytes) {
    const std::string description = "Expect " + ByteText(bytes);
    return AddStep(description, [this, bytes, description] {
        Connection* connection = Current();
        if (connection == nullptr)
            return false;
        // One deadline covers the whole step; a client that trickles single bytes does not extend
        // it.
        const auto deadline = StepDeadline();
        while (connection->unread.size() < bytes.size()) {
            const WaitResult waited = WaitFor(connection->fd.get(), POLLIN, deadline);
            if (waited != WaitResult::Ready) {
                if (waited == WaitResult::TimedOut)
                    AddProblem(description + ": timed out, got " + ByteText(connection->unread));
                return false;
            }
            // After an early end by the client the problem is recorded but the script goes on, and
            // the partial bytes stay in unread.
            if (!ReceiveSome(*connection)) {
                AddProblem(description + ": the client closed, got " +
                           ByteText(connection->unread));
                return true;
            }
        }
        // Only the expected length is taken, even on a mismatch. With "abcdef" unread,
        // Expect("abc") leaves "def" for the next Expect.
        const std::string got = connection->unread.substr(0, bytes.size());
        connection->unread.erase(0, bytes.size());
        if (got != bytes)
            AddProblem(description + ": got " + ByteText(got));
        return true;
    });
}

ScriptedModule& ScriptedModule::StaySilent(Duration duration) {
    return AddStep("StaySilent", [this, duration] {
        const auto end = Clock::now() + duration;
        for (;;) {
            // Looked up again in each round, because the connection may be closed below. The
            // silence then lasts its full time on the stop signal alone.
            Connection* connection = OpenConnection();
            const WaitResult waited = WaitFor(connection ? connection->fd.get() : -1, POLLIN, end);
            if (waited == WaitResult::TimedOut)
                return true;
            if (waited == WaitResult::Stopped)
                return false;
            // Ready needs a descriptor besides the stop signal, so connection is not null here.
            if (!ReceiveSome(*connection))
                CloseConnection(*connection, false);
        }
    });
}

ScriptedModule& ScriptedModule::ExpectClose() {
    return AddStep("ExpectClose", [this] {
        Connection* connection = Current();
        if (connection == nullptr)
            return false;
        const auto deadline = StepDeadline();
        for (;;) {
            const WaitResult waited = WaitFor(connection->fd.get(), POLLIN, deadline);
            if (waited != WaitResult::Ready) {
                if (waited == WaitResult::TimedOut)
                    AddProblem("ExpectClose: the client did not close");
                return false;
            }
            // Data that comes before the end is recorded and the wait goes on. A receive error
            // such as a reset also counts as the close. The module's own descriptor stays open, so
            // a later step can still send to a client that only shut down its sending side.
            if (!ReceiveSome(*connection))
                return true;
        }
    });
}

ScriptedModule& ScriptedModule::Close() {
    return AddStep("Close", [this] {
        Connection* connection = Current();
        if (connection == nullptr)
            return false;
        CloseConnection(*connection, false);
        return true;
    });
}

ScriptedModule& ScriptedModule::Reset() {
    return AddStep("Reset", [this] {
        Connection* connection = Current();
        if (connection == nullptr)
            return false;
        CloseConnection(*connection, true);
        return true;
    });
}

ScriptedModule& ScriptedModule::NextConnection() {
    return AddStep("NextConnection", [this] {
        // Having no open connection is no problem here, so this step can follow Close() or
        // Reset().
        if (Connection* connection = OpenConnection())
            CloseConnection(*connection, false);
        return AcceptConnection(StepDeadline());
    });
}

void ScriptedModule::Start() {
    // To be called once: assigning to a std::thread that is still joinable terminates the process.
    thread_ = std::thread([this] { Run(); });
}

::testing::AssertionResult ScriptedModule::Done(Duration timeout) {
    std::unique_lock lock(mutex_);
    const bool finished = changed_.wait_for(lock, timeout, [this] { return finished_; });
    // Problems are read under the same lock that AddProblem() takes. On a time-out the ones
    // recorded so far are listed too, since the script may still be running.
    if (finished && problems_.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (!finished)
        failure << "the module's script has not ended. ";
    for (const std::string& problem : problems_)
        failure << problem << ". ";
    return failure;
}

std::string ScriptedModule::Received(std::size_t connection) const {
    std::lock_guard lock(mutex_);
    return connection < connections_.size() ? connections_[connection].received : std::string();
}

bool ScriptedModule::WaitReceived(std::size_t size, std::size_t connection,
                                  Duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // The connection may not exist yet when the wait begins; AcceptConnection() and Record()
        // both notify, so the condition is checked again after either.
        return connection < connections_.size() && connections_[connection].received.size() >= size;
    });
}

bool ScriptedModule::WaitConnections(std::size_t count, Duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

std::size_t ScriptedModule::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void ScriptedModule::Run() {
    // An empty script does not wait for a client: it is finished at once and goes straight to
    // serving.
    bool goOn = steps_.empty() || AcceptConnection(StepDeadline());
    for (std::size_t i = 0; goOn && i < steps_.size(); ++i)
        goOn = steps_[i].run();
    {
        // Set under the mutex so that Done() cannot miss the notification between checking
        // finished_ and going to sleep.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    // A script that broke off accepts and records nothing more; its connections stay open until
    // the module is destroyed.
    if (goOn)
        ServeUntilStopped();
}

// Keeps recording and accepting until the destructor stops the module: the test decides how
// long this lasts.
void ScriptedModule::ServeUntilStopped() {
    for (;;) {
        std::vector<PeerPollEntry> waited{{PollHandle(stopReader_.get()), POLLIN, 0},
                                          {PollHandle(listener_.get()), POLLIN, 0}};
        std::vector<Connection*> open;
        // Reading the list without the lock is fine on this thread, the only one that changes it.
        // The poll list is rebuilt in each round, as connections come and go.
        for (Connection& connection : connections_) {
            if (connection.fd.valid()) {
                waited.push_back({PollHandle(connection.fd.get()), POLLIN, 0});
                open.push_back(&connection);
            }
        }
        if (PollPeerSockets(waited.data(), waited.size(), -1) < 0 &&
            !IsInterruption(LastSocketFailure()))
            return;
        if (waited[0].revents != 0)
            return;
        // The deadline has already passed, so this polls once without waiting. The deque keeps the
        // pointers in open valid when a connection is appended; the new one is polled from the
        // next round on.
        if (waited[1].revents != 0)
            AcceptConnection(Clock::now());
        for (std::size_t i = 0; i < open.size(); ++i) {
            // The first two entries are the stop signal and the listener, so open[0] belongs to
            // waited[2]. Hang-ups and errors also set revents, and the receive then tells them
            // apart from data.
            if (waited[i + 2].revents != 0 && !ReceiveSome(*open[i]))
                CloseConnection(*open[i], false);
        }
    }
}

bool ScriptedModule::AcceptConnection(Clock::time_point deadline) {
    const WaitResult waited = WaitFor(listener_.get(), POLLIN, deadline);
    if (waited == WaitResult::TimedOut)
        AddProblem("no connection from the client");
    if (waited != WaitResult::Ready)
        return false;
    FileDescriptor fd = AcceptNonBlocking(listener_.get());
    if (!fd) {
        AddProblem("accept failed");
        return false;
    }
    SetNoDelay(fd.get());
    {
        // The lock is for the test thread, which may be reading the list. Entries are never
        // removed, so a connection keeps its number and its received bytes after it is closed.
        std::lock_guard lock(mutex_);
        connections_.push_back(Connection{std::move(fd), {}, {}});
    }
    changed_.notify_all();
    return true;
}

ScriptedModule::Connection* ScriptedModule::OpenConnection() {
    // Only the newest connection counts: an older one that is still open is not returned.
    if (connections_.empty() || !connections_.back().fd.valid())
        return nullptr;
    return &connections_.back();
}

ScriptedModule::Connection* ScriptedModule::Current() {
    Connection* connection = OpenConnection();
    if (connection == nullptr)
        AddProblem("no open connection to the client");
    return connection;
}

ScriptedModule::WaitResult ScriptedModule::WaitFor(int fd, short events,
                                                   Clock::time_point deadline) const {
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a time-out of 0. A
        // deadline in the past gives a negative value, raised to 0 below because poll takes a
        // negative time-out as endless.
        const auto left = std::chrono::ceil<Duration>(deadline - Clock::now()).count();
        PeerPollEntry waited[2] = {{PollHandle(stopReader_.get()), POLLIN, 0},
                                   {PollHandle(fd), events, 0}};
        const int ready = PollPeerSockets(waited, fd >= 0 ? 2 : 1,
                                          static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && !IsInterruption(LastSocketFailure()))
            return WaitResult::Stopped;
        // Checked before readiness, so a stop wins over data that arrives at the same time.
        if (waited[0].revents != 0)
            return WaitResult::Stopped;
        if (ready > 0)
            return WaitResult::Ready;
        // Tested after the poll, so even an expired deadline gets one look at the descriptor. An
        // interrupted or early return goes round again with the time that remains.
        if (left <= 0)
            return WaitResult::TimedOut;
    }
}

bool ScriptedModule::ReceiveSome(Connection& connection) {
    char chunk[65536];
    // The :: is needed because the member of the same name hides the free function.
    const long received = ::ReceiveSome(connection.fd.get(), chunk, sizeof chunk);
    if (received < 0) {
        const int failure = LastSocketFailure();
        // Nothing to read yet is not an end: the caller keeps the connection and waits again.
        return IsWouldBlock(failure) || IsInterruption(failure);
    }
    if (received == 0)
        return false;
    Record(connection, std::string(chunk, static_cast<std::size_t>(received)));
    return true;
}

void ScriptedModule::Record(Connection& connection, const std::string& bytes) {
    connection.unread += bytes;
    {
        // Only received is shared with the test thread; unread above needs no lock.
        std::lock_guard lock(mutex_);
        connection.received += bytes;
    }
    changed_.notify_all();
}

void ScriptedModule::CloseConnection(Connection& connection, bool reset) {
    if (reset) {
        SetAbortiveClose(connection.fd.get());
    } else {
        // Unread bytes at close would make the system send a reset instead of the normal end.
        char chunk[65536];
        long received = 0;
        // Ends when nothing more is waiting, at the end of the data or on an error. What it drains
        // is still recorded, so Received() includes it.
        while ((received = ::ReceiveSome(connection.fd.get(), chunk, sizeof chunk)) > 0)
            Record(connection, std::string(chunk, static_cast<std::size_t>(received)));
        ShutdownSending(connection.fd.get());
    }
    connection.fd.reset();
}

bool ScriptedModule::SendBytes(const std::string& bytes) {
    Connection* connection = Current();
    if (connection == nullptr)
        return false;
    const auto deadline = StepDeadline();
    std::size_t sent = 0;
    // The system may take only part, so the loop waits for room and sends the rest from the offset
    // sent, all within one deadline. An empty string sends nothing but still needs an open
    // connection.
    while (sent < bytes.size()) {
        const WaitResult waited = WaitFor(connection->fd.get(), POLLOUT, deadline);
        if (waited != WaitResult::Ready) {
            if (waited == WaitResult::TimedOut)
                AddProblem("Send: the client does not read");
            return false;
        }
        const long accepted =
            SendSome(connection->fd.get(), bytes.data() + sent, bytes.size() - sent);
        if (accepted < 0 && !IsWouldBlock(LastSocketFailure()) &&
            !IsInterruption(LastSocketFailure())) {
            AddProblem("Send failed");
            return false;
        }
        if (accepted > 0)
            sent += static_cast<std::size_t>(accepted);
    }
    return true;
}

void ScriptedModule::AddProblem(const std::string& problem) {
    std::lock_guard lock(mutex_);
    problems_.push_back(problem);
}

Clock::time_point ScriptedModule::StepDeadline() const {
    // Counted from the moment a step runs, not from when it was added to the script.
    return Clock::now() + stepTimeout_;
}
