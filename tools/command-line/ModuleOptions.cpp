#include "ModuleOptions.h"

#include "NumberOption.h"
#include "Sampler.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <stdexcept>

namespace quenlo::command_line {

namespace {

constexpr long LongestTimeoutMs = INT_MAX;

std::string MillisecondsText(std::chrono::milliseconds duration) {
    return std::to_string(duration.count());
}

std::chrono::milliseconds ReadTimeout(const std::string& option,
                                      const std::optional<std::string>& text,
                                      std::chrono::milliseconds fallback) {
    if (!text)
        return fallback;
    return std::chrono::milliseconds(IntegerOption(option, *text, 1, LongestTimeoutMs));
}

} // namespace

engine::Clock::duration ScheduleInterval(double everySeconds) {
    return std::chrono::duration_cast<engine::Clock::duration>(
        std::chrono::duration<double>(everySeconds));
}

engine::Clock::duration ScheduleSpread(const std::optional<double>& spreadSeconds,
                                       engine::Clock::duration interval) {
    return spreadSeconds ? ScheduleInterval(*spreadSeconds)
                         : engine::Sampler::DefaultSpread(interval);
}

void AddTimeoutOptions(CLI::App& app, ModuleOptionTexts& texts) {
    const engine::SessionLimits defaults;
    app.add_option("--connect-timeout", texts.connectTimeout,
                   "milliseconds a connection may take, 1 to " + std::to_string(LongestTimeoutMs) +
                       " (default " + MillisecondsText(defaults.connectTimeout) + ")")
        ->type_name("MS");
    app.add_option("--read-timeout", texts.readTimeout,
                   "milliseconds the greeting and each reply may take, 1 to " +
                       std::to_string(LongestTimeoutMs) + " (default " +
                       MillisecondsText(defaults.readTimeout) + ")")
        ->type_name("MS");
}

void AddPortOption(CLI::App& app, ModuleOptionTexts& texts) {
    app.add_option("--port", texts.port,
                   "port for hosts given without :PORT (default " +
                       std::to_string(common::DefaultModulePort) + ")")
        ->type_name("P");
}

void AddScheduleOptions(CLI::App& app, ModuleOptionTexts& texts, double defaultEverySeconds) {
    app.add_option("--every", texts.every,
                   "seconds between two samples of a module, at least " +
                       DecimalText(ShortestEverySeconds) + " (default " +
                       DecimalText(defaultEverySeconds) + ")")
        ->type_name("SECONDS");
    app.add_option("--spread", texts.spread,
                   "spread each tick's samples over this window, each module at its own fixed "
                   "offset (default half of --every, at most 30; 0 samples all at the tick)")
        ->type_name("SECONDS");
}

void AddModuleListOptions(CLI::App& app, ModuleOptionTexts& texts) {
    app.add_option("--targets", texts.targetsFile,
                   "the modules of FILE as well, added first: one [NAME =] HOST[:PORT] a line, "
                   "# comments")
        ->type_name("FILE");
    app.add_option("modules", texts.modules,
                   "the modules (port default " + std::to_string(common::DefaultModulePort) + ")")
        ->type_name("HOST[:PORT]");
}

engine::SessionLimits ReadSessionLimits(const ModuleOptionTexts& texts) {
    const engine::SessionLimits defaults;
    return {ReadTimeout("--connect-timeout", texts.connectTimeout, defaults.connectTimeout),
            ReadTimeout("--read-timeout", texts.readTimeout, defaults.readTimeout)};
}

std::uint16_t ReadModulePort(const ModuleOptionTexts& texts) {
    if (!texts.port)
        return common::DefaultModulePort;
    return static_cast<std::uint16_t>(IntegerOption("--port", *texts.port, 1, 65535));
}

SampleSchedule ReadSampleSchedule(const ModuleOptionTexts& texts, double defaultEverySeconds) {
    SampleSchedule schedule{defaultEverySeconds, std::nullopt};
    if (texts.every)
        schedule.everySeconds =
            DecimalOption("--every", *texts.every, ShortestEverySeconds, LongestSeconds);
    // A window wider than the interval would let a module's slots of two ticks cross.
    if (texts.spread)
        schedule.spreadSeconds = DecimalOption("--spread", *texts.spread, 0, schedule.everySeconds);
    return schedule;
}

} // namespace quenlo::command_line
