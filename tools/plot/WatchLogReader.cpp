/*
 * Cuts arriving bytes into CSV records, checks the first against the expected header and hands
 * later ones to the sink as rows. Feed runs ReadRecords over the new bytes, joined to any
 * unfinished record left in pending_, and Finish settles what remains at the end. Each record is
 * split into the shared fields_, which the next split overwrites, so a record is dealt with before
 * the next is read. The first problem is kept, and from then on Feed and Finish return false.
 */
#include "WatchLogReader.h"

#include "LogTime.h"
#include "WatchLogFormat.h"

#include <charconv>
#include <cmath>

namespace quenlo::plot {

namespace {

using watchlog::CsvField;
using watchlog::CsvRecordSplit;
using watchlog::SplitCsvRecord;

constexpr int WatchFieldCount = static_cast<int>(watchlog::ColumnCount);
constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// For messages: a field as written, cut when long.
std::string Shown(std::string_view text) {
    constexpr std::size_t MaxShown = 60;
    return text.size() <= MaxShown ? std::string(text)
                                   : std::string(text.substr(0, MaxShown)) + "...";
}

// A numeric field: empty, a finite double, a number that no double holds (past its range,
// or written as inf or nan), or no number at all.
struct Number {
    enum class Kind { Empty, Finite, OutOfRange, Unreadable };
    Kind kind = Kind::Empty;
    double value = 0;
};

Number ReadNumber(std::string_view text) {
    if (text.empty())
        return {};
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: \"21.5C\" stops at the C and is unreadable, as is text
    // with no number, where the end stays at the start. A range error such as \"1e400\" still
    // consumes its text and passes on to the next check.
    if (end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        return {Number::Kind::Unreadable};
    // \"inf\" and \"nan\" parse without an error, so finiteness is tested separately.
    if (error != std::errc() || !std::isfinite(value))
        return {Number::Kind::OutOfRange};
    return {Number::Kind::Finite, value};
}

} // namespace

bool WatchLogReader::Feed(std::string_view bytes) {
    if (problem_)
        return false;
    // With nothing held over, records are read straight from the caller's bytes and only the
    // unfinished tail is copied. Otherwise the new bytes must join the tail first, since a record
    // may be split anywhere between two calls.
    if (pending_.empty()) {
        const char* const rest = ReadRecords(bytes.data(), bytes.data() + bytes.size());
        if (!problem_)
            pending_.assign(rest, bytes.data() + bytes.size());
    } else {
        pending_.append(bytes);
        const char* const rest = ReadRecords(pending_.data(), pending_.data() + pending_.size());
        if (!problem_)
            pending_.erase(0, static_cast<std::size_t>(rest - pending_.data()));
    }
    return !problem_;
}

bool WatchLogReader::Finish() {
    if (problem_)
        return false;
    if (!pending_.empty()) {
        // The true says that no more input follows, so a record without its line feed can count as
        // complete.
        const CsvRecordSplit split =
            SplitCsvRecord(pending_.data(), pending_.data() + pending_.size(), true, fields_);
        const bool whole = split.status == CsvRecordSplit::Status::Complete;
        if (!headerRead_) {
            if (!whole)
                problem_ = ReadProblem{line_, "the header is not finished"};
            else if (auto problem = CheckHeader(split))
                problem_ = ReadProblem{line_, *problem};
        } else if (whole) {
            TakeRow(split); // an unreadable last line is a row still being written
        }
        pending_.clear();
    }
    // Reached without a header only when no bytes came at all, as anything else has either passed
    // CheckHeader or set a problem.
    if (!problem_ && !headerRead_)
        problem_ = ReadProblem{1, "empty file, not a watch log (no header)"};
    return !problem_;
}

const char* WatchLogReader::ReadRecords(const char* begin, const char* end) {
    const char* p = begin;
    while (p < end) {
        const CsvRecordSplit split = SplitCsvRecord(p, end, false, fields_);
        // The record is left unread from its first byte, to be split again once more bytes have
        // come; line_ stays on it too.
        if (split.status == CsvRecordSplit::Status::Incomplete)
            return p;
        if (split.status == CsvRecordSplit::Status::Malformed) {
            problem_ = ReadProblem{line_, split.problem};
            return p;
        }
        if (auto problem = TakeRecord(split)) {
            problem_ = ReadProblem{line_, std::move(*problem)};
            return p;
        }
        // Advanced only after the record is accepted, so a problem names the line where its record
        // starts. Adding the line feeds counted by the split keeps the number right when a quoted
        // field spans lines.
        line_ += split.lineFeeds;
        p = split.next;
    }
    return p;
}

std::optional<std::string> WatchLogReader::TakeRecord(const CsvRecordSplit& split) {
    // Tested before blank lines are skipped, so a blank first line is refused as a wrong header.
    if (!headerRead_)
        return CheckHeader(split);
    if (split.fieldCount == 1 && fields_[0].raw.empty())
        return std::nullopt; // a blank line
    return TakeRow(split);
}

std::optional<std::string> WatchLogReader::CheckHeader(const CsvRecordSplit& split) {
    std::string header;
    // fieldCount may exceed what fields_ holds, so the loop stops at the array's size.
    for (int i = 0; i < std::min(split.fieldCount, static_cast<int>(watchlog::MaxCsvFields)); ++i) {
        std::string_view name = fields_[static_cast<std::size_t>(i)].raw;
        if (i == 0 && name.starts_with(Utf8ByteOrderMark))
            name.remove_prefix(Utf8ByteOrderMark.size());
        header += (i > 0 ? "," : "") + std::string(name);
    }
    // The count is compared as well because joining hides field borders: one quoted field holding
    // a comma would read the same as two fields.
    if (split.fieldCount != WatchFieldCount || header != watchlog::Header)
        return "not a watch log: the header is '" + Shown(header) + "', expected '" +
               std::string(watchlog::Header) + "'";
    headerRead_ = true;
    return std::nullopt;
}

std::optional<std::string> WatchLogReader::TakeRow(const CsvRecordSplit& split) {
    // This must come before fields_ is indexed, as a short record would not have filled all the
    // columns.
    if (split.fieldCount != WatchFieldCount)
        return "expected " + std::to_string(WatchFieldCount) + " fields, found " +
               std::to_string(split.fieldCount);
    const CsvField& time = fields_[watchlog::Time];
    const CsvField& module = fields_[watchlog::Module];
    const CsvField& temperature = fields_[watchlog::TemperatureC];
    const CsvField& roundTrip = fields_[watchlog::RttMs];
    const CsvField& error = fields_[watchlog::Error];

    ParsedRow row;
    const auto timeMs = watchlog::ParseLogTime(time.raw);
    if (!timeMs)
        return "unreadable time '" + Shown(time.raw) + "'";
    row.timeMs = *timeMs;
    if (module.raw.empty())
        return "no module";
    if (module.hasDoubledQuotes) {
        // Unquoted text needs storage of its own; a member keeps it alive until the sink has taken
        // the row.
        moduleText_ = module.Text();
        row.module = moduleText_;
    } else {
        row.module = module.raw;
    }
    const Number degrees = ReadNumber(temperature.raw);
    if (degrees.kind == Number::Kind::Unreadable)
        return "unreadable temperature '" + Shown(temperature.raw) + "'";
    // The value itself is not kept, but a field that is neither empty nor finite refuses the row,
    // unlike an out-of-range temperature.
    const Number::Kind roundTripKind = ReadNumber(roundTrip.raw).kind;
    if (roundTripKind != Number::Kind::Empty && roundTripKind != Number::Kind::Finite)
        return "unreadable round-trip time '" + Shown(roundTrip.raw) + "'";
    if (degrees.kind == Number::Kind::OutOfRange && !outOfRangeTemperature_)
        outOfRangeTemperature_ =
            ReadProblem{line_, "temperature out of range '" + Shown(temperature.raw) +
                                   "': that row and any like it count as losses"};
    row.kind = watchlog::KindOfRow(error.raw);
    // A row of kind Sample with an empty or out-of-range temperature is a loss too, though its
    // kind stays Sample. A temperature on a row of another kind is not passed on.
    row.loss = row.kind != watchlog::RowKind::Sample || degrees.kind != Number::Kind::Finite;
    if (!row.loss)
        row.temperature = degrees.value;
    sink_.AddRow(row);
    return std::nullopt;
}

} // namespace quenlo::plot
