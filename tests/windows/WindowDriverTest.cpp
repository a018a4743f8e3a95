// The Windows window driven from inside wine through its messages, as an operator would drive it:
// each test starts the program, finds its window and controls by their names, clicks (posted
// BM_CLICK: a sent click would block while its handler's box is open), types, reads back, and
// answers the message boxes by their caption. The module is the simulator, on the port given in
// QUENLO_MODULE_PORT; the program is QUENLO_WINDOW_EXE.
#include "ComponentNames.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Caption expected on the program's error boxes, and on the window that owns the main one. The
// main window has a longer caption of its own.
constexpr char Title[] = "QuenloClientTcpLm335";
// Upper limit of a wait, not a delay: WaitUntil returns as soon as its condition holds, so only a
// failing test spends the 20 s.
constexpr auto Patience = 20s;

// An unset variable reads as an empty string, because building a std::string from a null pointer
// is undefined. Callers therefore can't tell unset from empty.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Polls every 20 ms on the test's own thread. The condition is tried before the clock is read, so
// it runs at least once whatever the timeout. A condition that blocks, such as one calling TextOf
// on a busy window, can stretch the wait beyond the deadline.
bool WaitUntil(const std::function<bool()>& condition, Clock::duration timeout = Patience) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Asks the window itself with WM_GETTEXT, since GetWindowText does not fetch the text of a control
// in another process. The A form gives single-byte text, which is why the expected strings spell
// accents as bytes such as \xE9. The 5 s limit keeps a hung program from blocking the test.
std::string TextOf(HWND window) {
    char text[65536] = {};
    // Receives the number of characters copied, without the terminator. It starts at 0 so that a
    // call that gets no answer yields an empty string.
    DWORD_PTR length = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, &length);
    return std::string(text, length);
}

// A port on 127.0.0.1 bound and not listening: a connect to it is refused at once.
class RefusingPort {
public:
    // The port in the address stays 0, which lets the system pick a free one. The socket is never
    // put in the listening state, so the port is taken but nobody accepts on it.
    RefusingPort() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        // Reads back the port the system chose. It comes in network byte order, hence ntohs below.
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The socket has to stay open as long as the port is in use by the test: once closed, another
    // program could be given the same port and accept the connection.
    ~RefusingPort() { closesocket(socket_); }
    std::string Port() const { return std::to_string(port_); }

private:
    SOCKET socket_;
    unsigned short port_ = 0;
};

// EnumWindows hands its callback a single LPARAM, so what is looked for and what was found travel
// together in one structure.
struct BoxSearch {
    DWORD process;
    const char* caption;
    HWND found;
};

// Called by EnumWindows for each top-level window: TRUE moves on to the next one, FALSE stops at
// the first match. A BoxSearch must stay alive at the given address during the enumeration.
BOOL CALLBACK MatchBox(HWND window, LPARAM searchAddress) {
    auto* search = reinterpret_cast<BoxSearch*>(searchAddress);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    // #32770 is the system's class for dialogs, message boxes included. The process test leaves
    // out other programs' boxes. The caption comes last because TextOf sends a message and may
    // wait, so only visible dialogs of this program are asked.
    if (process != search->process || std::string(className) != "#32770" ||
        !IsWindowVisible(window) || TextOf(window) != search->caption)
        return TRUE;
    search->found = window;
    return FALSE;
}

