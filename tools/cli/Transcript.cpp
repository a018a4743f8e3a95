/*
 * Writes one labelled line of a dialogue and flushes it at once, or does nothing without a
 * destination.
 */
#include "Transcript.h"

#include "TextEncoding.h"

namespace quenlo::cli {

using engine::Windows1252ToShownUtf8;

void Transcript::Write(const char* direction, std::string_view bytes) const {
    if (destination_ != nullptr)
        *destination_ << label_ << direction << Windows1252ToShownUtf8(bytes) << std::endl;
}

} // namespace quenlo::cli
