/*
 * Settles what a /probe request may reach and for how long, before any connection is made. The
 * arguments are read first, then the target is held against the allow list, which yields an
 * address to connect to, a name still to be looked up, or a refusal. Such a name may need the
 * check from AddressCheckFor once its address is known. Refusals are returned as values, each with
 * its HTTP status.
 */
#include "ProbeQuery.h"

#include "HostAddress.h"
#include "ModuleOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quenlo::exporter {

using quenlo::engine::Clock;
using quenlo::engine::SessionLimits;

namespace {
// Left to Prometheus to receive the answer; a quarter of very short scrape time-outs.
constexpr std::chrono::milliseconds ScrapeMargin{500};
} // namespace

std::variant<ProbeQuery, HttpRefusal> ReadProbeQuery(const std::vector<std::string>& targets,
                                                     const std::vector<std::string>& out4Values,
                                                     const std::vector<std::string>& debugValues) {
    if (targets.empty())
        return HttpRefusal{400, "the target is missing: /probe?target=HOST[:PORT]"};
    if (targets.size() > 1)
        return HttpRefusal{400, "one target per probe, not " + std::to_string(targets.size())};
    // A std::string can hold a NUL, but C functions stop at it, so the name judged and the name
    // looked up could differ.
    if (targets.front().find('\0') != std::string::npos)
        return HttpRefusal{400, "the target holds a NUL byte"};
    ProbeQuery query;
    try {
        query.target = engine::ParseModuleAddress(targets.front(), common::DefaultModulePort);
    } catch (const std::invalid_argument& error) {
        return HttpRefusal{400, std::string("target ") + error.what()};
    }
    // No out4 at all passes and means false; an empty value, or "1" given twice, is refused.
    if (out4Values.size() > 1 ||
        (out4Values.size() == 1 && out4Values.front() != "0" && out4Values.front() != "1"))
        return HttpRefusal{400, "out4 is 0 or 1, once"};
    query.out4 = out4Values.size() == 1 && out4Values.front() == "1";
    if (debugValues.size() > 1 || (debugValues.size() == 1 && debugValues.front() != "true" &&
                                   debugValues.front() != "false"))
        return HttpRefusal{400, "debug is true or false, once"};
    query.debug = debugValues.size() == 1 && debugValues.front() == "true";
    return query;
}

HttpRefusal NotAllowed(const engine::ModuleAddress& target) {
    return {403, target.Label() + " is not among the allowed modules"};
}

namespace {

engine::ModuleAddress WithAddress(const engine::ModuleAddress& target, in_addr address) {
    engine::ModuleAddress connectTo = target;
    connectTo.host = DottedAddressText(address);
    return connectTo;
}

} // namespace

std::variant<AdmittedTarget, NameToLookUp, HttpRefusal>
AdmitTarget(const engine::ModuleAddress& target, const AllowList& allow) {
    // An empty list lets every target through.
    const bool allowedByName = allow.Empty() || allow.AllowsName(target.host, target.port);
    in_addr address{};
    if (TryParseDottedAddress(target.host, address)) {
        if (allowedByName || allow.AllowsAddress(address, target.port))
            return AdmittedTarget{WithAddress(target, address)};
        return NotAllowed(target);
    }
    // With no address entries in the list, a look-up could not change the verdict, so the name is
    // refused without one.
    if (!allowedByName && !allow.HasAddressEntries())
        return NotAllowed(target);
    return NameToLookUp{allowedByName};
}

engine::AddressCheck AddressCheckFor(const engine::ModuleAddress& target, const AllowList& allow) {
    // The port is copied, so the check does not depend on the target still existing when it runs;
    // the list is held by reference.
    return [&allow, port = target.port](in_addr address) {
        return allow.AllowsAddress(address, port);
    };
}

ProbeBudget BudgetFor(const std::optional<std::string>& scrapeTimeoutHeader,
                      SessionLimits exporterLimits) {
    ProbeBudget budget{exporterLimits, exporterLimits.connectTimeout + exporterLimits.readTimeout};
    if (!scrapeTimeoutHeader)
        return budget;
    char* end = nullptr;
    const double seconds = std::strtod(scrapeTimeoutHeader->c_str(), &end);
    // Text that is no number, has something after it ("10s"), is infinite or NaN, zero or negative
    // leaves the exporter's own limits in force.
    if (end == scrapeTimeoutHeader->c_str() || *end != '\0' || !std::isfinite(seconds) ||
        seconds <= 0)
        return budget;
    // Capped at one day before the cast, as a huge value such as 1e300 would not fit in integer
    // milliseconds.
    const auto scrape = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::min(seconds, 86400.0)));
    // A 10 s scrape leaves 9500 ms (margin 500), a 1 s scrape 750 ms (margin 250). The floor of 1
    // ms covers a time-out that rounds down to zero.
    const auto available =
        std::max(scrape - std::min(ScrapeMargin, scrape / 4), std::chrono::milliseconds(1));
    budget.limits.connectTimeout = std::min(budget.limits.connectTimeout, available);
    budget.limits.readTimeout = std::min(budget.limits.readTimeout, available);
    // The total needs its own cap: with 8 s to connect, 8 s to read and 9.5 s available, neither
    // limit shrinks, yet together they make 16 s.
    budget.total = std::min<Clock::duration>(budget.total, available);
    return budget;
}

} // namespace quenlo::exporter
