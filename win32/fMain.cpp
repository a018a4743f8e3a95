/*
 * Builds the main window from Win32 controls and connects them with the handlers it inherits. The
 * constructor creates the window, the font and the controls, and only then sets eventsBound_,
 * before which Command ignores notifications. A control notifies its parent; ContainerProcedure
 * passes this from panels and group boxes to the top-level window, where Command picks the handler
 * and runs it under RunGuarded. In the other direction, the WindowOperations overrides read and
 * change the controls. components_ records the placed controls with their tags, for enabling by
 * tag and for the final unlabelling.
 */
#include "fMain.h"

#include "ApplicationTitle.h"
#include "ComponentNames.h"
#include "ControlRoles.h"
#include "HandlerGuard.h"
#include "MessagePump.h"

#include <commctrl.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr int ClientWidth = 809;
constexpr int ClientHeight = 342; // below the menu bar, status bar included
constexpr int OpeningLeft = 220;
constexpr int OpeningTop = 155;
constexpr int FontHeight = 11; // pixels: "MS Sans Serif" 8 at 96 dots per inch

// There is no sizing border and no maximize box, so the controls can keep fixed positions.
constexpr DWORD WindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
constexpr DWORD WindowExtendedStyle = WS_EX_TOOLWINDOW;

// The module's address on the plant's local network; the operator may type another one.
constexpr char DefaultHost[] = "192.168.1.100";

// A silent module would otherwise block the window for ever inside a read: with a limit the
// greeting or reply read fails with "Délai de lecture" and the usual error path reports it.
constexpr int ReadTimeoutMs = 5000;

constexpr DWORD Child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
constexpr DWORD Edit = Child | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD PushButton = Child | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD Label = Child | SS_LEFT;
constexpr DWORD GroupBox = Child | BS_GROUPBOX;
// SS_OWNERDRAW makes the static control ask its parent to paint it with WM_DRAWITEM, which ends in
// DrawPanel.
constexpr DWORD Panel = Child | SS_OWNERDRAW;

// Property holding the window procedure a control had before Subclass replaced it.
constexpr char OriginalProcedure[] = "QuenloOriginalProcedure";

// The panels and group boxes hold controls: what the controls tell their parent goes on to the
// window, which handles it.
LRESULT CALLBACK ContainerProcedure(HWND container, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before anything else, because WM_NCDESTROY removes the property and the original
    // procedure must still receive that message.
    const auto original = reinterpret_cast<WNDPROC>(GetPropA(container, OriginalProcedure));
    // The parameters go on unchanged, so Command still sees the handle of the control that was
    // used. GA_ROOT follows parents and not owners, so it stops at the main window and skips the
    // containers in between.
    if (message == WM_COMMAND || message == WM_DRAWITEM)
        return SendMessageA(GetAncestor(container, GA_ROOT), message, wParam, lParam);
    if (message == WM_NCDESTROY)
        RemovePropA(container, OriginalProcedure);
    return CallWindowProcA(original, container, message, wParam, lParam);
}

// The journal takes every key but Tab, which moves the focus on as from any other control.
LRESULT CALLBACK JournalProcedure(HWND journal, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto original = reinterpret_cast<WNDPROC>(GetPropA(journal, OriginalProcedure));
    if (message == WM_NCDESTROY)
        RemovePropA(journal, OriginalProcedure);
    LRESULT result = CallWindowProcA(original, journal, message, wParam, lParam);
    // lParam is a MSG pointer for WM_GETDLGCODE, and may be null even then. The message is tested
    // first, so the pointer is not followed for other messages.
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (message == WM_GETDLGCODE && key != nullptr && key->message == WM_KEYDOWN &&
        key->wParam == VK_TAB)
        result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
    return result;
}

void Subclass(HWND control, WNDPROC procedure) {
    // Stored before the new procedure is installed, since that procedure looks the property up
    // from its first message on.
    SetPropA(control, OriginalProcedure,
             reinterpret_cast<HANDLE>(GetWindowLongPtrA(control, GWLP_WNDPROC)));
    SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
}

