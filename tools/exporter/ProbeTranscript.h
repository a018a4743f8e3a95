#pragma once

#include "ModulePool.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenlo::exporter {

// What one probe did, step by step, for /probe?debug=true: each step with its time since the
// probe began. Bounded, as a probe has a handful of steps: past MostSteps they are counted, not
// kept, and a module's line is shown up to MostShownBytes.
class ProbeTranscript {
public:
    static constexpr std::size_t MostSteps = 16;
    static constexpr std::size_t MostShownBytes = 256;

    explicit ProbeTranscript(quenlo::engine::Clock::time_point startedAt) : startedAt_(startedAt) {}

    void Add(quenlo::engine::Clock::time_point at, std::string text);
    // One line a step, "0.003s connected", each ended by a line break.
    std::string Text() const;

    // A module's bytes (Windows-1252) between quotes as the exporter shows them: UTF-8, control
    // bytes as \xNN; a longer line cut, with its length.
    static std::string ModuleLine(std::string_view bytes);

private:
    struct Step {
        quenlo::engine::Clock::duration sinceStart;
        std::string text;
    };
    quenlo::engine::Clock::time_point startedAt_;
    std::vector<Step> steps_;
    std::size_t leftOut_ = 0;
};

} // namespace quenlo::exporter
