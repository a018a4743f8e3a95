/*
 * Turns a UTC timestamp with fixed positions into epoch milliseconds. Length and punctuation are
 * checked first, which makes the digit positions valid to read; then the fields are range-checked,
 * the fraction is read, and the day count is joined with the time of day.
 */
#include "IsoUtcTime.h"

namespace {

// The caller makes sure that at + count lies within text; on failure value may hold part of a
// number.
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

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so that a leap day comes last. For 1970-01-01 the year becomes
    // 1969: era 4, year of era 369, day of year 306, day of era 135080, and 584388 + 135080 -
    // 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::optional<std::int64_t> ParseIsoUtcMilliseconds(std::string_view text) {
    // 2026-12-15T10:00:01Z is the shortest accepted form.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) ||
        !ReadDigits(text, 8, 2, day) || !ReadDigits(text, 11, 2, hour) ||
        !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    int milliseconds = 0;
    const std::size_t fractionEnd = text.size() - 1;
    if (fractionEnd > 19) {
        if (text[19] != '.' || fractionEnd == 20)
            return std::nullopt;
        int scale = 100;
        for (std::size_t i = 20; i < fractionEnd; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            // A fraction of .1239 adds 100, 20 and 3; by the fourth digit scale is 0, so further
            // digits are checked but cut off, not rounded.
            milliseconds += (c - '0') * scale;
            scale /= 10;
        }
    } else if (fractionEnd != 19) {
        return std::nullopt;
    }
    const std::int64_t seconds =
        DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * 1000 + milliseconds;
}
