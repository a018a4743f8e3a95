#pragma once

#include "QStringPrinter.h"
#include "fMain.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

// A freshly opened main window, shown and active, for each test.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;

    template <typename T> T* Find(const char* name) const {
        T* child = window_->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
    QPushButton* Button(const char* name) const { return Find<QPushButton>(name); }
    QPlainTextEdit* Journal() const { return Find<QPlainTextEdit>("memo1"); }
    QGroupBox* CommandBox() const { return Find<QGroupBox>("GroupBox6"); }
    QString JournalText() const { return Journal()->toPlainText(); }

    // Types the text one character at a time, any character, as a keyboard would.
    static void Type(QWidget* target, const QString& text);
    // Replaces the field's text as the operator does: select all, then type.
    static void TypeInto(QLineEdit* field, const QString& text);
    static void Click(QWidget* button);
    // Types 127.0.0.1 and the port into the connection fields and clicks Connexion.
    void ConnectTo(std::uint16_t port);
    bool CommandGroupEnabled(bool enabled) const;

    std::unique_ptr<TfrmMain> window_;
};
