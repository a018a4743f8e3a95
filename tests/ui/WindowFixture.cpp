/*
 * Drives the main window the way an operator does: SetUp opens a new one and waits until it is
 * active, and the helpers turn texts and clicks into Qt test events sent to its widgets.
 */
#include "WindowFixture.h"

#include <QTest>

void WindowFixture::SetUp() {
    window_ = std::make_unique<TfrmMain>();
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
}

void WindowFixture::Type(QWidget* target, const QString& text) {
    // Going through UCS-4 keeps a character outside the BMP in one key event; a loop over QChar
    // would split its surrogate pair.
    for (char32_t character : text.toUcs4()) {
        const QString typed = QString::fromUcs4(&character, 1);
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, typed, Qt::NoModifier);
    }
}

void WindowFixture::TypeInto(QLineEdit* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // Deleting explicitly matters when the text is empty, because Type then sends nothing.
    QTest::keyClick(field, Qt::Key_Delete);
    Type(field, text);
}

void WindowFixture::Click(QWidget* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowFixture::ConnectTo(std::uint16_t port) {
    TypeInto(Edit("edtHost"), QStringLiteral("127.0.0.1"));
    TypeInto(Edit("edtPort"), QString::number(port));
    // Never let a test reach for the module's real address.
    ASSERT_EQ(Edit("edtHost")->text(), QStringLiteral("127.0.0.1"));
    Click(Button("btnConnect"));
}

bool WindowFixture::CommandGroupEnabled(bool enabled) const {
    for (const char* name : {"btnSendCommand", "Button1", "Button2", "Button3"}) {
        if (Button(name)->isEnabled() != enabled)
            return false;
    }
    return true;
}
