#pragma once

#include <windows.h>

#include <functional>

// Runs an event handler; an exception that escapes it is shown in the default error box (the
// application title, the stop icon, OK, the full-stop rule), modal for the window, and the
// message loop goes on.
void RunGuarded(HWND owner, const std::function<void()>& handler);
