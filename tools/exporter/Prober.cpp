#include "Prober.h"

#include "FailureCode.h"
#include "ModuleWords.h"
#include "ProbeExposition.h"
#include "PrometheusText.h"

namespace quenlo::exporter {

using quenlo::engine::Clock;
using quenlo::engine::FailureCodeName;
using quenlo::engine::FailureCodeOf;
using quenlo::engine::Outcome;

struct Prober::Run {
    quenlo::engine::ModuleId id = 0;
    ProbePlan plan;
    Done done;
    ProbeResult result;
    bool finished = false;
};

Prober::~Prober() {
    // Handlers the pool still holds must find their probe over.
    for (auto& [id, run] : runs_)
        run->finished = true;
}

void Prober::Start(const ProbePlan& plan, Done done) {
    auto run = std::make_shared<Run>();
    run->plan = plan;
    run->done = std::move(done);
    run->id = pool_.Add(plan.connectTo, plan.limits, plan.addressCheck);
    runs_[run->id] = run;
    Ask(run, ModuleWords::TemperatureQuery);
}

void Prober::Ask(const std::shared_ptr<Run>& run, const char* request) {
    quenlo::engine::RequestOptions options;
    options.issuedAt = run->plan.startedAt;
    options.deadline = run->plan.deadline;
    const bool asksTemperature = std::string_view(request) == ModuleWords::TemperatureQuery;
    pool_.Request(
        run->id, request,
        [this, run, asksTemperature](const Outcome& outcome) {
            if (run->finished)
                return;
            ProbeResult& result = run->result;
            if (outcome.connectDuration)
                result.connectDuration = *outcome.connectDuration;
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

void Prober::LogProbe(const Run& run) {
    using common::LogLevel;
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

void Prober::Finish(const std::shared_ptr<Run>& run) {
    run->finished = true;
    run->result.probeDuration = Clock::now() - run->plan.startedAt;
    runs_.erase(run->id);
    pool_.Remove(run->id);
    LogProbe(*run);
    run->done(run->result);
}

} // namespace quenlo::exporter
