/*
 * Catches everything a handler throws, so that no C++ exception unwinds through the system code
 * that calls window procedures.
 */
#include "HandlerGuard.h"

#include "ApplicationTitle.h"
#include "ErrorText.h"
#include "ExceptionMessage.h"

void RunGuarded(HWND owner, const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        const std::string text = DefaultErrorBoxText(CurrentExceptionMessage());
        MessageBoxA(owner, text.c_str(), ApplicationTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    }
}
