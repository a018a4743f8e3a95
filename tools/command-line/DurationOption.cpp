/*
 * Reads a duration typed for an option into nanoseconds and holds it to the option's range.
 * DurationOption tries the text as a bare number, then as counts with units; both readers refuse
 * what exceeds the highest value, and the lowest is checked once on their result. Text that fails
 * ends in std::invalid_argument, which names the option and the range. SecondsOption and
 * MillisecondsOption wrap this for callers that keep seconds as a double or whole milliseconds.
 */
#include "DurationOption.h"

#include "NumberOption.h"
#include "StrictNumber.h"
#include "TextEncoding.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace quenlo::command_line {

using engine::EscapedBytes;
using std::chrono::nanoseconds;

namespace {

// Lengths are whole nanoseconds, so a count multiplies without rounding; a year is 365 days flat.
struct Unit {
    std::string_view name;
    nanoseconds length;
};

// Prometheus's units, from the largest down, in the order a duration must give them.
constexpr Unit Units[] = {
    {"y", std::chrono::hours(24 * 365)},  {"w", std::chrono::hours(24 * 7)},
    {"d", std::chrono::hours(24)},        {"h", std::chrono::hours(1)},
    {"m", std::chrono::minutes(1)},       {"s", std::chrono::seconds(1)},
    {"ms", std::chrono::milliseconds(1)},
};

std::string_view UnitWord(BareUnit bare) {
    return bare == BareUnit::Seconds ? "seconds" : "milliseconds";
}

// The Prometheus form; nullopt when the text is not one or is longer than longest.
std::optional<nanoseconds> WithUnits(std::string_view text, nanoseconds longest) {
    // Without this, empty text would skip the loop and pass as a duration of zero.
    if (text.empty())
        return std::nullopt;
    nanoseconds total{0};
    std::size_t nextUnit = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t digitsEnd = text.find_first_not_of("0123456789", at);
        // Refuses a unit without a number ("s") and a last number without a unit ("1m30").
        if (digitsEnd == at || digitsEnd == std::string_view::npos)
            return std::nullopt;
        const auto count = common::WholeNumber<std::uint64_t>(text.substr(at, digitsEnd - at));
        const std::size_t unitEnd = text.find_first_of("0123456789", digitsEnd);
        const std::string_view name = text.substr(
            digitsEnd, unitEnd == std::string_view::npos ? unitEnd : unitEnd - digitsEnd);
        // The search goes on after the last unit matched, so units must descend and none can
        // repeat: "1m30s" passes, "30s1m" and "1s1s" do not.
        std::size_t unit = nextUnit;
        while (unit < std::size(Units) && Units[unit].name != name)
            ++unit;
        if (!count || unit == std::size(Units))
            return std::nullopt;
        const auto length = static_cast<std::uint64_t>(Units[unit].length.count());
        // What is left below longest. Dividing it, rather than multiplying the count first, keeps
        // a huge count from overflowing. With longest at one minute, "1m30s" has no room after
        // "1m", so 30 is refused.
        const auto room = static_cast<std::uint64_t>((longest - total).count());
        if (*count > room / length)
            return std::nullopt;
        total += nanoseconds(static_cast<std::int64_t>(*count * length));
        nextUnit = unit + 1;
        at = unitEnd == std::string_view::npos ? text.size() : unitEnd;
    }
    return total;
}

// A bare number in the option's unit; nullopt when the text is not one or is beyond longest.
std::optional<nanoseconds> Bare(std::string_view text, BareUnit bare, nanoseconds longest) {
    if (bare == BareUnit::Milliseconds) {
        const auto count = common::WholeNumber<long>(text);
        // The limit is compared in milliseconds, before the conversion to nanoseconds could
        // overflow.
        if (!count || *count < 0 ||
            *count > std::chrono::duration_cast<std::chrono::milliseconds>(longest).count())
            return std::nullopt;
        return std::chrono::milliseconds(*count);
    }
    const auto seconds = common::WholeNumber<double>(text);
    // Infinity and NaN must go before llround, which has no valid result for them.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 ||
        *seconds > std::chrono::duration<double>(longest).count())
        return std::nullopt;
    return nanoseconds(std::llround(*seconds * 1e9)); // 0.3 s is 300 ms, not a nanosecond less
}

} // namespace

std::string BareDurationText(nanoseconds duration, BareUnit bare) {
    const double value = bare == BareUnit::Seconds
                             ? std::chrono::duration<double>(duration).count()
                             : std::chrono::duration<double, std::milli>(duration).count();
    return DecimalText(value);
}

std::string DurationForms(BareUnit bare) {
    return "10s, 1m30s, 500ms; a bare number is " + std::string(UnitWord(bare));
}

nanoseconds DurationOption(const std::string& option, const std::string& text, BareUnit bare,
                           nanoseconds lowest, nanoseconds highest) {
    // A bare number first: "1e3" is a number of seconds, not a duration with units.
    auto duration = Bare(text, bare, highest);
    // A bare number beyond highest comes here too, and is refused again for want of a unit.
    if (!duration)
        duration = WithUnits(text, highest);
    if (!duration || *duration < lowest)
        throw std::invalid_argument(option + ": \"" + EscapedBytes(text) +
                                    "\" is not a number from " + BareDurationText(lowest, bare) +
                                    " to " + BareDurationText(highest, bare) + " (" +
                                    std::string(UnitWord(bare)) +
                                    ") or a duration in that range, such as 10s, 1m30s, 500ms");
    return *duration;
}

} // namespace quenlo::command_line

namespace quenlo::command_line {

double SecondsOption(const std::string& option, const std::string& text, double lowest,
                     double highest) {
    // Bounds are rounded as typed numbers are, so typing the lowest value itself is accepted. They
    // must stay below about 9.2e9 seconds to fit 64-bit nanoseconds.
    const auto exactly = [](double seconds) { return nanoseconds(std::llround(seconds * 1e9)); };
    return std::chrono::duration<double>(
               DurationOption(option, text, BareUnit::Seconds, exactly(lowest), exactly(highest)))
        .count();
}

std::chrono::milliseconds MillisecondsOption(const std::string& option, const std::string& text,
                                             std::chrono::milliseconds lowest,
                                             std::chrono::milliseconds highest) {
    // The cast drops nothing: bare numbers are whole milliseconds here, and no unit is shorter
    // than "ms".
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        DurationOption(option, text, BareUnit::Milliseconds, lowest, highest));
}

} // namespace quenlo::command_line
