#pragma once

#include "FileDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stand-in for the module on 127.0.0.1, on a port the system picks. It plays a script written
// before Start() on its own thread:
//
//   using namespace std::string_literals;
//   ScriptedModule module;
//   module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").Close();
//   module.Start();
//   client.Host = "127.0.0.1";
//   client.Port = module.Port();
//   ... client.Connect(300); client.Write(...); client.ReadLn(); ...
//   EXPECT_TRUE(module.Done());                       // script over, every Expect matched
//   EXPECT_EQ(module.Received(), "Temp=?\0"s);         // all bytes of connection 0
//
// - The first connection is accepted before the first step; NextConnection() closes the current
//   one and accepts another. Connections are numbered from 0 in the order they are accepted.
// - Every blocking step gives up after the step time-out (5 s unless given to the constructor)
//   and records a problem, so a broken test fails instead of hanging. A step that finds no
//   connection to work on also records a problem and ends the script.
// - After the last step the module keeps its connections as they are, accepts any further one,
//   and records every byte it receives until each client closes or the module is destroyed.
// - TCP_NODELAY is set on accepted connections, so each send leaves as its own segment.
class ScriptedModule {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration DefaultStepTimeout{5000};

    explicit ScriptedModule(Duration stepTimeout = DefaultStepTimeout);
    ~ScriptedModule(); // interrupts the script wherever it is and joins the thread
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    std::uint16_t Port() const { return port_; }

    // Script steps, added before Start(); each returns the module for chaining.
    ScriptedModule& Greet(const std::string& line); // Send, named for the first line
    ScriptedModule& Send(const std::string& bytes); // in one send when the system takes it whole
    // One send per segment, with a pause between two segments so they arrive apart.
    ScriptedModule& SendSegments(const std::vector<std::string>& segments,
                                 Duration gap = Duration{10});
    // The next bytes the client sends must be exactly these. A mismatch is a problem and the
    // script goes on, so the client is not left waiting; bytes that never come end the script.
    ScriptedModule& Expect(const std::string& bytes);
    // Sends nothing for this long; bytes that arrive meanwhile are recorded.
    ScriptedModule& StaySilent(Duration duration);
    // The client ends its sending (close or shutdown) within the step time-out.
    ScriptedModule& ExpectClose();
    ScriptedModule& Close(); // normal close: the client reads the end of the data
    ScriptedModule& Reset(); // abortive close: the client's next receive or send fails (RST)
    ScriptedModule& NextConnection();

    void Start();

    // Waits for the end of the script; fails with the list of problems, or when the script has
    // not ended within the timeout.
    ::testing::AssertionResult Done(Duration timeout = DefaultStepTimeout);

    // Every byte received so far on one connection (empty when there is no such connection).
    std::string Received(std::size_t connection = 0) const;
    // Waits until the connection has received at least `size` bytes; false after the timeout.
    bool WaitReceived(std::size_t size, std::size_t connection = 0,
                      Duration timeout = DefaultStepTimeout) const;
    // Waits until the module has accepted at least `count` connections; false after the timeout.
    bool WaitConnections(std::size_t count, Duration timeout = DefaultStepTimeout) const;
    std::size_t ConnectionCount() const; // accepted so far

private:
    struct Connection {
        FileDescriptor fd;
        std::string received; // guarded by mutex_
        std::string unread;   // received and not yet matched by Expect; module thread only
    };
    struct Step {
        std::string description;
        std::function<bool()> run; // false: the script cannot go on
    };
    enum class WaitResult { Ready, TimedOut, Stopped };

    ScriptedModule& AddStep(std::string description, std::function<bool()> run);
    void Run();
    void ServeUntilStopped();
    bool AcceptConnection(std::chrono::steady_clock::time_point deadline);
    Connection* OpenConnection(); // the last accepted connection if still open
    Connection* Current();        // the same, and a problem when there is none
    WaitResult WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;
    // Receives once into the connection; false when the client has closed its side.
    bool ReceiveSome(Connection& connection);
    void Record(Connection& connection, const std::string& bytes);
    void CloseConnection(Connection& connection, bool reset);
    bool SendBytes(const std::string& bytes);
    void AddProblem(const std::string& problem);
    std::chrono::steady_clock::time_point StepDeadline() const;

    const Duration stepTimeout_;
    FileDescriptor listener_;
    std::uint16_t port_ = 0;
    FileDescriptor stopReader_; // readable once the module is to stop
    FileDescriptor stopWriter_;
    std::vector<Step> steps_;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Connection> connections_; // grows only under mutex_, on the module thread
    std::vector<std::string> problems_;
    bool finished_ = false;
};
