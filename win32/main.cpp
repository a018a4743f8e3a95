// QuenloClientTcpLm335 on Windows: the application's window with its taskbar entry, the main
// window, and the message loop until a quit request.
#include "ApplicationTitle.h"
#include "ErrorText.h"
#include "Exception.h"
#include "ExceptionMessage.h"
#include "MessagePump.h"
#include "fMain.h"

#include <commctrl.h>
#include <windows.h>

#include <memory>
#include <string>

namespace {

constexpr char ApplicationClass[] = "TApplication";
constexpr int IconResource = 1;

std::string ProgramFile() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string full(path, length);
    return full.substr(full.find_last_of("\\/") + 1);
}

HICON Icon(HINSTANCE instance, int size) {
    return static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IconResource), IMAGE_ICON, size,
                                         size, LR_DEFAULTCOLOR));
}

void RegisterClasses(HINSTANCE instance) {
    WNDCLASSEXA application{};
    application.cbSize = sizeof application;
    application.lpfnWndProc = DefWindowProcA;
    application.hInstance = instance;
    application.hIcon = Icon(instance, 32);
    application.hIconSm = Icon(instance, 16);
    application.lpszClassName = ApplicationClass;
    RegisterClassExA(&application);

    WNDCLASSEXA form = application;
    form.lpfnWndProc = TfrmMain::WindowProcedure;
    form.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    form.lpszClassName = TfrmMain::ClassName;
    RegisterClassExA(&form);
}

// The hidden owner of the main window, as the application object has one: it carries the
// taskbar entry and its title; a tool window gets no entry of its own.
HWND CreateApplicationWindow(HINSTANCE instance) {
    return CreateWindowExA(0, ApplicationClass, ApplicationTitle,
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 0, 0,
                           0, 0, nullptr, nullptr, instance, nullptr);
}

std::unique_ptr<TfrmMain> CreateMainWindow(HINSTANCE instance, HWND owner, MessagePump& pump) {
    return std::make_unique<TfrmMain>(instance, owner, pump);
}

// Where creating the window failed, for the report.
const void* CreationAddress() {
    return reinterpret_cast<const void*>(&CreateMainWindow);
}

int ReportFailureToCreate(const std::string& className, const std::string& message) {
    const std::string text = StartupErrorText(className, ProgramFile(), CreationAddress(), message);
    MessageBoxA(nullptr, text.c_str(), "Erreur d'application", MB_OK | MB_ICONERROR | MB_TASKMODAL);
    return 1;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterClasses(instance);
    HWND application = CreateApplicationWindow(instance);

    MessagePump pump;
    std::unique_ptr<TfrmMain> frmMain;
    try {
        frmMain = CreateMainWindow(instance, application, pump);
    } catch (const Exception& error) {
        return ReportFailureToCreate(error.ClassName(), error.Message());
    } catch (...) {
        return ReportFailureToCreate("Exception", CurrentExceptionMessage());
    }
    ACCEL quitter{FALT | FVIRTKEY, 'Q', static_cast<WORD>(TfrmMain::QuitterCommand)};
    HACCEL accelerators = CreateAcceleratorTableA(&quitter, 1);
    pump.Attach(frmMain->Handle(), accelerators);
    frmMain->Show();
    pump.Run();
    // The client goes with the window: an open connection is closed without its event.
    frmMain.reset();
    DestroyAcceleratorTable(accelerators);
    DestroyWindow(application);
    return 0;
}
