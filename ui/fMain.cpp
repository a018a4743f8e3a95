#include "fMain.h"

#include "ApplicationIdentity.h"
#include "ControlRoles.h"
#include "HandlerGuard.h"
#include "MessageBox.h"
#include "Windows1252.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <limits>

namespace {

constexpr int ClientWidth = 809;
constexpr int ClientHeight = 342; // below the menu bar, status bar included
constexpr int StatusBarHeight = 25;
constexpr int OpeningLeft = 220;
constexpr int OpeningTop = 155;
constexpr int FontPixelSize = 11;

// The module's address on the plant's local network; the operator may type another one.
constexpr char DefaultHost[] = "192.168.1.100";

// A silent module would otherwise block the window for ever inside a read: with a limit the
// greeting or reply read fails with "Délai de lecture" and the usual error path reports it.
constexpr int ReadTimeoutMs = 5000;

QFrame* NewPanel(QWidget* parent, QFrame::Shadow bevel) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | bevel);
    panel->setLineWidth(1);
    return panel;
}

QLineEdit* NewEdit(const QString& text, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    // Qt would stop at 32767 characters and cut a longer pasted command without notice.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QPushButton* NewButton(QWidget* parent, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    // Enter clicks the focused button, as Space does.
    button->setAutoDefault(true);
    return button;
}

// A group box shows "&" as typed instead of making it a mnemonic.
QString LiteralTitle(const QString& text) {
    QString title = text;
    return title.replace(QLatin1Char('&'), QLatin1String("&&"));
}

void LabelField(QLabel* label, QLineEdit* field) {
    label->setBuddy(field);
    field->setAccessibleName(label->text());
}

// Taking the focus away before a control is hidden or disabled leaves the window itself with
// the focus, instead of Qt handing it to the next control.
void ReleaseFocus(QWidget* control) {
    if (control->window()->focusWidget() == control)
        control->clearFocus();
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent), WindowHandlers(static_cast<WindowOperations&>(*this)),
      IdTCPClient(link_.Client()) {
    SetWindowProperties();
    CreateComponents();
    SetTabOrder();
    BindEvents();
    OpenAtPlace();
}

void TfrmMain::AddComponent(QObject* component, const char* name, int tag) {
    component->setObjectName(QLatin1String(name));
    component->setProperty("Tag", tag);
    components_.push_back(component);
}

void TfrmMain::Place(QWidget* control, const char* name, int left, int top, int width, int height,
                     int tag) {
    control->setGeometry(left, top, width, height);
    AddComponent(control, name, tag);
}

void TfrmMain::PlaceLabel(QLabel* label, const char* name, int left, int top, int width,
                          int height) {
    // Never narrower than its text, so a font wider than the design's never clips it.
    Place(label, name, left, top, std::max(width, label->sizeHint().width()), height);
}

// In the order of the window's component list: the status bar, the left panel, the right panel
// with the command composer at its bottom, the client, the menu.
void TfrmMain::CreateComponents() {
    auto* clientArea = new QWidget(this);
    clientArea->setFixedSize(ClientWidth, ClientHeight - StatusBarHeight);
    setCentralWidget(clientArea);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(StatusBarHeight);
    setStatusBar(StatusBar1);
    AddComponent(StatusBar1, "StatusBar1");

    CreateConnectionAndJournal(clientArea);
    CreateTemperatureAndOut4(clientArea);
    CreateCommandComposer();

    IdTCPClient.ReadTimeout = ReadTimeoutMs;

    CreateMenu();
}

void TfrmMain::CreateConnectionAndJournal(QWidget* clientArea) {
    // Its caption would sit under GroupBox3, so the panel shows none.
    Panel3 = NewPanel(clientArea, QFrame::Raised);
    Place(Panel3, "Panel3", 8, 8, 377, 305);
    GroupBox2 = new QGroupBox(QStringLiteral("Connexion serveur"), Panel3);
    Place(GroupBox2, "GroupBox2", 8, 0, 361, 65);
    Label2 = new QLabel(QStringLiteral("Hote"), GroupBox2);
    PlaceLabel(Label2, "Label2", 8, 30, 23, 13);
    Label3 = new QLabel(QStringLiteral("Port"), GroupBox2);
    PlaceLabel(Label3, "Label3", 171, 30, 19, 13);
    edtHost = NewEdit(QLatin1String(DefaultHost), GroupBox2);
    Place(edtHost, "edtHost", 40, 26, 121, 21);
    edtPort = NewEdit(QStringLiteral("2000"), GroupBox2);
    Place(edtPort, "edtPort", 200, 26, 41, 21);
    btnConnect = NewButton(GroupBox2, QStringLiteral("Connexion"));
    Place(btnConnect, "btnConnect", 248, 16, 105, 41);
    btnDisconnect = NewButton(GroupBox2, QStringLiteral("Deconnexion"));
    Place(btnDisconnect, "btnDisconnect", 248, 16, 105, 41);
    btnDisconnect->setHidden(true);
    LabelField(Label2, edtHost);
    LabelField(Label3, edtPort);

    GroupBox3 = new QGroupBox(QStringLiteral("Dialogue client/serveur "), Panel3);
    Place(GroupBox3, "GroupBox3", 8, 72, 361, 225);
    Button4 = NewButton(GroupBox3, QStringLiteral("Effacer"));
    Place(Button4, "Button4", 8, 192, 345, 25);
    memo1 = new QPlainTextEdit(GroupBox3);
    memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo1->setTabChangesFocus(true);
    Place(memo1, "memo1", 8, 24, 345, 169);
}

