/*
 * Keeps a probe's steps, each with its time since the start, and renders them one per line. Past
 * MostSteps they are only counted, which bounds the memory a transcript takes.
 */
#include "ProbeTranscript.h"

#include "PrometheusText.h"
#include "TextEncoding.h"

namespace quenlo::exporter {

void ProbeTranscript::Add(quenlo::engine::Clock::time_point at, std::string text) {
    if (steps_.size() >= MostSteps) {
        ++leftOut_;
        return;
    }
    steps_.push_back({at - startedAt_, std::move(text)});
}

std::string ProbeTranscript::Text() const {
    std::string text;
    for (const Step& step : steps_)
        text += PrometheusText::Seconds(step.sinceStart) + "s " + step.text + "\n";
    if (leftOut_ > 0)
        text += "(" + std::to_string(leftOut_) + " more steps left out)\n";
    return text;
}

std::string ProbeTranscript::ModuleLine(std::string_view bytes) {
    // Cut before the conversion, so the limit counts the module's own bytes, not the longer UTF-8.
    std::string shown =
        "\"" + engine::Windows1252ToShownUtf8(bytes.substr(0, MostShownBytes)) + "\"";
    if (bytes.size() > MostShownBytes)
        shown += " (cut: " + std::to_string(bytes.size()) + " bytes in all)";
    return shown;
}

} // namespace quenlo::exporter
