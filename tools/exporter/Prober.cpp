/*
 * Takes a probe from its plan to its result. Start gives it a connection of its own in the pool
 * and asks for the temperature; the outcome handler made in Ask reads each reply and either asks
 * the second question or hands over to Finish, which closes the connection and calls done. The Run
 * is shared by runs_ and the handlers the pool holds, so it can outlive its entry in the map. The
 * pool's connection steps and greetings are matched to a probe by module id and serve its
 * transcript alone.
 */
#include "Prober.h"

#include "FailureCode.h"
#include "ModuleWords.h"
#include "ProbeExposition.h"
#include "PrometheusText.h"

#include <cstdio>

namespace quenlo::exporter {

using quenlo::engine::Clock;
using quenlo::engine::FailureCodeName;
using quenlo::engine::FailureCodeOf;
using quenlo::engine::Outcome;

// Its handlers check finished before anything else, so it must be set before the run leaves the
// map or the prober goes.
struct Prober::Run {
    quenlo::engine::ModuleId id = 0;
    ProbePlan plan;
    Done done;
    ProbeResult result;
    bool finished = false;
};

namespace {

std::string ConnectionStepText(quenlo::engine::ConnectionStep step, const std::string& detail) {
    using quenlo::engine::ConnectionStep;
    switch (step) {
    case ConnectionStep::LookingUp:
        return "looking up " + detail;
    case ConnectionStep::LookedUp:
        return "the name stands for " + detail;
    case ConnectionStep::Connecting:
        return "connecting to " + detail;
    case ConnectionStep::Connected:
        return "connected; waiting for the greeting";
    }
    // Reached only by a step the switch does not name.
    return detail;
}

// Cut to whole milliseconds, not rounded: 1999 microseconds give "1 ms".
std::string Milliseconds(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
           " ms";
}

// A round trip on loopback takes a fraction of a millisecond.
std::string TenthsOfMilliseconds(Clock::duration duration) {
    // 340 microseconds give "0.3 ms", where Milliseconds would say "0 ms".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms",
                  std::chrono::duration<double, std::milli>(duration).count());
    return text;
}

} // namespace

Prober::Prober(quenlo::engine::ModulePool& pool, common::StructuredLog& log)
    : pool_(pool), log_(log) {
    // Both handlers hold this, so the destructor has to take them back. They are set for the whole
    // pool; a step for an id without a transcript is passed over.
    pool_.OnConnectionStep([this](quenlo::engine::ModuleId id, quenlo::engine::ConnectionStep step,
                                  const std::string& detail) {
        if (ProbeTranscript* transcript = TranscriptOf(id))
            transcript->Add(Clock::now(), ConnectionStepText(step, detail));
    });
    pool_.OnGreeting([this](quenlo::engine::ModuleId id, const std::string& line) {
        if (ProbeTranscript* transcript = TranscriptOf(id))
            transcript->Add(Clock::now(), "greeting " + ProbeTranscript::ModuleLine(line));
    });
}

// Ends the probes still under way without calling their done: an outcome that comes later finds
// finished set and returns before it uses the prober.
Prober::~Prober() {
    pool_.OnConnectionStep(nullptr);
    pool_.OnGreeting(nullptr);
    // Handlers the pool still holds must find their probe over.
    for (auto& [id, run] : runs_)
        run->finished = true;
}

// The pointer leads into the Run and holds no longer than the Run does, so callers use it at once
// and do not keep it.
ProbeTranscript* Prober::TranscriptOf(quenlo::engine::ModuleId id) {
    const auto found = runs_.find(id);
    if (found == runs_.end() || !found->second->result.transcript)
        return nullptr;
    return &*found->second->result.transcript;
}

// The run is entered in runs_ under its id before the first request, so that the steps and the
// greeting that follow find its transcript. The first transcript line is dated startedAt itself
// and so stands at zero.
void Prober::Start(const ProbePlan& plan, Done done) {
    auto run = std::make_shared<Run>();
    run->plan = plan;
    run->done = std::move(done);
    if (plan.debug) {
        run->result.transcript.emplace(plan.startedAt);
        run->result.transcript->Add(plan.startedAt,
                                    "probe of " + plan.connectTo.Label() + ": connect time-out " +
                                        Milliseconds(plan.limits.connectTimeout) +
                                        ", read time-out " + Milliseconds(plan.limits.readTimeout) +
                                        ", within " + Milliseconds(plan.deadline - plan.startedAt));
    }
    run->id = pool_.Add(plan.connectTo, plan.limits, plan.addressCheck);
    runs_[run->id] = run;
    Ask(run, ModuleWords::TemperatureQuery);
}

