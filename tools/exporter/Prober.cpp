#include "Prober.h"

#include "ModuleWords.h"

namespace quenlo::exporter {

using quenlo::engine::Clock;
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

void Prober::Finish(const std::shared_ptr<Run>& run) {
    run->finished = true;
    run->result.probeDuration = Clock::now() - run->plan.startedAt;
    runs_.erase(run->id);
    pool_.Remove(run->id);
    run->done(run->result);
}

} // namespace quenlo::exporter
