#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quenlo::watchlog {

// Appends the text as one field: within quotes, a quote written twice, when it holds a comma, a
// quote or a line break; as it is otherwise.
void AppendCsvField(std::string& line, std::string_view text);

// One field of a CSV record (RFC 4180): the bytes between its quotes when it was quoted, where a
// quote is still written twice; Text() gives it with single quotes.
struct CsvField {
    std::string_view raw;
    bool hasDoubledQuotes = false;

    std::string Text() const;
};

// Where a record of a buffer ends. Views in the fields point into the buffer.
struct CsvRecordSplit {
    enum class Status { Complete, Incomplete, Malformed };
    Status status = Status::Incomplete;
    const char* next = nullptr; // past the record and its line feed, when Complete
    int fieldCount = 0;         // all fields, also those beyond the array's size
    int lineFeeds = 0;          // line feeds consumed, those inside quotes included
    const char* problem = "";   // why, when Malformed
};

inline constexpr std::size_t MaxCsvFields = 8;
using CsvFields = std::array<CsvField, MaxCsvFields>;

// Splits the record that starts at begin. A record ends at a line feed outside quotes (a CR just
// before it is dropped); when bufferEndsRecord, the end of the buffer ends it too, for the last
// line of a file without its line feed. Otherwise a record not ended within the buffer is
// Incomplete: the writer has not finished it yet.
CsvRecordSplit SplitCsvRecord(const char* begin, const char* end, bool bufferEndsRecord,
                              CsvFields& fields);

} // namespace quenlo::watchlog