// Both requests carry the start and the deadline of the probe, not their own: with a deadline 5 s
// after the start and a temperature that took 2 s, OUT4 has the 3 s left.
void Prober::Ask(const std::shared_ptr<Run>& run, const char* request) {
    quenlo::engine::RequestOptions options;
    options.issuedAt = run->plan.startedAt;
    options.deadline = run->plan.deadline;
    const bool asksTemperature = std::string_view(request) == ModuleWords::TemperatureQuery;
    pool_.Request(
        run->id, request,
        [this, run, asksTemperature, request](const Outcome& outcome) {
            // The handler's own share keeps the run readable here, but the prober may be gone, so
            // nothing of this may be used before the check.
            if (run->finished)
                return;
            ProbeResult& result = run->result;
            if (result.transcript)
                Transcribe(*result.transcript, request, outcome);
            // An outcome without a connect duration leaves the one from an earlier request
            // standing.
            if (outcome.connectDuration)
                result.connectDuration = *outcome.connectDuration;
            // Summed over the requests: 0.4 ms for the temperature and 0.3 ms for OUT4 make 0.7
            // ms.
            result.exchangeDuration += outcome.ExchangeDuration();
            if (outcome.failure == quenlo::engine::FailureKind::AddressRefused) {
                result.addressRefused = true;
            } else if (!outcome.Succeeded()) {
                // The pool refuses unsent only what a fresh connection never meets, or at stop.
                result.failure = outcome.error;
                if (result.failure->text.empty())
                    result.failure->text = "the exporter is stopping";
            } else if (asksTemperature) {
                result.temperature = ModuleWords::TemperatureText(*outcome.reply);
                if (run->plan.out4) {
                    // Finish is left to the second outcome. Should that one fail, the temperature
                    // already read stays in the result beside the failure.
                    Ask(run, ModuleWords::Out4Query);
                    return;
                }
            } else {
                result.out4 = ModuleWords::Out4State(*outcome.reply);
            }
            Finish(run);
        },
        options);
}

// Adds the sending, if there was one, and then one line for how the request ended. The times are
// the outcome's own, as both lines are written only once the request is over.
void Prober::Transcribe(ProbeTranscript& transcript, const char* request, const Outcome& outcome) {
    if (outcome.sent)
        transcript.Add(outcome.sentAt, std::string("sent \"") + request + "\"");
    if (outcome.reply)
        transcript.Add(outcome.endedAt, "reply " + ProbeTranscript::ModuleLine(*outcome.reply) +
                                            " after " +
                                            TenthsOfMilliseconds(outcome.ExchangeDuration()));
    else if (outcome.failure == quenlo::engine::FailureKind::AddressRefused)
        transcript.Add(outcome.endedAt, "the address is not among the allowed: nothing sent");
    else
        transcript.Add(outcome.endedAt,
                       "failed: " + std::string(FailureCodeName(FailureCodeOf(outcome.error))) +
                           ", " + FailureReason(outcome.error));
}

void Prober::LogProbe(const Run& run) {
    using common::LogLevel;
    // The level is checked first, so that no text is built for a line that would not be written.
    const ProbeResult& result = run.result;
    // An address refused is the answer's refusal, logged as such.
    if (!log_.Enabled(LogLevel::Debug) || result.addressRefused)
        return;
    const std::string target = run.plan.connectTo.Label();
    const std::string duration = PrometheusText::Seconds(result.probeDuration);
    if (!result.failure)
        return log_.Write(
            LogLevel::Debug, "Probe done",
            {{"target", target}, {"result", "success"}, {"duration_seconds", duration}});
    log_.Write(LogLevel::Debug, "Probe done",
               {{"target", target},
                {"result", "failure"},
                {"code", std::string(FailureCodeName(FailureCodeOf(*result.failure)))},
                {"reason", FailureReason(*result.failure)},
                {"duration_seconds", duration}});
}

// The order matters: finished is set before the pool lets go of the module, so an outcome reported
// from then on is passed over, and done comes last, when neither the map nor the pool holds the
// probe.
void Prober::Finish(const std::shared_ptr<Run>& run) {
    run->finished = true;
    const auto now = Clock::now();
    // Counted from the plan's start, so the look-up, the connecting and the waits are in it.
    run->result.probeDuration = now - run->plan.startedAt;
    if (run->result.transcript)
        run->result.transcript->Add(
            now, std::string(run->result.failure ? "probe failed" : "probe succeeded") + " in " +
                     TenthsOfMilliseconds(run->result.probeDuration));
    runs_.erase(run->id);
    pool_.Remove(run->id);
    LogProbe(*run);
    run->done(run->result);
}

} // namespace quenlo::exporter