void TfrmMain::CreateTemperatureAndOut4(QWidget* clientArea) {
    Panel1 = NewPanel(clientArea, QFrame::Raised);
    Place(Panel1, "Panel1", 392, 8, 409, 305);
    GroupBox1 = new QGroupBox(QStringLiteral("Entrée AI1 - Température"), Panel1);
    Place(GroupBox1, "GroupBox1", 8, 8, 193, 153);
    Label1 = new QLabel(QStringLiteral("Température"), GroupBox1);
    PlaceLabel(Label1, "Label1", 16, 32, 60, 13);
    btnSendCommand = NewButton(GroupBox1, QStringLiteral("Acquisition"));
    Place(btnSendCommand, "btnSendCommand", 5, 56, 180, 89, CommandTag);
    btnSendCommand->setEnabled(false);
    Edtemperature = NewEdit(QStringLiteral("?"), GroupBox1);
    Edtemperature->setReadOnly(true);
    Place(Edtemperature, "Edtemperature", 88, 28, 81, 21);
    LabelField(Label1, Edtemperature);

    GroupBox5 = new QGroupBox(QStringLiteral("Sortie OUT4"), Panel1);
    Place(GroupBox5, "GroupBox5", 208, 8, 193, 153);
    Button1 = NewButton(GroupBox5, QStringLiteral("Mise à 1"));
    Place(Button1, "Button1", 8, 18, 177, 63, CommandTag);
    Button1->setEnabled(false);
    Button2 = NewButton(GroupBox5, QStringLiteral("Mise à 0"));
    Place(Button2, "Button2", 5, 88, 180, 57, CommandTag);
    Button2->setEnabled(false);
}

void TfrmMain::CreateCommandComposer() {
    GroupBox6 = new QGroupBox(QStringLiteral("Commande : commande=?"), Panel1);
    Place(GroupBox6, "GroupBox6", 8, 168, 393, 129);
    Label4 = new QLabel(QStringLiteral("Donnée"), GroupBox6);
    PlaceLabel(Label4, "Label4", 8, 64, 38, 13);
    Label5 = new QLabel(QStringLiteral("Commande"), GroupBox6);
    PlaceLabel(Label5, "Label5", 8, 32, 53, 13);
    Label6 = new QLabel(QStringLiteral("Réponse serveur"), GroupBox6);
    PlaceLabel(Label6, "Label6", 16, 104, 81, 13);
    Button3 = NewButton(GroupBox6, QStringLiteral("Envoyer"));
    Place(Button3, "Button3", 232, 16, 145, 59, CommandTag);
    Button3->setEnabled(false);
    Edit2 = NewEdit(QStringLiteral("commande"), GroupBox6);
    Place(Edit2, "Edit2", 72, 28, 137, 21);
    Edit1 = NewEdit(QStringLiteral("donnee"), GroupBox6);
    Place(Edit1, "Edit1", 72, 60, 97, 21);
    Edit3 = NewEdit(QStringLiteral("?"), GroupBox6);
    Edit3->setReadOnly(true);
    Place(Edit3, "Edit3", 112, 100, 265, 21);
    Panel2 = NewPanel(GroupBox6, QFrame::Sunken);
    Place(Panel2, "Panel2", 8, 88, 377, 9);
    LabelField(Label5, Edit2);
    LabelField(Label4, Edit1);
    LabelField(Label6, Edit3);
}

void TfrmMain::CreateMenu() {
    MainMenu1 = new QMenuBar(this);
    setMenuBar(MainMenu1);
    AddComponent(MainMenu1, "MainMenu1");
    Quitter1 = MainMenu1->addAction(QStringLiteral("&Quitter"));
    AddComponent(Quitter1, "Quitter1");
}

void TfrmMain::SetTabOrder() {
    QWidget* const order[] = {edtHost, edtPort,        btnConnect,    btnDisconnect, Button4,
                              memo1,   btnSendCommand, Edtemperature, Button1,       Button2,
                              Button3, Edit2,          Edit1,         Edit3};
    QWidget* previous = nullptr;
    for (QWidget* control : order) {
        if (previous)
            setTabOrder(previous, control);
        previous = control;
    }
}

