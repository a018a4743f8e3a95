#pragma once

#include "ModulePool.h"
#include "ProbeQuery.h"

#include <optional>
#include <string>

namespace quenlo::exporter {

// What one probe found. Replies and texts are Windows-1252, as the module and the client give them.
struct ProbeResult {
    std::optional<std::string> temperatureReply;
    bool out4Asked = false;
    std::optional<std::string> out4Reply;
    std::optional<ProbeFailure> failure; // none: every exchange succeeded
    quenlo::engine::Clock::duration probeDuration{};
    quenlo::engine::Clock::duration connectDuration{};
    quenlo::engine::Clock::duration exchangeDuration{};
};

// The answer to a /probe scrape, in the text exposition format.
std::string ProbeExposition(const ProbeResult& result);

// The failure label: the client's French text in UTF-8 on one line. The client's texts and the
// socket error numbers are a finite set, so the label's cardinality stays bounded.
std::string FailureReason(const ProbeFailure& failure);

} // namespace quenlo::exporter
