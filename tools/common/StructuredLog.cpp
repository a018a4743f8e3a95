/*
 * Formats log records as logfmt or JSON lines and writes them to a descriptor. Write drops records
 * below the chosen level, has Format build the complete line and only then takes the lock, so
 * threads wait for each other's output but not for formatting. Messages and field values are
 * checked as UTF-8 by Utf8SequenceLength in both formats, and Quoted does the escaping for both.
 * Logfmt writes field keys as they are, so callers must keep them to plain characters.
 */
#include "StructuredLog.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace quenlo::common {

namespace {

// Indexed by the value of LogLevel, in parsing and in Format, so the order must follow the enum.
constexpr std::array<std::string_view, 4> LevelWords{"debug", "info", "warn", "error"};
// In the order of LogFormat, since ParseLogFormat casts the index to it.
constexpr std::array<std::string_view, 2> FormatWords{"logfmt", "json"};
constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

std::string Timestamp(std::chrono::system_clock::time_point at) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0. A time of 1500 ms after the epoch gives
    // "1970-01-01T00:00:01.500Z".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds % 1000));
    return text;
}

// The well-formed UTF-8 sequences by their lead byte: their length and the bounds of their
// second byte, which rule out overlong forms, surrogates and code points past U+10FFFF.
struct Utf8Lead {
    unsigned char first, last;
    std::size_t length;
    unsigned char low, high;
};
// Bytes 0x80 to 0xC1 and 0xF5 to 0xFF stand in no row, so a sequence starting with one is
// malformed. ED A0 80, a surrogate, fails on its second byte: A0 is above 9F.
constexpr std::array<Utf8Lead, 8> Utf8Leads{{{0xC2, 0xDF, 2, 0x80, 0xBF},
                                             {0xE0, 0xE0, 3, 0xA0, 0xBF},
                                             {0xE1, 0xEC, 3, 0x80, 0xBF},
                                             {0xED, 0xED, 3, 0x80, 0x9F},
                                             {0xEE, 0xEF, 3, 0x80, 0xBF},
                                             {0xF0, 0xF0, 4, 0x90, 0xBF},
                                             {0xF1, 0xF3, 4, 0x80, 0xBF},
                                             {0xF4, 0xF4, 4, 0x80, 0x8F}}};

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
    // The text must not be empty, as byte 0 is read unchecked. The cast keeps bytes from 0x80 up
    // from comparing as negative where char is signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    for (const Utf8Lead& range : Utf8Leads) {
        if (lead < range.first || lead > range.last)
            continue;
        // The size is tested first, so that no later read passes the end: a text cut off after E2
        // 82 has two of three bytes and gives 0.
        if (text.size() < range.length || byte(1) < range.low || byte(1) > range.high)
            return 0;
        // Only the second byte's bounds depend on the lead; the later ones are always 0x80 to
        // 0xBF.
        for (std::size_t i = 2; i < range.length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return 0;
        return range.length;
    }
    return 0;
}

// A JSON string, which is also how logfmt quotes a value: quotes, backslashes and control bytes
// escaped, UTF-8 kept as it is.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        // Only one byte is skipped, so that a good character right after a bad byte is kept; ED A0
        // 80 becomes three replacement characters.
        if (length == 0) {
            out += Replacement;
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += {'\\', c};
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += text.substr(0, length);
        }
        // Every escaped character is a single byte, so the length is right for those branches as
        // well.
        text.remove_prefix(length);
    }
    return out + "\"";
}

// logfmt quotes a value that is empty or holds a blank, '=', '"', a control byte or bytes that
// are not UTF-8.
std::string LogfmtValue(std::string_view text) {
    // An empty value starts as not plain and so comes out as a pair of quotes.
    bool plain = !text.empty();
    for (std::string_view rest = text; plain && !rest.empty();) {
        const std::size_t length = Utf8SequenceLength(rest);
        const auto byte = static_cast<unsigned char>(rest[0]);
        // A malformed sequence has length 0 and would not advance the loop, but it also clears
        // plain, which ends it. A backslash alone does not force quoting, and well-formed
        // characters beyond ASCII pass too.
        plain = length != 0 && byte > ' ' && byte != '=' && byte != '"' && byte != 0x7F;
        rest.remove_prefix(length);
    }
    return plain ? std::string(text) : Quoted(text);
}

} // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view word) {
    // The match is exact, case included: "Info" gives nothing.
    for (std::size_t i = 0; i < LevelWords.size(); ++i)
        if (word == LevelWords[i])
            return static_cast<LogLevel>(i);
    return std::nullopt;
}

std::optional<LogFormat> ParseLogFormat(std::string_view word) {
    for (std::size_t i = 0; i < FormatWords.size(); ++i)
        if (word == FormatWords[i])
            return static_cast<LogFormat>(i);
    return std::nullopt;
}

void StructuredLog::Write(LogLevel level, std::string_view message,
                          std::initializer_list<LogField> fields) {
    // Tested before formatting, so a dropped record costs neither a line nor the lock.
    if (!Enabled(level))
        return;
    const std::string line =
        Format(std::chrono::system_clock::now(), level, message, fields) + "\n";
    const std::lock_guard lock(writing_);
    // The system may take only part of the line; the rest follows under the same lock, so no other
    // thread's line gets in between.
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        // Interrupted by a signal before anything was written: the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a log that cannot be written must not stop the program
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string StructuredLog::Format(std::chrono::system_clock::time_point at, LogLevel level,
                                  std::string_view message,
                                  std::initializer_list<LogField> fields) const {
    const std::string_view levelWord = LevelWords[static_cast<std::size_t>(level)];
    if (format_ == LogFormat::Json) {
        // Every value is written as a JSON string, numbers too: a field holding 21.5 appears as
        // "21.5".
        std::string line = "{\"ts\":" + Quoted(Timestamp(at)) + ",\"level\":" + Quoted(levelWord) +
                           ",\"msg\":" + Quoted(message);
        for (const auto& field : fields)
            line += "," + Quoted(field.key) + ":" + Quoted(field.value);
        return line + "}";
    }
    // The timestamp and the level word hold nothing that needs quoting, so they go out as they
    // are; a message with a blank is quoted, as in level=info msg="two words".
    std::string line =
        "ts=" + Timestamp(at) + " level=" + std::string(levelWord) + " msg=" + LogfmtValue(message);
    for (const auto& field : fields)
        line += " " + std::string(field.key) + "=" + LogfmtValue(field.value);
    return line;
}

} // namespace quenlo::common
