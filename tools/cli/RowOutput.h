#pragma once

#include "FileDescriptor.h"
#include "WatchRow.h"

#include <functional>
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
// lines on standard output when neither is asked. Each row leaves in one write, so a crash
// loses nothing already written and never leaves half a row.
class RowOutput {
public:
    // Opens both files for appending before any connection is made. A CSV file that is not
    // empty must begin with the same header and is otherwise refused and left untouched; an
    // empty one gets the header. Throws UnusableOutput.
    RowOutput(const std::optional<std::string>& csvPath,
              const std::optional<std::string>& jsonPath);

    void Write(const WatchRow& row);
    // Called before anything is written to standard output (the live status makes room).
    std::function<void()> beforeStandardOutput;

private:
    struct Sink {
        FileDescriptor owned; // empty for standard output
        int fd;
        std::string (*format)(const WatchRow&);
    };

    void WriteAll(const Sink& sink, const std::string& bytes);

    std::vector<Sink> sinks_;
};

} // namespace quenlo::cli
