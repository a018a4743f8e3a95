/*
 * Turns a row's fields into one CSV line, and classifies a row by its error text alone.
 */
#include "WatchLogFormat.h"

#include "CsvRecord.h"

namespace quenlo::watchlog {

std::string CsvLine(const RowFields& fields) {
    std::string line;
    for (std::size_t column = 0; column < ColumnCount; ++column) {
        if (column > 0)
            line += ',';
        AppendCsvField(line, fields[column]);
    }
    line += LineEnd;
    return line;
}

RowKind KindOfRow(std::string_view error) {
    if (error.empty())
        return RowKind::Sample;
    // Case-sensitive and at the start only: "missed: busy" is Missed, "Missed: busy" is Failed.
    return error.starts_with(MissedPrefix) ? RowKind::Missed : RowKind::Failed;
}

} // namespace quenlo::watchlog
