#pragma once

#include "TIdTCPClient.h"
#include "WindowHandlers.h"
#include "WindowOperations.h"

#include <QMainWindow>

#include <vector>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

// The one window of the application: connection box and journal on the left, temperature, OUT4
// and free-command boxes on the right. The presenter drives it through WindowOperations.
class TfrmMain : public QMainWindow, public WindowOperations, private WindowHandlers {
    Q_OBJECT

public:
    // Value of the "Tag" property that marks the command group.
    static constexpr int CommandTag = 99;

    explicit TfrmMain(QWidget* parent = nullptr);

    std::string ReadFieldText(InputField field) override;
    void SetFieldText(OutputField field, const std::string& text) override;
    void AppendJournalLine(const std::string& text) override;
    void ClearJournal() override;
    void SetButtonVisible(ToggledButton button, bool visible) override;
    void SetCommandsEnabled(bool enabled) override;
    void ProcessMessages() override;
    void ShowMessage(const std::string& text) override;

    // The window's components in creation order, each with its integer "Tag" property; all but
    // IdTCPClient, which is no QObject and whose Tag would be 0.
    const std::vector<QObject*>& Components() const { return components_; }

private:
    TIdTCPClient& IdTCPClient;
    QStatusBar* StatusBar1;
    QFrame* Panel3;
    QGroupBox* GroupBox2;
    QLabel* Label2;
    QLineEdit* edtHost;
    QLabel* Label3;
    QLineEdit* edtPort;
    QPushButton* btnConnect;
    QPushButton* btnDisconnect;
    QFrame* Panel1;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QPushButton* btnSendCommand;
    QLineEdit* Edtemperature;
    QGroupBox* GroupBox5;
    QPushButton* Button1;
    QPushButton* Button2;
    QGroupBox* GroupBox6;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QPushButton* Button3;
    QLineEdit* Edit2;
    QLineEdit* Edit1;
    QLineEdit* Edit3;
    QFrame* Panel2;
    QMenuBar* MainMenu1;
    QAction* Quitter1;
    QGroupBox* GroupBox3;
    QPushButton* Button4;
    QPlainTextEdit* memo1;

    std::vector<QObject*> components_;

    void Quitter1Click();
    void Button4Click();

    void CreateComponents();
    void CreateConnectionAndJournal(QWidget* clientArea);
    void CreateTemperatureAndOut4(QWidget* clientArea);
    void CreateCommandComposer();
    void CreateMenu();
    void SetTabOrder();
    void BindEvents();
    void SetWindowProperties();
    void OpenAtPlace();
    void AddComponent(QObject* component, const char* name, int tag = 0);
    void Place(QWidget* control, const char* name, int left, int top, int width, int height,
               int tag = 0);
    void PlaceLabel(QLabel* label, const char* name, int left, int top, int width, int height);
    QLineEdit* InputWidget(InputField field) const;
    QPushButton* ToggledWidget(ToggledButton button) const;
};
