#pragma once

#include "CsvRecord.h"
#include "ParsedRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::plot {

// What made a log unreadable, and on which line (1 is the header).
struct ReadProblem {
    std::int64_t line = 0;
    std::string message;
};

// Reads the CSV that `quenlo-cli watch --csv` writes, in pieces as they arrive: checks the
// header, turns each complete row into a ParsedRow for the sink, and keeps a row that has not
// been ended yet until the rest of it comes. Stops at the first unreadable line.
class WatchLogReader {
public:
    explicit WatchLogReader(ParsedRowSink& sink) : sink_(sink) {}

    // The bytes that follow those read before. False once a problem has been found.
    bool Feed(std::string_view bytes);
    // No more bytes will come (a file rendered once): a last line without its line feed counts
    // when it is a whole row and is dropped otherwise, being a row its writer had not finished.
    // A log without a header is a problem.
    bool Finish();

    const std::optional<ReadProblem>& Problem() const { return problem_; }
    // The first temperature that no double holds (a reply of 1 followed by 400 zeros): such rows
    // are read as losses rather than refusing a log that the watch itself wrote.
    const std::optional<ReadProblem>& OutOfRangeTemperature() const {
        return outOfRangeTemperature_;
    }
    // Bytes read but not yet part of a complete row.
    std::size_t PendingBytes() const { return pending_.size(); }

private:
    // Reads the complete records of [begin, end); returns where the unfinished rest starts.
    const char* ReadRecords(const char* begin, const char* end);
    // Null when the record is a readable header or row (and hands a row to the sink).
    std::optional<std::string> TakeRecord(const watchlog::CsvRecordSplit& split);
    std::optional<std::string> CheckHeader(const watchlog::CsvRecordSplit& split);
    std::optional<std::string> TakeRow(const watchlog::CsvRecordSplit& split);

    ParsedRowSink& sink_;
    std::string pending_;
    std::string moduleText_; // a module name that had to be unquoted
    watchlog::CsvFields fields_{};
    std::int64_t line_ = 1; // of the next record
    bool headerRead_ = false;
    std::optional<ReadProblem> problem_;
    std::optional<ReadProblem> outOfRangeTemperature_;
};

} // namespace quenlo::plot
