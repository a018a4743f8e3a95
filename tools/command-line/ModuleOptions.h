#pragma once

#include "ModulePool.h"
#include "ModulePort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quenlo::command_line {

// The options of every program that talks to modules, defined once: names, defaults, ranges and
// help texts. They are taken as texts and read strictly after parsing, so that their order on the
// command line does not matter. The time-outs' defaults are the engine's (SessionLimits).
inline constexpr double ShortestEverySeconds = 0.05;
inline constexpr double LongestSeconds = 1e9; // 31 years

struct ModuleOptionTexts {
    std::optional<std::string> connectTimeout;
    std::optional<std::string> readTimeout;
    std::optional<std::string> port;
    std::optional<std::string> every;
    std::optional<std::string> spread;
    std::optional<std::string> targetsFile;
    std::vector<std::string> modules;
    std::optional<std::string> switchGap;
};

// When each module is sampled: every --every seconds, spread over --spread (nullopt: the
// sampler's default, half the interval up to 30 s; 0 sends every sample at the tick).
struct SampleSchedule {
    double everySeconds = 0;
    std::optional<double> spreadSeconds;
};

// The sampler's interval for --every, and its spread window for --spread: the sampler's default
// when not given.
engine::Clock::duration ScheduleInterval(double everySeconds);
engine::Clock::duration ScheduleSpread(const std::optional<double>& spreadSeconds,
                                       engine::Clock::duration interval);

// --connect-timeout MS and --read-timeout MS.
void AddTimeoutOptions(CLI::App& app, ModuleOptionTexts& texts);
// --port P, for hosts given without one.
void AddPortOption(CLI::App& app, ModuleOptionTexts& texts);
// --every SECONDS and --spread SECONDS.
void AddScheduleOptions(CLI::App& app, ModuleOptionTexts& texts, double defaultEverySeconds);
// --targets FILE and the modules HOST[:PORT]... on the command line.
void AddModuleListOptions(CLI::App& app, ModuleOptionTexts& texts);
// --switch-gap DURATION, the least time between two OUT4 switches of one module (engine's
// SwitchGap).
void AddSwitchGapOption(CLI::App& app, ModuleOptionTexts& texts);

// Each throws std::invalid_argument naming the option that is wrong.
engine::SessionLimits ReadSessionLimits(const ModuleOptionTexts& texts);
std::uint16_t ReadModulePort(const ModuleOptionTexts& texts);
SampleSchedule ReadSampleSchedule(const ModuleOptionTexts& texts, double defaultEverySeconds);
std::chrono::milliseconds ReadSwitchGap(const ModuleOptionTexts& texts);

} // namespace quenlo::command_line