// Runs the program as a separate process for each test. Clicks and keys are posted and return
// before the program has acted on them, so their effects are read through WaitUntil. Typed text is
// sent and is in place when Type returns.
class WindowTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test's body but still run TearDown, which
    // must therefore cope with a process that never started.
    void SetUp() override {
        const std::string program = Setting("QUENLO_WINDOW_EXE");
        ASSERT_FALSE(program.empty()) << "QUENLO_WINDOW_EXE is not set";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // The quotes keep a program path that holds spaces together as the first argument.
        std::string commandLine = "\"" + program + "\"";
        ASSERT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &process_))
            << "cannot start " << program;
        // The window appears some time after CreateProcessA returns, hence the polling. It is
        // found by class and caption, not by process, so the window of the preceding test must be
        // gone by now; TearDown sees to that.
        ASSERT_TRUE(WaitUntil([this] {
            window_ = FindWindowA("TfrmMain", "Tcp client Quenlo - Lm335 sur AI1.");
            return window_ != nullptr && IsWindowVisible(window_);
        })) << "no window";
        // Up once the host field has the focus: shown, the window holds it itself for a moment,
        // and a Tab posted to it then only brings the focus to the host field.
        ASSERT_TRUE(WaitUntil([this] { return Focus() == Control("edtHost"); }))
            << "the focus is on " << ComponentNames::NameOf(Focus());
    }

    // Leaves no program behind, whether the test closed it, left it open or blocked it. A null
    // handle means that CreateProcessA failed and there is nothing to end.
    void TearDown() override {
        if (process_.hProcess == nullptr)
            return;
        // A wait of 0 ms only asks whether the process has ended, as it has after the tests that
        // quit. Otherwise it gets 10 s to close by itself before it is killed, for instance when a
        // box left open holds it.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            PostMessageA(window_, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT)
                TerminateProcess(process_.hProcess, 99);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    // A missing control records a failure but does not stop the test: the caller goes on with a
    // null handle.
    HWND Control(const std::string& name) const {
        HWND control = ComponentNames::Find(window_, name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    std::string Text(const std::string& name) const { return TextOf(Control(name)); }
    bool Visible(const std::string& name) const { return IsWindowVisible(Control(name)) != FALSE; }
    bool Enabled(const std::string& name) const { return IsWindowEnabled(Control(name)) != FALSE; }
    void Click(const std::string& name) const { PostMessageA(Control(name), BM_CLICK, 0, 0); }
    // Replaces the field's text as typing does: all selected, then one character at a time.
    void Type(const std::string& name, const std::string& text) const {
        HWND field = Control(name);
        SendMessageA(field, EM_SETSEL, 0, -1);
        SendMessageA(field, WM_CLEAR, 0, 0);
        // The characters are sent, so each has been handled before the next one leaves. The cast
        // matters for bytes above 127: with a signed char, \xE9 would be sign-extended into a
        // different character code.
        for (const char c : text)
            SendMessageA(field, WM_CHAR, static_cast<unsigned char>(c), 1);
    }
    std::string Journal() const { return Text("memo1"); }
    // Looks for the text anywhere in the journal, so a line written by an earlier step satisfies
    // it at once. Each expected text should be one that only the step under test can write.
    bool JournalHas(const std::string& text) const {
        return WaitUntil([&] { return Journal().find(text) != std::string::npos; });
    }

    // The message box with that caption, waited for; nullptr when none came.
    HWND Box(const char* caption) const {
        // The found field starts null and is set only by MatchBox, so after a wait that ran out
        // the caller gets nullptr.
        BoxSearch search{process_.dwProcessId, caption, nullptr};
        WaitUntil([&] {
            EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        });
        return search.found;
    }
    // The box's text (its static control), then the box closed with its OK button.
    static std::string AnswerBox(HWND box) {
        // The text has to be read first, since the static control goes away with the box.
        const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        // The owner window is disabled while the box is open. Waiting for the box to be gone lets
        // the test's next step reach the main window in its normal state.
        WaitUntil([box] { return !IsWindow(box); });
        return text;
    }

    // Seeing Deconnexion is the proof of success. A failed ASSERT leaves only this method: the
    // failure is recorded, but the calling test carries on.
    void ConnectToTheSimulator() {
        Type("edtHost", "127.0.0.1");
        Type("edtPort", Setting("QUENLO_MODULE_PORT"));
        Click("btnConnect");
        ASSERT_TRUE(WaitUntil([this] { return Visible("btnDisconnect"); })) << Journal();
    }

    // A key pressed and let go, as typing posts it: the release after the press.
    static void Press(HWND target, UINT key) {
        // Posted keys go through the program's own message loop, where Tab and the other keys get
        // their meaning; a sent message would bypass that loop.
        PostMessageA(target, WM_KEYDOWN, key, 1);
        // Bits 31 and 30 say that the key is being let go and was down before; the low 1 is the
        // repeat count.
        PostMessageA(target, WM_KEYUP, key, 0xC0000001);
    }

    // GetFocus knows only the calling thread's windows, so the thread that owns the main window is
    // asked instead. The result is null while none of that thread's windows has the focus.
    HWND Focus() const {
        GUITHREADINFO focus{};
        focus.cbSize = sizeof focus;
        GetGUIThreadInfo(GetWindowThreadProcessId(window_, nullptr), &focus);
        return focus.hwndFocus;
    }

    // Gives the program 15 s to end. If it is still running, GetExitCodeProcess reports 259
    // (STILL_ACTIVE), and the same value remains if the call fails, so neither case can pass for
    // an exit code of 0.
    DWORD ExitCode() const {
        WaitForSingleObject(process_.hProcess, 15000);
        DWORD code = 259;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    // Zeroed, so that TearDown can recognise a process that was never created.
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// One expected control. An empty parent name stands for the main window. Right and bottom lie one
// past the last pixel: edtHost, from 40 to 161 and from 26 to 47, is 121 wide and 21 high.
// Captions are single-byte text, and a literal is split after \xE9 where the next letter is a
// hexadecimal digit, which would otherwise join the escape.
struct Placement {
    const char* name;
    const char* parent;
    RECT rect; // left, top, right, bottom in the parent's client area
    const char* text;
};

// The inventory: every control at its place in its parent, with its caption or text.
const Placement Inventory[] = {
    {"StatusBar1", "", {0, 317, 809, 342}, ""},
    {"Panel3", "", {8, 8, 385, 313}, ""},
    {"GroupBox2", "Panel3", {8, 0, 369, 65}, "Connexion serveur"},
    {"Label2", "GroupBox2", {8, 30, 31, 43}, "Hote"},
    {"Label3", "GroupBox2", {171, 30, 190, 43}, "Port"},
    {"edtHost", "GroupBox2", {40, 26, 161, 47}, "192.168.1.100"},
    {"edtPort", "GroupBox2", {200, 26, 241, 47}, "2000"},
    {"btnConnect", "GroupBox2", {248, 16, 353, 57}, "Connexion"},
    {"btnDisconnect", "GroupBox2", {248, 16, 353, 57}, "Deconnexion"},
    {"GroupBox3", "Panel3", {8, 72, 369, 297}, "Dialogue client/serveur "},
    {"Button4", "GroupBox3", {8, 192, 353, 217}, "Effacer"},
    {"memo1", "GroupBox3", {8, 24, 353, 193}, ""},
    {"Panel1", "", {392, 8, 801, 313}, ""},
    {"GroupBox1",
     "Panel1",
     {8, 8, 201, 161},
     "Entr\xE9"
     "e AI1 - Temp\xE9rature"},
    {"Label1", "GroupBox1", {16, 32, 76, 45}, "Temp\xE9rature"},
    {"btnSendCommand", "GroupBox1", {5, 56, 185, 145}, "Acquisition"},
    {"Edtemperature", "GroupBox1", {88, 28, 169, 49}, "?"},
    {"GroupBox5", "Panel1", {208, 8, 401, 161}, "Sortie OUT4"},
    {"Button1", "GroupBox5", {8, 18, 185, 81}, "Mise \xE0 1"},
    {"Button2", "GroupBox5", {5, 88, 185, 145}, "Mise \xE0 0"},
    {"GroupBox6", "Panel1", {8, 168, 401, 297}, "Commande : commande=?"},
    {"Label4",
     "GroupBox6",
     {8, 64, 46, 77},
     "Donn\xE9"
     "e"},
    {"Label5", "GroupBox6", {8, 32, 61, 45}, "Commande"},
    {"Label6", "GroupBox6", {16, 104, 97, 117}, "R\xE9ponse serveur"},
    {"Button3", "GroupBox6", {232, 16, 377, 75}, "Envoyer"},
    {"Edit2", "GroupBox6", {72, 28, 209, 49}, "commande"},
    {"Edit1", "GroupBox6", {72, 60, 169, 81}, "donnee"},
    {"Edit3", "GroupBox6", {112, 100, 377, 121}, "?"},
    {"Panel2", "GroupBox6", {8, 88, 385, 97}, ""},
};

TEST_F(WindowTest, OpensAsDesigned) {
    for (const Placement& placement : Inventory) {
        HWND control = Control(placement.name);
        HWND parent = GetParent(control);
        RECT rect;
        GetWindowRect(control, &rect);
        // GetWindowRect answers in screen coordinates. A null source window means the screen, and
        // the rectangle is converted as two points, its corners, into the parent's client area,
        // where the inventory is expressed.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(ComponentNames::NameOf(parent), placement.parent) << placement.name;
        EXPECT_EQ(rect.left, placement.rect.left) << placement.name;
        EXPECT_EQ(rect.top, placement.rect.top) << placement.name;
        EXPECT_EQ(rect.right, placement.rect.right) << placement.name;
        EXPECT_EQ(rect.bottom, placement.rect.bottom) << placement.name;
        EXPECT_EQ(TextOf(control), placement.text) << placement.name;
        // The tag 99 marks the command group. The comparison works both ways: the four buttons
        // must carry it and no other control in the inventory may. At opening, exactly the tagged
        // ones are disabled.
        const bool command = ComponentNames::TagOf(control) == 99;
        EXPECT_EQ(command, std::string(placement.name) == "btnSendCommand" ||
                               std::string(placement.name) == "Button1" ||
                               std::string(placement.name) == "Button2" ||
                               std::string(placement.name) == "Button3")
            << placement.name;
        EXPECT_EQ(IsWindowEnabled(control) != FALSE, !command) << placement.name;
        // Connexion and Deconnexion occupy the same rectangle, so only one of them may be visible
        // at a time.
        EXPECT_EQ(IsWindowVisible(control) != FALSE, std::string(placement.name) != "btnDisconnect")
            << placement.name;
    }
    for (const char* readOnly : {"Edtemperature", "Edit3"})
        EXPECT_NE(GetWindowLongA(Control(readOnly), GWL_STYLE) & ES_READONLY, 0) << readOnly;
    // A multiline edit control wraps its lines only when it has neither horizontal scrolling
    // style, so both must be absent.
    const LONG journalStyle = GetWindowLongA(Control("memo1"), GWL_STYLE);
    EXPECT_NE(journalStyle & ES_MULTILINE, 0);
    EXPECT_NE(journalStyle & WS_VSCROLL, 0);
    EXPECT_EQ(journalStyle & (ES_AUTOHSCROLL | WS_HSCROLL), 0) << "word wrap";
    EXPECT_EQ(Journal(), "");

    // Fixed size with the close box alone, at its place, the tool window's caption.
    EXPECT_EQ(TextOf(window_), "Tcp client Quenlo - Lm335 sur AI1.");
    const LONG style = GetWindowLongA(window_, GWL_STYLE);
    EXPECT_NE(style & WS_SYSMENU, 0);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_NE(GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    RECT outer;
    GetWindowRect(window_, &outer);
    EXPECT_EQ(outer.left, 220);
    EXPECT_EQ(outer.top, 155);
    RECT client;
    GetClientRect(window_, &client);
    // A client rectangle starts at 0,0, so its right and bottom are the width and the height.
    EXPECT_EQ(client.right, 809);
    EXPECT_EQ(client.bottom, 342);
    // Wine keeps a menu's items in its own process: the menu bar's "Quitter" is shown by Alt+Q's
    // test and the screenshot.
    EXPECT_NE(GetMenu(window_), nullptr);
    // The taskbar entry is the application's window, which owns the main window.
    EXPECT_EQ(TextOf(GetWindow(window_, GW_OWNER)), Title);

    EXPECT_EQ(Focus(), Control("edtHost"));
    DWORD start = 1, end = 0;
    SendMessageA(Control("edtHost"), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 13u) << "the host's text selected";
}

// Tab goes through the controls in the design's order, skipping the hidden and the disabled ones
// (at opening Deconnexion and the command group), leaves the journal, and comes back round.
TEST_F(WindowTest, TabFollowsTheDesignsOrder) {
    // SetUp leaves the focus on edtHost, so the list starts with the control after it and ends
    // with edtHost, which closes the round in nine presses.
    const std::vector<std::string> order = {"edtPort", "btnConnect",    "Button4",
                                            "memo1",   "Edtemperature", "Edit2",
                                            "Edit1",   "Edit3",         "edtHost"};
    for (const std::string& next : order) {
        Press(Focus(), VK_TAB);
        // The key is posted, so the focus must have arrived before the next press; otherwise the
        // next Tab would go to the old control.
        EXPECT_TRUE(WaitUntil([&] { return Focus() == Control(next); }, 5s))
            << next << ", not " << ComponentNames::NameOf(Focus());
    }
    EXPECT_EQ(Journal(), "") << "no tab typed into the journal";
}

// Enter and Space click the button that has the focus (no button is the default one).
TEST_F(WindowTest, EnterAndSpaceClickTheFocusedButton) {
    for (const UINT key : {VK_RETURN, VK_SPACE}) {
        // Gives Effacer something to erase: an empty journal afterwards then proves the click.
        // Sending the character straight to the journal leaves the focus where it is.
        SendMessageA(Control("memo1"), WM_CHAR, 'x', 1);
        ASSERT_EQ(Journal(), "x");
        // From the host field Button4 is the third Tab stop. A round that finds the focus already
        // there presses no Tab, and the limit of 20 ends the search if it is never reached.
        for (int tab = 0; Focus() != Control("Button4") && tab < 20; ++tab) {
            const HWND before = Focus();
            Press(before, VK_TAB);
            WaitUntil([&] { return Focus() != before; }, 5s);
        }
        ASSERT_EQ(Focus(), Control("Button4"));
        Press(Focus(), key);
        EXPECT_TRUE(WaitUntil([this] { return Journal().empty(); }, 5s)) << key;
    }
}

// One session whose steps build on each other: Mise à 0 comes just before the free request, which
// is why OUT4=? must then be answered with OUT4=0.
TEST_F(WindowTest, ConnectsAndRunsEachCommand) {
    ConnectToTheSimulator();
    EXPECT_TRUE(
        JournalHas("- Client dit : Connexion \xE9tablie\r\n>>> Serveur r\xE9pond -> Module"))
        << Journal();
    EXPECT_FALSE(Visible("btnConnect"));
    for (const char* command : {"btnSendCommand", "Button1", "Button2", "Button3"})
        EXPECT_TRUE(Enabled(command)) << command;

    Click("btnSendCommand");
    ASSERT_TRUE(WaitUntil([this] {
        const std::string shown = Text("Edtemperature");
        // The suffix takes two characters, the degree sign and C, so more than two means that the
        // module's reply stands before it. The initial ? and an empty reply both fail.
        return shown.size() > 2 && shown.ends_with("\xB0"
                                                   "C");
    })) << Text("Edtemperature");
    EXPECT_TRUE(JournalHas("Client envoie -> Temp=?\r\n>>> Serveur r\xE9pond -> ")) << Journal();

    Click("Button1");
    EXPECT_TRUE(JournalHas("Client envoie -> OUT4=1\r\n>>> Serveur r\xE9pond -> OUT4=1"))
        << Journal();
    Click("Button2");
    EXPECT_TRUE(JournalHas("Client envoie -> OUT4=0\r\n>>> Serveur r\xE9pond -> OUT4=0"))
        << Journal();

    Type("Edit2", "OUT4");
    Type("Edit1", "?");
    // Read without waiting: the characters were sent, and the caption is expected to have followed
    // each change by the time Type returns.
    EXPECT_EQ(Text("GroupBox6"), "Commande : OUT4=?");
    Click("Button3");
    EXPECT_TRUE(WaitUntil([this] { return Text("Edit3") == "OUT4=0"; })) << Text("Edit3");
    EXPECT_TRUE(JournalHas("Client envoie -> OUT4=?\r\n>>> Serveur r\xE9pond -> OUT4=0"))
        << Journal();

    Click("btnDisconnect");
    ASSERT_TRUE(WaitUntil([this] { return Visible("btnConnect"); }));
    EXPECT_FALSE(Visible("btnDisconnect"));
    // Buttons and journal are waited for separately, as the button may change before the last line
    // is written. ends_with also requires that nothing follows the farewell.
    EXPECT_TRUE(WaitUntil([this] {
        return Journal().ends_with("\r\n- Client dit -> deconnect\xE9.");
    })) << Journal();
    EXPECT_FALSE(Enabled("Button1"));
}

TEST_F(WindowTest, RefusedConnectionIsShownInABoxWithTheApplicationTitle) {
    // Must live until the end of the test, since its destructor gives the port up.
    const RefusingPort refusing;
    Type("edtHost", "127.0.0.1");
    Type("edtPort", refusing.Port());
    Click("btnConnect");
    HWND box = Box(Title);
    ASSERT_NE(box, nullptr) << Journal();
    // 10061 is WSAECONNREFUSED. The box must be answered before the main window can be used again.
    EXPECT_EQ(AnswerBox(box), "Erreur de socket # 10061\r\nConnexion refus\xE9"
                              "e.");
    EXPECT_TRUE(JournalHas("- Client dit : Erreur Tcp sur -> 127.0.0.1 Port " + refusing.Port()))
        << Journal();
    EXPECT_TRUE(Visible("btnConnect"));
    EXPECT_TRUE(Enabled("btnSendCommand")) << "enabled after any failure";
}

TEST_F(WindowTest, PortTextThatIsNotAnIntegerReachesTheDefaultErrorBox) {
    // The space inside the text makes the conversion to a number fail. The empty journal checked
    // below shows that no connection error was reported.
    Type("edtPort", "20 00");
    Click("btnConnect");
    HWND box = Box(Title);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(AnswerBox(box), "'20 00' n'est pas une valeur enti\xE8re correcte.");
    EXPECT_EQ(Journal(), "");
    EXPECT_TRUE(Visible("btnConnect"));
    // Unlike a refused connection, this failure leaves the command group disabled.
    EXPECT_FALSE(Enabled("btnSendCommand"));
}

TEST_F(WindowTest, AltQQuitsWhileConnectedWithExitCodeZero) {
    ConnectToTheSimulator();
    // Bit 29 says that Alt is held down, which is what makes this Alt+Q. The message is posted so
    // that the program's loop can recognise the shortcut.
    PostMessageA(window_, WM_SYSKEYDOWN, 'Q', 1 << 29);
    EXPECT_EQ(ExitCode(), 0u);
}

TEST_F(WindowTest, CloseBoxQuitsWithExitCodeZero) {
    // The command that the window's close box issues, rather than the WM_CLOSE that TearDown
    // posts.
    PostMessageA(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(ExitCode(), 0u);
}

} // namespace
