/*
 * Writes single CSV fields and splits buffers back into records. The splitter scans once from the
 * record's start, recording views instead of copying, and leaves doubled quotes in them for Text()
 * to reduce. It keeps nothing between calls, so after Incomplete the caller passes the same record
 * again with more bytes behind it.
 */
#include "CsvRecord.h"

namespace quenlo::watchlog {

void AppendCsvField(std::string& line, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += text;
        return;
    }
    line += '"';
    for (const char c : text) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

// The raw bytes a""b become a"b: the first quote of a pair is copied and the second skipped.
std::string CsvField::Text() const {
    if (!hasDoubledQuotes)
        return std::string(raw);
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        text += raw[i];
        if (raw[i] == '"')
            ++i; // the second of the pair
    }
    return text;
}

// The bytes a,"b""c" and a line feed give two fields, a and b""c, with one line feed counted and
// next just past it. Fields beyond the array are counted but not stored, so fieldCount must be
// checked before fields are used.
CsvRecordSplit SplitCsvRecord(const char* begin, const char* end, bool bufferEndsRecord,
                              CsvFields& fields) {
    CsvRecordSplit split;
    const char* p = begin;
    for (;;) {
        CsvField field;
        if (p < end && *p == '"') {
            const char* const start = ++p;
            for (;;) {
                while (p < end && *p != '"') {
                    // Line breaks within quotes belong to the field, yet still count towards the
                    // file's lines.
                    split.lineFeeds += *p == '\n' ? 1 : 0;
                    ++p;
                }
                if (p == end) {
                    if (!bufferEndsRecord)
                        return split;
                    split.status = CsvRecordSplit::Status::Malformed;
                    split.problem = "a quoted field is not closed";
                    return split;
                }
                if (p + 1 < end && p[1] == '"') {
                    field.hasDoubledQuotes = true;
                    p += 2;
                    continue;
                }
                if (p + 1 == end && !bufferEndsRecord)
                    return split; // cannot tell yet whether a second quote follows
                break;
            }
            // Taken before p passes the closing quote, so neither quote is in the view.
            field.raw = std::string_view(start, static_cast<std::size_t>(p - start));
            ++p;
            if (p < end && *p == '\r') {
                if (p + 1 == end && !bufferEndsRecord)
                    return split; // its line feed may come with the next bytes
                if (p + 1 < end && p[1] == '\n')
                    ++p;
            }
            if (p < end && *p != ',' && *p != '\n') {
                split.status = CsvRecordSplit::Status::Malformed;
                split.problem = "a quoted field is followed by more text";
                return split;
            }
        } else {
            const char* const start = p;
            while (p < end && *p != ',' && *p != '\n')
                ++p;
            const char* fieldEnd = p;
            // A carriage return is dropped just at the end of the record; one before a comma stays
            // in the field.
            if ((p == end || *p == '\n') && fieldEnd > start && fieldEnd[-1] == '\r')
                --fieldEnd;
            field.raw = std::string_view(start, static_cast<std::size_t>(fieldEnd - start));
        }
        if (split.fieldCount < static_cast<int>(MaxCsvFields))
            fields[static_cast<std::size_t>(split.fieldCount)] = field;
        ++split.fieldCount;
        // A comma as the last byte has led to one more, empty field by now, so "a," ended by the
        // buffer has two fields.
        if (p == end) {
            if (!bufferEndsRecord)
                return split;
            split.status = CsvRecordSplit::Status::Complete;
            split.next = p;
            return split;
        }
        if (*p == '\n') {
            ++split.lineFeeds;
            split.status = CsvRecordSplit::Status::Complete;
            split.next = p + 1;
            return split;
        }
        ++p; // the comma
    }
}

} // namespace quenlo::watchlog
