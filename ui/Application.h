#pragma once

#include <functional>

class TfrmMain;

// The whole life of the application: creates it and its window, shows the window, runs the
// message loop until a quit request, and returns the process's exit code (1 when the window
// cannot be created). `shown`, when given, runs once the window has been shown, before the loop.
int RunApplication(int argc, char* argv[], const std::function<void(TfrmMain&)>& shown = {});
