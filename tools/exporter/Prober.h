#pragma once

#include "ModulePool.h"
#include "ProbeResult.h"
#include "StructuredLog.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace quenlo::exporter {

// One probe: its own connection to the module, the greeting, Temp=? (and OUT4=?), then closed.
// A name is looked up by the pool, as the probe's first step.
struct ProbePlan {
    engine::ModuleAddress connectTo;
    // Made of the address a name stands for before the probe connects; none: any will do.
    engine::AddressCheck addressCheck;
    bool out4 = false;
    bool debug = false; // its transcript kept, step by step
    quenlo::engine::SessionLimits limits;
    quenlo::engine::Clock::time_point startedAt;
    quenlo::engine::Clock::time_point deadline;
};

// Runs probes on the pool and reads the module's replies into what each found, its look-up and
// the address check included; at debug, a line on the log per probe; for a probe asked with
// debug, its transcript. The pool's greeting and connection steps are the prober's to watch.
// Every call, and every `done`, on the pool's thread.
class Prober {
public:
    Prober(quenlo::engine::ModulePool& pool, common::StructuredLog& log);
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    using Done = std::function<void(const ProbeResult&)>;
    void Start(const ProbePlan& plan, Done done);

private:
    struct Run;
    void Ask(const std::shared_ptr<Run>& run, const char* request);
    void Finish(const std::shared_ptr<Run>& run);
    void LogProbe(const Run& run);
    static void Transcribe(ProbeTranscript& transcript, const char* request,
                           const quenlo::engine::Outcome& outcome);
    // The transcript of the probe on that connection, when it keeps one.
    ProbeTranscript* TranscriptOf(quenlo::engine::ModuleId id);

    quenlo::engine::ModulePool& pool_;
    common::StructuredLog& log_;
    // Probes under way; a probe's connection is the pool's module of that id.
    std::unordered_map<quenlo::engine::ModuleId, std::shared_ptr<Run>> runs_;
};

} // namespace quenlo::exporter