// The shown part of a text: up to its first NUL.
std::string Shown(const std::string& text) {
    // Without a NUL, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

std::string TextOf(HWND window) {
    // One byte more than the length, for the terminator that GetWindowTextA writes. For "2000" the
    // buffer has 5 bytes, and the returned 4 cuts the terminator off again. The reported length
    // may be larger than the real one, so the copied count decides.
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    const int length = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

// A group box shows "&" as typed instead of making it a mnemonic.
std::string LiteralCaption(std::string_view text) {
    // For example, "a&b" becomes "a&&b", which the group box draws as "a&b".
    std::string caption;
    for (const char c : text) {
        caption += c;
        if (c == '&')
            caption += '&';
    }
    return caption;
}

} // namespace

// WindowOperations is the first base, so it is already constructed when WindowHandlers receives
// the reference. The controls behind it are null until the body has created them.
TfrmMain::TfrmMain(HINSTANCE instance, HWND owner, MessagePump& pump)
    : WindowHandlers(static_cast<WindowOperations&>(*this)), instance_(instance), pump_(pump),
      IdTCPClient(link_.Client()) {
    // The wanted client area is enlarged by the caption, the borders and a one-line menu bar
    // (TRUE). The left and top edges become negative, hence the differences used as width and
    // height below.
    RECT outer{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&outer, WindowStyle, TRUE, WindowExtendedStyle);
    MainMenu1 = CreateMenu();
    AppendMenuA(MainMenu1, MF_STRING, QuitterCommand, "&Quitter");
    // The last argument, this, reaches WindowProcedure in WM_NCCREATE and ties the window to the
    // object.
    handle_ = CreateWindowExA(WindowExtendedStyle, ClassName, "Tcp client Quenlo - Lm335 sur AI1.",
                              WindowStyle, OpeningLeft, OpeningTop, outer.right - outer.left,
                              outer.bottom - outer.top, owner, MainMenu1, instance, this);
    if (handle_ == nullptr)
        throw EWindowCreation("CreateWindowEx: " + std::to_string(GetLastError()));
    // A negative height asks for the character height instead of the cell height. 8 points at 96
    // dots per inch are 8 * 96 / 72 = 10.67 pixels, rounded to 11.
    font_ = CreateFontA(-FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    // Needs handle_ as the parent and font_ for each control, so it comes after both.
    CreateComponents();
    IdTCPClient.ReadTimeout = ReadTimeoutMs;
    eventsBound_ = true;
}

TfrmMain::~TfrmMain() {
    // The properties can be reached only while the windows exist, so the names go before
    // DestroyWindow.
    for (const Component& component : components_)
        ComponentNames::Unlabel(component.handle);
    // Destroys the child controls and the attached menu too; the font goes after the controls that
    // use it.
    DestroyWindow(handle_);
    DeleteObject(font_);
}

void TfrmMain::Show() {
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
    SetFocus(edtHost);
    SendMessageA(edtHost, EM_SETSEL, 0, -1);
}

// Creates one control at a position relative to its parent's client area, gives it the font,
// labels it and records it. A control that cannot be created ends the construction with an
// exception naming it.
HWND TfrmMain::Place(HWND parent, const char* className, const char* name, const char* text,
                     DWORD style, DWORD extendedStyle, int left, int top, int width, int height,
                     int tag) {
    // Identifiers run from 100 in creation order: 100 for the first control, 101 for the second.
    // They stay clear of IDOK (1) and IDCANCEL (2), which dialog navigation uses. For a child
    // window, the menu argument carries this identifier.
    const auto id = static_cast<UINT_PTR>(components_.size() + 100);
    HWND control = CreateWindowExA(extendedStyle, className, text, style, left, top, width, height,
                                   parent, reinterpret_cast<HMENU>(id), instance_, nullptr);
    if (control == nullptr)
        throw EWindowCreation(std::string(name) + ": " + std::to_string(GetLastError()));
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ComponentNames::Label(control, name, tag);
    components_.push_back({control, tag});
    return control;
}

HWND TfrmMain::PlaceContainer(HWND parent, const char* className, const char* name,
                              const char* text, DWORD style, int left, int top, int width,
                              int height) {
    // WS_EX_CONTROLPARENT: Tab goes through the controls inside, in their creation order.
    HWND container =
        Place(parent, className, name, text, style, WS_EX_CONTROLPARENT, left, top, width, height);
    // Done before the container gets children, so their first notifications already go on to the
    // window.
    Subclass(container, &ContainerProcedure);
    return container;
}

// In the order of the window's component list: the status bar, the left panel, the right panel
// with the command composer at its bottom; the client and the menu are the window's own.
void TfrmMain::CreateComponents() {
    // The CCS flags stop the bar from placing and sizing itself. Its top 317 plus its height 25
    // gives 342, the client height, so it lies at the bottom edge.
    StatusBar1 =
        Place(handle_, STATUSCLASSNAMEA, "StatusBar1", "",
              Child | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, 0, 317, ClientWidth, 25);
    CreateConnectionAndJournal();
    CreateTemperatureAndOut4();
    CreateCommandComposer();
}

void TfrmMain::CreateConnectionAndJournal() {
    // Its caption would sit under GroupBox3, so the panel shows none.
    Panel3 = PlaceContainer(handle_, "STATIC", "Panel3", "", Panel, 8, 8, 377, 305);
    GroupBox2 =
        PlaceContainer(Panel3, "BUTTON", "GroupBox2", "Connexion serveur", GroupBox, 8, 0, 361, 65);
    Label2 = Place(GroupBox2, "STATIC", "Label2", "Hote", Label, 0, 8, 30, 23, 13);
    Label3 = Place(GroupBox2, "STATIC", "Label3", "Port", Label, 0, 171, 30, 19, 13);
    edtHost =
        Place(GroupBox2, "EDIT", "edtHost", DefaultHost, Edit, WS_EX_CLIENTEDGE, 40, 26, 121, 21);
    edtPort = Place(GroupBox2, "EDIT", "edtPort", "2000", Edit, WS_EX_CLIENTEDGE, 200, 26, 41, 21);
    btnConnect =
        Place(GroupBox2, "BUTTON", "btnConnect", "Connexion", PushButton, 0, 248, 16, 105, 41);
    // Occupies the same rectangle as btnConnect and starts hidden, so one of the two shows at a
    // time as long as SetButtonVisible is called for both.
    btnDisconnect = Place(GroupBox2, "BUTTON", "btnDisconnect", "Deconnexion",
                          PushButton & ~WS_VISIBLE, 0, 248, 16, 105, 41);

    GroupBox3 = PlaceContainer(Panel3, "BUTTON", "GroupBox3", "Dialogue client/serveur ", GroupBox,
                               8, 72, 361, 225);
    // Created before memo1, so Tab reaches this button before the journal, although it lies below.
    Button4 = Place(GroupBox3, "BUTTON", "Button4", "Effacer", PushButton, 0, 8, 192, 345, 25);
    // Without ES_AUTOHSCROLL, long lines wrap at the box's width. The box is not read-only, so the
    // operator can type in it and move the caret, which AppendJournalLine has to allow for.
    memo1 = Place(GroupBox3, "EDIT", "memo1", "",
                  Child | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                  WS_EX_CLIENTEDGE, 8, 24, 345, 169);
    // No length limit: the largest the control takes.
    SendMessageA(memo1, EM_SETLIMITTEXT, 0, 0);
    Subclass(memo1, &JournalProcedure);
}

void TfrmMain::CreateTemperatureAndOut4() {
    // Panel3 ends at 8 + 377 = 385. This panel runs from 392 to 392 + 409 = 801, leaving a margin
    // of 8 in the client width of 809.
    Panel1 = PlaceContainer(handle_, "STATIC", "Panel1", "", Panel, 392, 8, 409, 305);
    // The literal is split after \xE9 because a hex escape takes in all hex digits that follow,
    // and the "e" would be read as one.
    GroupBox1 = PlaceContainer(Panel1, "BUTTON", "GroupBox1",
                               "Entr\xE9"
                               "e AI1 - Temp\xE9rature",
                               GroupBox, 8, 8, 193, 153);
    Label1 = Place(GroupBox1, "STATIC", "Label1", "Temp\xE9rature", Label, 0, 16, 32, 60, 13);
    // Command buttons start disabled; CommandTag is what SetCommandsEnabled finds them by.
    btnSendCommand = Place(GroupBox1, "BUTTON", "btnSendCommand", "Acquisition",
                           PushButton | WS_DISABLED, 0, 5, 56, 180, 89, CommandTag);
    Edtemperature = Place(GroupBox1, "EDIT", "Edtemperature", "?", Edit | ES_READONLY,
                          WS_EX_CLIENTEDGE, 88, 28, 81, 21);

    GroupBox5 =
        PlaceContainer(Panel1, "BUTTON", "GroupBox5", "Sortie OUT4", GroupBox, 208, 8, 193, 153);
    Button1 = Place(GroupBox5, "BUTTON", "Button1", "Mise \xE0 1", PushButton | WS_DISABLED, 0, 8,
                    18, 177, 63, CommandTag);
    Button2 = Place(GroupBox5, "BUTTON", "Button2", "Mise \xE0 0", PushButton | WS_DISABLED, 0, 5,
                    88, 180, 57, CommandTag);
}

void TfrmMain::CreateCommandComposer() {
    // This caption is only the opening one: SetFieldText replaces it for
    // OutputField::CommandCaption.
    GroupBox6 = PlaceContainer(Panel1, "BUTTON", "GroupBox6", "Commande : commande=?", GroupBox, 8,
                               168, 393, 129);
    Label4 = Place(GroupBox6, "STATIC", "Label4",
                   "Donn\xE9"
                   "e",
                   Label, 0, 8, 64, 38, 13);
    Label5 = Place(GroupBox6, "STATIC", "Label5", "Commande", Label, 0, 8, 32, 53, 13);
    Label6 = Place(GroupBox6, "STATIC", "Label6", "R\xE9ponse serveur", Label, 0, 16, 104, 81, 13);
    Button3 = Place(GroupBox6, "BUTTON", "Button3", "Envoyer", PushButton | WS_DISABLED, 0, 232, 16,
                    145, 59, CommandTag);
    // The numbers do not follow the rows: Edit2 stands beside "Commande" and Edit1 below it,
    // beside "Donnée".
    Edit2 = Place(GroupBox6, "EDIT", "Edit2", "commande", Edit, WS_EX_CLIENTEDGE, 72, 28, 137, 21);
    Edit1 = Place(GroupBox6, "EDIT", "Edit1", "donnee", Edit, WS_EX_CLIENTEDGE, 72, 60, 97, 21);
    Edit3 = Place(GroupBox6, "EDIT", "Edit3", "?", Edit | ES_READONLY, WS_EX_CLIENTEDGE, 112, 100,
                  265, 21);
    // Holds no controls, so it needs no ContainerProcedure; its own WM_DRAWITEM is passed on by
    // GroupBox6.
    Panel2 = Place(GroupBox6, "STATIC", "Panel2", "", Panel, 0, 8, 88, 377, 9);
    // No length limit on what the operator types.
    for (HWND edit : {edtHost, edtPort, Edit2, Edit1})
        SendMessageA(edit, EM_SETLIMITTEXT, 0, 0);
}

LRESULT CALLBACK TfrmMain::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    // The first message that carries the object's address, kept in the window's user data for all
    // later calls.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<TfrmMain*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // The pointer is null for messages that precede WM_NCCREATE, and handle_ is null until
    // CreateWindowExA has returned. Messages sent during creation therefore get the default
    // treatment.
    if (form == nullptr || form->handle_ != window)
        return DefWindowProcA(window, message, wParam, lParam);
    return form->Handle(message, wParam, lParam);
}

LRESULT TfrmMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // The menu item and the accelerator both arrive with lParam 0 and differ only in the high
        // word of wParam, which is not looked at.
        if (lParam == 0 && LOWORD(wParam) == QuitterCommand) {
            RunGuarded(handle_, [this] { Quitter1Click(); });
            return 0;
        }
        // What is left with lParam 0, such as the IDOK or IDCANCEL sent for Enter and Escape, is
        // dropped.
        if (lParam != 0)
            Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return 0;
    case WM_DRAWITEM:
        DrawPanel(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CLOSE:
        // Closing the main window ends the application, with no question asked.
        PostQuitMessage(0);
        // Not passed to DefWindowProcA, which would destroy the window at once; the destructor
        // does that after the loop has ended.
        return 0;
    default:
        return DefWindowProcA(handle_, message, wParam, lParam);
    }
}

