/*
 * Joins a row's fields with commas in Column order, then adds CR LF; an empty field still keeps
 * its comma.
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

} // namespace quenlo::watchlog
