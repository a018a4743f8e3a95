#include "WindowHandlers.h"

void WindowHandlers::btnDisconnectClick() {
    link_.Connection().DisconnectClick();
}

void WindowHandlers::btnConnectClick() {
    link_.Connection().ConnectClick();
}

void WindowHandlers::btnSendCommandClick() {
    link_.Commands().ReadTemperatureClick();
}

void WindowHandlers::Button1Click() {
    link_.Commands().Out4OnClick();
}

void WindowHandlers::Button2Click() {
    link_.Commands().Out4OffClick();
}

void WindowHandlers::Edit2Change() {
    link_.Commands().CommandNameChange();
}

void WindowHandlers::Edit1Change() {
    link_.Commands().CommandValueChange();
}

void WindowHandlers::Button3Click() {
    link_.Commands().SendCommandClick();
}
