#pragma once

#include "ProbeResult.h"

#include <string>

namespace quenlo::exporter {

// The answer to a /probe scrape, in the text exposition format.
std::string ProbeExposition(const ProbeResult& result);

// The answer to /probe?debug=true, as blackbox_exporter gives it: the probe's transcript, then
// the metrics the probe would have answered.
std::string ProbeDebugAnswer(const ProbeResult& result);

// The failure label: the client's French text in UTF-8 on one line. The client's texts and the
// socket error numbers are a finite set, so the label's cardinality stays bounded.
std::string FailureReason(const LinkFailure& failure);

} // namespace quenlo::exporter