void TfrmMain::BindEvents() {
    // Every handler runs guarded: an error that escapes it ends in the default error box.
    // The handlers shared with the other window are members of WindowHandlers: calling them
    // through their own class spares a conversion to a pointer to a TfrmMain member.
    auto guarded = [this](auto handler) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(btnConnect, &QPushButton::clicked, this, guarded(&TfrmMain::btnConnectClick));
    connect(btnDisconnect, &QPushButton::clicked, this, guarded(&TfrmMain::btnDisconnectClick));
    connect(btnSendCommand, &QPushButton::clicked, this, guarded(&TfrmMain::btnSendCommandClick));
    connect(Button1, &QPushButton::clicked, this, guarded(&TfrmMain::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TfrmMain::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TfrmMain::Button3Click));
    // Only the operator's edits: the program never sets these two texts.
    connect(Edit2, &QLineEdit::textEdited, this, guarded(&TfrmMain::Edit2Change));
    connect(Edit1, &QLineEdit::textEdited, this, guarded(&TfrmMain::Edit1Change));
    connect(Button4, &QPushButton::clicked, this, guarded(&TfrmMain::Button4Click));
    connect(Quitter1, &QAction::triggered, this, guarded(&TfrmMain::Quitter1Click));
    // The client's two events are wired by the presenter to its connection workflow.
}

void TfrmMain::SetWindowProperties() {
    setWindowTitle(QStringLiteral("Tcp client Quenlo - Lm335 sur AI1."));
    setWindowIcon(ApplicationIcon());
    // Close box only; together with the fixed size the window cannot be resized, minimised or
    // maximised from its caption bar. It stays a normal window, not a tool window: the design's
    // taskbar entry belongs to a hidden owner window that Qt does not have, and a tool window
    // gets no entry of its own on Windows nor from X11 taskbars.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Liberation Sans keeps the metrics of Arial, the nearest to the design's MS Sans Serif, so
    // every label fits before its field at the design's places.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixelSize);
    setFont(font);
}

void TfrmMain::OpenAtPlace() {
    setFixedSize(ClientWidth, MainMenu1->sizeHint().height() + ClientHeight);
    move(OpeningLeft, OpeningTop);
    edtHost->setFocus();
    edtHost->selectAll();
}

std::string TfrmMain::ReadFieldText(InputField field) {
    return ToWindows1252(InputWidget(field)->text());
}

void TfrmMain::SetFieldText(OutputField field, const std::string& text) {
    const QString shown = ShownText(text);
    if (field == OutputField::CommandCaption) {
        const QString title = LiteralTitle(shown);
        if (GroupBox6->title() != title)
            GroupBox6->setTitle(title);
        return;
    }
    QLineEdit* edit = field == OutputField::Temperature ? Edtemperature : Edit3;
    if (edit->text() != shown) {
        edit->setText(shown);
        // A reply longer than the field is shown from its start.
        edit->setCursorPosition(0);
    }
}

void TfrmMain::AppendJournalLine(const std::string& text) {
    QTextCursor end(memo1->document());
    end.movePosition(QTextCursor::End);
    // Only the last line is looked at: an empty one means an empty journal or one ending with a
    // line break. Appending stays as fast however long the journal grows.
    const bool onFreshLine = end.block().length() <= 1;
    const QString shown = ShownText(text);
    const bool cutAtNul = text.find('\0') != std::string::npos;
    if (onFreshLine)
        end.insertText(cutAtNul ? shown : shown + QLatin1Char('\n'));
    else
        end.insertText(QLatin1Char('\n') + shown);
    memo1->setTextCursor(end);
    memo1->ensureCursorVisible();
}

void TfrmMain::ClearJournal() {
    memo1->clear();
}

void TfrmMain::SetButtonVisible(ToggledButton button, bool visible) {
    QPushButton* widget = ToggledWidget(button);
    if (widget->isHidden() != visible)
        return;
    if (!visible)
        ReleaseFocus(widget);
    widget->setHidden(!visible);
}

void TfrmMain::SetCommandsEnabled(bool enabled) {
    for (QObject* component : components_) {
        if (component->property("Tag").toInt() != CommandTag)
            continue;
        auto* control = qobject_cast<QWidget*>(component);
        if (!control || control->isEnabled() == enabled)
            continue;
        if (!enabled)
            ReleaseFocus(control);
        control->setEnabled(enabled);
    }
}

void TfrmMain::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TfrmMain::ShowMessage(const std::string& text) {
    ShowMessageBox(QMessageBox::NoIcon, text);
}

QLineEdit* TfrmMain::InputWidget(InputField field) const {
    return ControlFor(field, edtHost, edtPort, Edit2, Edit1);
}

QPushButton* TfrmMain::ToggledWidget(ToggledButton button) const {
    return ControlFor(button, btnConnect, btnDisconnect, btnSendCommand);
}

void TfrmMain::Quitter1Click() {
    QCoreApplication::quit();
}

void TfrmMain::Button4Click() {
    ClearJournal();
}