void TfrmMain::Command(HWND control, UINT notification) {
    if (!eventsBound_)
        return;
    // One pointer type serves the inherited handlers and Button4Click alike. It stays null for
    // notifications that have no handler, such as changes of focus or edits in memo1.
    void (TfrmMain::*handler)() = nullptr;
    if (notification == BN_CLICKED) {
        if (control == btnConnect)
            handler = &TfrmMain::btnConnectClick;
        else if (control == btnDisconnect)
            handler = &TfrmMain::btnDisconnectClick;
        else if (control == btnSendCommand)
            handler = &TfrmMain::btnSendCommandClick;
        else if (control == Button1)
            handler = &TfrmMain::Button1Click;
        else if (control == Button2)
            handler = &TfrmMain::Button2Click;
        else if (control == Button3)
            handler = &TfrmMain::Button3Click;
        else if (control == Button4)
            handler = &TfrmMain::Button4Click;
    } else if (notification == EN_CHANGE) {
        // Only the operator's edits: the program never sets these two texts.
        if (control == Edit2)
            handler = &TfrmMain::Edit2Change;
        else if (control == Edit1)
            handler = &TfrmMain::Edit1Change;
    }
    if (handler != nullptr)
        RunGuarded(handle_, [this, handler] { (this->*handler)(); });
}

