#pragma once

namespace quenlo::common {

// Whether a graphical session is configured for Qt: without DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set to a non-empty text, Qt would look for an X11 display that cannot exist
// and abort.
bool DisplayConfigured();

} // namespace quenlo::common
