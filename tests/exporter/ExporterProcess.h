#pragma once

#include "ChildProcess.h"
#include "FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// quenlo-exporter started on 127.0.0.1 with a port the system picks; the constructor returns once
// it listens, or throws.
class ExporterProcess {
public:
    static constexpr ChildProcess::Duration StartTimeout{5000};

    explicit ExporterProcess(const std::vector<std::string>& extraArgs = {});

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    ChildProcess& Process() { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

std::string ExporterProgram();

// One HTTP/1.1 GET on its own connection, read until the server closes it.
struct HttpAnswer {
    int status = 0;
    std::string body;
};
HttpAnswer HttpGet(std::uint16_t port, const std::string& target,
                   const std::string& extraHeaders = "");
// An Authorization header of the scheme given for the user and password "pair", CRLF included.
std::string AuthorizationHeader(const std::string& scheme, const std::string& pair);

// The status and body of an answer as it came on the wire (status 0: no answer).
HttpAnswer ParseHttpAnswer(const std::string& raw);

// A TCP connection to 127.0.0.1:port from another loopback address, as another client would.
FileDescriptor ConnectFrom(const char* source, std::uint16_t port);

// Whether the server has closed (or reset) the connection; bytes it sent are read and dropped.
bool ClosedByServer(int fd);

// A program run to its end (at most 60 s): its exit code (nullopt if it did not end) and output.
struct ProgramRun {
    std::optional<int> exitCode;
    std::string output;
    std::string errors;
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// `promtool check metrics` on the text: its verdict and its remarks.
ProgramRun CheckMetrics(const std::string& exposition);

// A port on 127.0.0.1 free at the time of the call, for servers that cannot pick their own.
std::uint16_t FreeLoopbackPort();
