/*
 * Calls the main window's own operations directly and checks what the widgets show afterwards:
 * setting fields, enabling the command group, showing buttons, reading inputs and opening a
 * message box. Texts go in and come out as Windows-1252 bytes, while the widgets are compared as
 * QString, so the cases also cover the conversion. Several tests repeat a call with the state
 * already reached, because that must disturb neither the selection nor the focus.
 */
#include "ApplicationIdentity.h"
#include "ModalBoxCloser.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QKeySequence>
#include <QTest>

#include <string>

using namespace std::string_literals;

namespace {

using WindowOperationsTest = WindowFixture;

TEST_F(WindowOperationsTest, SetFieldTextShowsTheTextUpToItsFirstNul) {
    // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose on
    // becoming a std::string. "\xB0" and "C" are separate literals because C is a hexadecimal
    // digit and would extend the escape.
    const struct {
        OutputField field;
        std::string text;
        QString shown;
    } cases[] = {
        {OutputField::Temperature,
         "21.5\xB0"
         "C",
         QStringLiteral("21.5°C")},
        {OutputField::Temperature,
         "21\0.5\xB0"
         "C"s,
         QStringLiteral("21")},
        {OutputField::CommandReply, "  blancs gard\xE9s  ", QStringLiteral("  blancs gardés  ")},
        {OutputField::CommandReply, "\0rien"s, QString()},
        {OutputField::CommandCaption, "Commande : a&b=c", QStringLiteral("Commande : a&b=c")},
    };
    for (const auto& c : cases) {
        window_->SetFieldText(c.field, c.text);
        const QString shown =
            c.field == OutputField::CommandCaption
                ? CommandBox()->title().replace(QStringLiteral("&&"), "&")
                : Edit(c.field == OutputField::CommandReply ? "Edit3" : "Edtemperature")->text();
        EXPECT_EQ(shown, c.shown) << c.text;
    }
}

TEST_F(WindowOperationsTest, SetFieldTextToTheTextShownChangesNothing) {
    QLineEdit* reply = Edit("Edit3");
    window_->SetFieldText(OutputField::CommandReply, "r\xE9ponse du module");
    // Five characters from index 2 of "réponse" are "ponse". Setting the text again would clear
    // this selection, which is how the test notices a needless update.
    reply->setSelection(2, 5);
    window_->SetFieldText(OutputField::CommandReply, "r\xE9ponse du module");
    EXPECT_EQ(reply->selectedText(), QStringLiteral("ponse"));
    window_->SetFieldText(OutputField::CommandReply, "autre");
    EXPECT_EQ(reply->text(), QStringLiteral("autre"));
    EXPECT_FALSE(reply->hasSelectedText());
}

TEST_F(WindowOperationsTest, SetCommandsEnabledTwiceKeepsTheStateAndLeavesEffacerAlone) {
    // The sequence repeats both states and then switches back, covering changes as well as calls
    // that change nothing.
    for (bool enabled : {true, true, false, false, true}) {
        window_->SetCommandsEnabled(enabled);
        EXPECT_TRUE(CommandGroupEnabled(enabled));
        EXPECT_TRUE(Button("Button4")->isEnabled());
        EXPECT_TRUE(Button("btnConnect")->isEnabled());
        EXPECT_TRUE(Edit("Edit2")->isEnabled());
    }
}

// Hiding or greying the focused button leaves the focus to the window itself, no control.
TEST_F(WindowOperationsTest, HidingOrDisablingTheFocusedButtonTakesTheFocusFromIt) {
    Button("btnConnect")->setFocus();
    window_->SetButtonVisible(ToggledButton::Connect, false);
    EXPECT_FALSE(Button("btnConnect")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), window_.get());

    window_->SetCommandsEnabled(true);
    Button("Button2")->setFocus();
    window_->SetCommandsEnabled(false);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(WindowOperationsTest, SetButtonVisibleToTheCurrentStateChangesNothing) {
    Button("btnConnect")->setFocus();
    window_->SetButtonVisible(ToggledButton::Connect, true);
    window_->SetButtonVisible(ToggledButton::Disconnect, false);
    window_->SetButtonVisible(ToggledButton::ReadTemperature, true);
    EXPECT_EQ(QApplication::focusWidget(), Button("btnConnect"));
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_FALSE(Button("btnDisconnect")->isVisible());
    EXPECT_TRUE(Button("btnSendCommand")->isVisible());
}

TEST_F(WindowOperationsTest, ReadFieldTextGivesWhatTheOperatorTypedInWindows1252) {
    TypeInto(Edit("Edit2"), QStringLiteral("é€ 水"));
    // The first two characters become the bytes E9 and 80, the space stays, and the last one,
    // which the code page lacks, becomes a question mark.
    EXPECT_EQ(window_->ReadFieldText(InputField::CommandName), "\xE9\x80 ?");
    TypeInto(Edit("Edit1"), QString());
    EXPECT_EQ(window_->ReadFieldText(InputField::CommandValue), "");
    EXPECT_EQ(window_->ReadFieldText(InputField::Port), "2000");
}

class MessageBoxKey : public WindowFixture, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(MessageBoxKey, ClosesTheBoxWithTheApplicationTitleAndNoIcon) {
    // The closer has to exist before ShowMessage, and its record is read as soon as that call
    // returns.
    ModalBoxCloser closer(GetParam());
    // The literal is split after \xE9 because the next letter, e, is a hexadecimal digit. The box
    // is expected to show CR LF as one line feed and to stop at the NUL, dropping "reste".
    window_->ShowMessage("Erreur de socket # 10061\r\nConnexion refus\xE9"
                         "e.\0reste"s);
    ASSERT_EQ(closer.Boxes().size(), 1U);
    const ModalBoxCloser::Box& box = closer.Boxes().front();
    EXPECT_TRUE(box.closedByKey);
    EXPECT_EQ(box.title, QString::fromLatin1(ApplicationTitle));
    EXPECT_EQ(box.text, QStringLiteral("Erreur de socket # 10061\nConnexion refusée."));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
}

INSTANTIATE_TEST_SUITE_P(Keys, MessageBoxKey,
                         ::testing::Values(Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space,
                                           Qt::Key_Escape),
                         [](const auto& testCase) {
                             // These key names serve as test name suffixes, which GoogleTest
                             // restricts to letters, digits and underscores.
                             return QKeySequence(testCase.param).toString().toStdString();
                         });

} // namespace
