#pragma once

#include "FileDescriptor.h"
#include "WrittenRow.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlo::cli {

// An output file that cannot be used; the message names it.
class UnusableOutput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the rows go: a CSV file, a JSON Lines file (either may be standard output), or readable
// lines on standard output when neither is asked. Each row leaves in one write, whole or not at
// all: a write that fails part way (a full disk) is cut back to the last whole row, so that a log
// never holds half a row for the next run to append to.
//
// A log can be rotated under a running watch: Reopen takes the file that now has the log's name
// (logrotate's create, then SIGHUP), and a regular CSV file found empty before a row (logrotate's
// copytruncate) gets the header in the same write as that row, so every file begins with it.
class RowOutput {
public:
    // Opens both files for appending before any connection is made. A regular CSV file that is
    // not empty must begin with the same header and is otherwise refused and left untouched; an
    // empty one, or a device or a pipe, gets the header. Throws UnusableOutput. A header that
    // cannot be written is a failed write (see Failure).
    RowOutput(const std::optional<std::string>& csvPath,
              const std::optional<std::string>& jsonPath);

    // Does nothing once a write has failed: the log ends at its last whole row.
    void Write(const WrittenRow& row);
    // Opens each file again by its name, with the checks of the first opening (an empty file
    // gets the header at once). A file that cannot be used keeps the one opened before: the
    // returned messages say which and why, "FILE: reason".
    std::vector<std::string> Reopen();
    // Called before anything is written to standard output (the live status makes room).
    std::function<void()> beforeStandardOutput;
    // Called at the first write that fails.
    std::function<void()> onFailure;
    // "FILE: reason" of the write that failed; nullopt while every row was written.
    const std::optional<std::string>& Failure() const { return failure_; }

private:
    struct Sink {
        FileDescriptor owned; // empty for standard output
        int fd;
        std::string name;
        std::string (*format)(const WrittenRow&);
        bool headed = false; // a regular CSV file: found empty, it takes the header again
    };

    static Sink OpenSink(const std::string& path, std::string (*format)(const WrittenRow&));
    void WriteWhole(const Sink& sink, const std::string& bytes);

    std::vector<Sink> sinks_;
    std::optional<std::string> failure_;
};

} // namespace quenlo::cli
