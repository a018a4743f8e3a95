/*
 * Tests up to three environment variables in turn, stopping at the first with a non-empty value.
 */
#include "DisplayCheck.h"

#include <cstdlib>

namespace quenlo::common {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

bool DisplayConfigured() {
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

} // namespace quenlo::common
