#pragma once

#include "Exception.h"
#include "TIdTCPClient.h"
#include "WindowHandlers.h"
#include "WindowOperations.h"

#include <windows.h>

#include <string>
#include <vector>

class MessagePump;

// The system refused a window or a control.
DECLARE_EXCEPTION(EWindowCreation, Exception);

// The one window of the application on the Win32 API (its ANSI side, so that every text stays
// Windows-1252 bytes): connection box and journal on the left, temperature, OUT4 and
// free-command boxes on the right. The presenter drives it through WindowOperations.
class TfrmMain : public WindowOperations, private WindowHandlers {
public:
    // Value of the Tag that marks the command group.
    static constexpr int CommandTag = 99;
    static constexpr char ClassName[] = "TfrmMain";
    // The menu command's identifier; clear of IDOK and IDCANCEL, which Enter and Escape send.
    static constexpr UINT QuitterCommand = 40001;

    // Creates the window and its components, hidden, owned by the application's window.
    TfrmMain(HINSTANCE instance, HWND owner, MessagePump& pump);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    HWND Handle() const { return handle_; }
    // Shows the window at its place, the focus in edtHost with its text selected.
    void Show();

    std::string ReadFieldText(InputField field) override;
    void SetFieldText(OutputField field, const std::string& text) override;
    void AppendJournalLine(const std::string& text) override;
    void ClearJournal() override;
    void SetButtonVisible(ToggledButton button, bool visible) override;
    void SetCommandsEnabled(bool enabled) override;
    void ProcessMessages() override;
    void ShowMessage(const std::string& text) override;

private:
    struct Component {
        HWND handle;
        int tag;
    };

public:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

private:
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(HWND control, UINT notification);
    void DrawPanel(const DRAWITEMSTRUCT& item) const;

    void CreateComponents();
    void CreateConnectionAndJournal();
    void CreateTemperatureAndOut4();
    void CreateCommandComposer();
    HWND Place(HWND parent, const char* className, const char* name, const char* text, DWORD style,
               DWORD extendedStyle, int left, int top, int width, int height, int tag = 0);
    HWND PlaceContainer(HWND parent, const char* className, const char* name, const char* text,
                        DWORD style, int left, int top, int width, int height);
    HWND InputWindow(InputField field) const;
    HWND ToggledWindow(ToggledButton button) const;
    void ReleaseFocus(HWND control) const;

    void Quitter1Click();
    void Button4Click();

    HINSTANCE instance_;
    MessagePump& pump_;
    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    HMENU MainMenu1 = nullptr;
    TIdTCPClient& IdTCPClient;
    HWND StatusBar1 = nullptr;
    HWND Panel3 = nullptr;
    HWND GroupBox2 = nullptr;
    HWND Label2 = nullptr;
    HWND edtHost = nullptr;
    HWND Label3 = nullptr;
    HWND edtPort = nullptr;
    HWND btnConnect = nullptr;
    HWND btnDisconnect = nullptr;
    HWND Panel1 = nullptr;
    HWND GroupBox1 = nullptr;
    HWND Label1 = nullptr;
    HWND btnSendCommand = nullptr;
    HWND Edtemperature = nullptr;
    HWND GroupBox5 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND GroupBox6 = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    HWND Label6 = nullptr;
    HWND Button3 = nullptr;
    HWND Edit2 = nullptr;
    HWND Edit1 = nullptr;
    HWND Edit3 = nullptr;
    HWND Panel2 = nullptr;
    HWND GroupBox3 = nullptr;
    HWND Button4 = nullptr;
    HWND memo1 = nullptr;

    // In the inventory's order, for SetCommandsEnabled.
    std::vector<Component> components_;
    // The edit boxes' changes reach their handlers only once the window is built.
    bool eventsBound_ = false;
};
