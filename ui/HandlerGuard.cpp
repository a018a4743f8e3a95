#include "HandlerGuard.h"

#include "ErrorText.h"
#include "Exception.h"
#include "MessageBox.h"

#include <exception>
#include <string>

namespace {

void ShowDefaultErrorBox(const std::string& message) {
    ShowMessageBox(QMessageBox::Critical, DefaultErrorBoxText(message));
}

} // namespace

void RunGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const Exception& error) {
        ShowDefaultErrorBox(error.Message());
    } catch (const std::exception& error) {
        ShowDefaultErrorBox(error.what());
    } catch (...) {
        ShowDefaultErrorBox("Erreur inconnue");
    }
}
