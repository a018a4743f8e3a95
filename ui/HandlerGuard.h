#pragma once

#include <functional>

// Runs an event handler so that no exception reaches Qt's event loop: an error that escapes the
// handler is shown in the default error box (application title, error icon, one OK, the message
// by the full-stop rule), and the loop goes on as if the handler had returned.
void RunGuarded(const std::function<void()>& handler);
