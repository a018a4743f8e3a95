/*
 * Declares the shared module options on a CLI11 command line and turns their texts into typed
 * values. The Add functions bind each option to a member of ModuleOptionTexts, which parsing
 * fills; the Read functions run afterwards, put a default where a text is absent and check the
 * range of one that is given. CLI11 keeps references to those members, so the ModuleOptionTexts
 * must outlive the parsing.
 */
#include "ModuleOptions.h"

#include "DurationOption.h"
#include "NumberOption.h"
#include "Sampler.h"
#include "SwitchGap.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <stdexcept>

namespace quenlo::command_line {

namespace {

// The largest count of milliseconds an int holds, about 24.8 days.
constexpr std::chrono::milliseconds LongestTimeout{INT_MAX};

// An absent option gives the fallback without a range check; a given one must be at least 1 ms, so
// 0 is refused and does not mean "no time-out".
std::chrono::milliseconds ReadTimeout(const std::string& option,
                                      const std::optional<std::string>& text,
                                      std::chrono::milliseconds fallback) {
    if (!text)
        return fallback;
    return MillisecondsOption(option, *text, std::chrono::milliseconds(1), LongestTimeout);
}

} // namespace

// Fractional seconds become a whole number of clock ticks only through an explicit cast, which
// cuts toward zero.
engine::Clock::duration ScheduleInterval(double everySeconds) {
    return std::chrono::duration_cast<engine::Clock::duration>(
        std::chrono::duration<double>(everySeconds));
}

// A given 0 is a present value and yields an empty window; the sampler's default applies only when
// the option is absent.
engine::Clock::duration ScheduleSpread(const std::optional<double>& spreadSeconds,
                                       engine::Clock::duration interval) {
    return spreadSeconds ? ScheduleInterval(*spreadSeconds)
                         : engine::Sampler::DefaultSpread(interval);
}

void AddTimeoutOptions(CLI::App& app, ModuleOptionTexts& texts) {
    const engine::SessionLimits defaults;
    // Builds the shared tail of both help texts: a fallback of 5 s gives ", 1 to 2147483647 ms
    // (default 5000; " and then the accepted forms.
    const auto range = [](std::chrono::milliseconds fallback) {
        return ", 1 to " + BareDurationText(LongestTimeout, BareUnit::Milliseconds) +
               " ms (default " + BareDurationText(fallback, BareUnit::Milliseconds) + "; " +
               DurationForms(BareUnit::Milliseconds) + ")";
    };
    app.add_option("--connect-timeout", texts.connectTimeout,
                   "how long a connection may take" + range(defaults.connectTimeout))
        ->type_name("DURATION");
    app.add_option("--read-timeout", texts.readTimeout,
                   "how long the greeting and each reply may take" + range(defaults.readTimeout))
        ->type_name("DURATION");
}

void AddPortOption(CLI::App& app, ModuleOptionTexts& texts) {
    app.add_option("--port", texts.port,
                   "port for hosts given without :PORT (default " +
                       std::to_string(common::DefaultModulePort) + ")")
        ->type_name("P");
}

// The default is only shown here, not stored: pass the same value to ReadSampleSchedule, or the
// help will tell another interval than the one used.
void AddScheduleOptions(CLI::App& app, ModuleOptionTexts& texts, double defaultEverySeconds) {
    app.add_option("--every", texts.every,
                   "time between two samples of a module, at least " +
                       DecimalText(ShortestEverySeconds) + "s (default " +
                       DecimalText(defaultEverySeconds) + "s; " + DurationForms(BareUnit::Seconds) +
                       ")")
        ->type_name("DURATION");
    app.add_option("--spread", texts.spread,
                   "spread each tick's samples over this window, each module at its own fixed "
                   "offset (default half of --every, at most 30s; 0 samples all at the tick; a "
                   "bare number is seconds)")
        ->type_name("DURATION");
}

void AddModuleListOptions(CLI::App& app, ModuleOptionTexts& texts) {
    app.add_option("--targets", texts.targetsFile,
                   "the modules of FILE as well, added first: one [NAME =] HOST[:PORT] a line, "
                   "# comments")
        ->type_name("FILE");
    // Without leading dashes the name is positional, so the bare words of the command line are
    // collected here, in their order.
    app.add_option("modules", texts.modules,
                   "the modules (port default " + std::to_string(common::DefaultModulePort) + ")")
        ->type_name("HOST[:PORT]");
}

void AddSwitchGapOption(CLI::App& app, ModuleOptionTexts& texts) {
    app.add_option("--switch-gap", texts.switchGap,
                   "least time between two OUT4 commands to one module, 0 to 1h (default " +
                       BareDurationText(engine::DefaultSwitchGap, BareUnit::Milliseconds) + "; " +
                       DurationForms(BareUnit::Milliseconds) + ")")
        ->type_name("DURATION");
}

std::chrono::milliseconds ReadSwitchGap(const ModuleOptionTexts& texts) {
    if (!texts.switchGap)
        return engine::DefaultSwitchGap;
    // Unlike the time-outs, 0 is accepted here.
    return MillisecondsOption("--switch-gap", *texts.switchGap, std::chrono::milliseconds(0),
                              engine::LongestSwitchGap);
}

engine::SessionLimits ReadSessionLimits(const ModuleOptionTexts& texts) {
    const engine::SessionLimits defaults;
    // The values are matched to the members by position, so connect stays before read. They are
    // also read in that order: when both texts are wrong, the exception names --connect-timeout.
    return {ReadTimeout("--connect-timeout", texts.connectTimeout, defaults.connectTimeout),
            ReadTimeout("--read-timeout", texts.readTimeout, defaults.readTimeout)};
}

std::uint16_t ReadModulePort(const ModuleOptionTexts& texts) {
    if (!texts.port)
        return common::DefaultModulePort;
    // The range check comes before the cast, so narrowing to 16 bits loses nothing; port 0 is
    // refused.
    return static_cast<std::uint16_t>(IntegerOption("--port", *texts.port, 1, 65535));
}

// The interval is settled first because it is the upper bound of the spread, whichever option came
// first on the command line. With --every 10, --spread 10 passes and --spread 11 throws; without
// --every the program's default is the bound.
SampleSchedule ReadSampleSchedule(const ModuleOptionTexts& texts, double defaultEverySeconds) {
    SampleSchedule schedule{defaultEverySeconds, std::nullopt};
    if (texts.every)
        schedule.everySeconds =
            SecondsOption("--every", *texts.every, ShortestEverySeconds, LongestSeconds);
    // A window wider than the interval would let a module's slots of two ticks cross.
    if (texts.spread)
        schedule.spreadSeconds = SecondsOption("--spread", *texts.spread, 0, schedule.everySeconds);
    return schedule;
}

} // namespace quenlo::command_line
