#pragma once

#include "AllowList.h"
#include "ModuleAddress.h"
#include "ModulePool.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quenlo::exporter {

using engine::AllowList;

// An HTTP answer that refuses a request before any module is reached: a status and one line.
struct HttpRefusal {
    unsigned status = 400;
    std::string line;
};

// What a /probe request asks for.
struct ProbeQuery {
    engine::ModuleAddress target; // as the request names it
    bool out4 = false;
    bool debug = false; // the probe's transcript answered with its metrics
};

// Reads the request's `target`, `out4` and `debug` arguments (every occurrence of each, in
// order).
std::variant<ProbeQuery, HttpRefusal>
ReadProbeQuery(const std::vector<std::string>& targets, const std::vector<std::string>& out4Values,
               const std::vector<std::string>& debugValues = {});

// Where the probe connects once the allow list has let it through: a dotted address.
struct AdmittedTarget {
    engine::ModuleAddress connectTo;
};
// A name that the allow list can judge only by the address it stands for: looked up first.
struct NameToLookUp {
    bool allowedByName = false; // let through whatever it stands for
};

// What the allow list says without any look-up: 403 for a target it cannot allow (a name when it
// has no range or address that a name could stand for included).
std::variant<AdmittedTarget, NameToLookUp, HttpRefusal>
AdmitTarget(const engine::ModuleAddress& target, const AllowList& allow);
// For a name the allow list judges by what it stands for: the check the pool makes of its address
// after the look-up, before it connects. The list outlives the check.
engine::AddressCheck AddressCheckFor(const engine::ModuleAddress& target, const AllowList& allow);
// The 403 of a target the allow list does not let through.
HttpRefusal NotAllowed(const engine::ModuleAddress& target);

// The limits of one probe: the exporter's own, shortened so that the probe ends before
// Prometheus gives up on the scrape (its X-Prometheus-Scrape-Timeout-Seconds, less a margin).
struct ProbeBudget {
    quenlo::engine::SessionLimits limits;
    quenlo::engine::Clock::duration total{};
};
ProbeBudget BudgetFor(const std::optional<std::string>& scrapeTimeoutHeader,
                      quenlo::engine::SessionLimits exporterLimits);

} // namespace quenlo::exporter