// The panels' bevels: raised for the two big ones, lowered for the bar in the command box.
void TfrmMain::DrawPanel(const DRAWITEMSTRUCT& item) const {
    // A copy, because item is const and DrawEdge takes a modifiable rectangle.
    RECT area = item.rcItem;
    FillRect(item.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(item.hDC, &area, item.hwndItem == Panel2 ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
}

std::string TfrmMain::ReadFieldText(InputField field) {
    return TextOf(InputWindow(field));
}

void TfrmMain::SetFieldText(OutputField field, const std::string& text) {
    HWND control = field == OutputField::Temperature    ? Edtemperature
                   : field == OutputField::CommandReply ? Edit3
                                                        : GroupBox6;
    // Only the group box treats "&" specially; in the edit boxes a doubled one would be visible.
    const std::string shown =
        field == OutputField::CommandCaption ? LiteralCaption(Shown(text)) : Shown(text);
    // Setting an equal text is skipped, which spares a redraw. The caption is compared with its
    // "&" doubled, as the window holds it.
    if (TextOf(control) != shown)
        SetWindowTextA(control, shown.c_str());
}

void TfrmMain::AppendJournalLine(const std::string& text) {
    // Only the last line is looked at: an empty one means an empty journal or one ending with a
    // line break. Appending stays as fast however long the journal grows.
    const auto lastLine = SendMessageA(memo1, EM_GETLINECOUNT, 0, 0) - 1;
    const auto lastLineStart = SendMessageA(memo1, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
    // In an empty journal the last line is 0 with length 0, so "A" is inserted as "A" plus a line
    // break. The last line is then 1, starting at 3 and again empty. If the operator has typed "x"
    // there, the length is 1 and the next text is inserted after a line break instead, with none
    // behind it.
    const bool onFreshLine =
        SendMessageA(memo1, EM_LINELENGTH, static_cast<WPARAM>(lastLineStart), 0) == 0;
    // The cut comes after the line break is added: on a fresh line, a text containing a NUL loses
    // its trailing break too, and the next call then starts with one.
    const std::string inserted = Shown(onFreshLine ? text + "\r\n" : "\r\n" + text);
    const auto end = static_cast<WPARAM>(GetWindowTextLengthA(memo1));
    // EM_REPLACESEL replaces the selection, so the caret is first moved to the end; otherwise text
    // the operator has selected would be overwritten.
    SendMessageA(memo1, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageA(memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(inserted.c_str()));
    SendMessageA(memo1, EM_SCROLLCARET, 0, 0);
}

void TfrmMain::ClearJournal() {
    SetWindowTextA(memo1, "");
}

void TfrmMain::SetButtonVisible(ToggledButton button, bool visible) {
    HWND control = ToggledWindow(button);
    // IsWindowVisible also depends on the parents, so it tells the button's own state only once
    // the main window is shown.
    if ((IsWindowVisible(control) != FALSE) == visible)
        return;
    if (!visible)
        ReleaseFocus(control);
    // SW_SHOWNA shows the button without activating it, so the focus stays where it is.
    ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

void TfrmMain::SetCommandsEnabled(bool enabled) {
    for (const Component& component : components_) {
        // Untagged controls have tag 0 and are passed over, as are buttons already in the wanted
        // state.
        if (component.tag != CommandTag || (IsWindowEnabled(component.handle) != FALSE) == enabled)
            continue;
        if (!enabled)
            ReleaseFocus(component.handle);
        EnableWindow(component.handle, enabled ? TRUE : FALSE);
    }
}

void TfrmMain::ProcessMessages() {
    // Messages handled here can start another handler before the calling one has finished.
    pump_.ProcessPending();
}

void TfrmMain::ShowMessage(const std::string& text) {
    // Returns only when the box is closed; until then the box runs its own message loop.
    MessageBoxA(handle_, Shown(text).c_str(), ApplicationTitle, MB_OK | MB_TASKMODAL);
}

// Taking the focus away before a control is hidden or disabled leaves the window itself with
// the focus, instead of the system handing it to the next control.
void TfrmMain::ReleaseFocus(HWND control) const {
    if (GetFocus() == control)
        SetFocus(handle_);
}

HWND TfrmMain::InputWindow(InputField field) const {
    return ControlFor(field, edtHost, edtPort, Edit2, Edit1);
}

HWND TfrmMain::ToggledWindow(ToggledButton button) const {
    return ControlFor(button, btnConnect, btnDisconnect, btnSendCommand);
}

void TfrmMain::Quitter1Click() {
    // Only posts the quit, as WM_CLOSE does, so the window still exists when this handler returns.
    PostQuitMessage(0);
}

void TfrmMain::Button4Click() {
    ClearJournal();
}
