/*
 * Catches whatever a handler throws and reads its message inside the catch block, while the
 * exception is still the current one.
 */
#include "HandlerGuard.h"

#include "ErrorText.h"
#include "ExceptionMessage.h"
#include "MessageBox.h"

#include <string>

namespace {

void ShowDefaultErrorBox(const std::string& message) {
    ShowMessageBox(QMessageBox::Critical, DefaultErrorBoxText(message));
}

} // namespace

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        ShowDefaultErrorBox(CurrentExceptionMessage());
    }
}
