/*
 * Converts between UTC time points and the log's text form, in whole milliseconds. Writing gives
 * three fraction digits; reading takes a fraction of any length, or none, and answers with
 * milliseconds since 1970, or nothing when the text does not fit the form.
 */
#include "LogTime.h"

#include <cstdio>

namespace quenlo::watchlog {

namespace {

// The caller must have checked that the text reaches at + count. Signs and spaces are refused,
// unlike in the usual number parsers.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::string LogTimeText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day from going negative before 1970: one
    // millisecond before it is 23:59:59.999 of the previous day.
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<std::int64_t> ParseLogTime(std::string_view text) {
    using namespace std::chrono;
    // 2026-12-15T10:00:01Z is the shortest accepted form.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    int yearNumber, monthNumber, dayNumber, hour, minute, second;
    if (!ReadDigits(text, 0, 4, yearNumber) || !ReadDigits(text, 5, 2, monthNumber) ||
        !ReadDigits(text, 8, 2, dayNumber) || !ReadDigits(text, 11, 2, hour) ||
        !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
        return std::nullopt;
    // Built without checks; ok() below refuses dates such as 30 February.
    const year_month_day date{year{yearNumber}, month{static_cast<unsigned>(monthNumber)},
                              day{static_cast<unsigned>(dayNumber)}};
    // A leap second's 60 is read as the next second.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    int fraction = 0;
    const std::size_t fractionEnd = text.size() - 1;
    if (fractionEnd > 19) {
        // A point must be followed by at least one digit, so "01.Z" is refused.
        if (text[19] != '.' || fractionEnd == 20)
            return std::nullopt;
        // The first digit is worth 100 ms: ".25" gives 200 + 50 = 250. From the fourth digit on
        // the scale is 0, so finer digits are checked but add nothing.
        int scale = 100;
        for (std::size_t i = 20; i < fractionEnd; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            fraction += (c - '0') * scale;
            scale /= 10;
        }
    } else if (fractionEnd != 19) {
        return std::nullopt;
    }
    // 1970-01-02T00:00:01.5Z gives 86400000 + 1000 + 500 = 86401500.
    const sys_time<milliseconds> time =
        sys_days{date} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{fraction};
    return time.time_since_epoch().count();
}

} // namespace quenlo::watchlog
