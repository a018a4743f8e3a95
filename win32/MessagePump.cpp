/*
 * Offers each message first to the accelerators, then to dialog navigation, and dispatches what
 * neither consumed. Handlers may pump through ProcessPending, and a quit taken there stops Run
 * through quitRequested_.
 */
#include "MessagePump.h"

void MessagePump::Attach(HWND window, HACCEL accelerators) {
    window_ = window;
    accelerators_ = accelerators;
}

void MessagePump::Run() {
    MSG message;
    while (!quitRequested_) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // 0 means WM_QUIT; -1 is a failure, with no message to dispatch.
        if (got == 0 || got == -1)
            return;
        Dispatch(message);
    }
}

void MessagePump::ProcessPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Remembered: the loop ends as soon as control is back in it.
            quitRequested_ = true;
            return;
        }
        Dispatch(message);
    }
}

void MessagePump::Dispatch(MSG& message) {
    if (window_ != nullptr && TranslateAcceleratorA(window_, accelerators_, &message))
        return;
    if (window_ != nullptr && IsDialogMessageA(window_, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
}
