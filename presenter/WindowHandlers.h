#pragma once

#include "ModuleLink.h"
#include "WindowOperations.h"

// The module link and the handlers of the window's control events that only reach the
// presenter, named after the component and event they answer. Every toolkit's window inherits
// them, so each binds the same handlers to its own controls.
class WindowHandlers {
protected:
    explicit WindowHandlers(WindowOperations& window) : link_(window) {}

    void btnDisconnectClick();
    void btnConnectClick();
    void btnSendCommandClick();
    void Button1Click();
    void Button2Click();
    void Edit2Change();
    void Edit1Change();
    void Button3Click();

    // The client, both workflows and the client's events wired to the connection workflow.
    ModuleLink link_;
};
