#pragma once

#include <windows.h>

// The user-interface thread's message loop: the accelerator (Alt+Q), the keyboard navigation
// of the window (Tab, Space, mnemonics), then the usual dispatch.
class MessagePump {
public:
    void Attach(HWND window, HACCEL accelerators);

    // Until a quit request, also one taken by ProcessPending.
    void Run();
    // Handles the messages already queued, then returns at once.
    void ProcessPending();

private:
    void Dispatch(MSG& message);

    HWND window_ = nullptr;
    HACCEL accelerators_ = nullptr;
    bool quitRequested_ = false;
};
