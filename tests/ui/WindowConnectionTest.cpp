/*
 * Works the window's connection and command controls against a scripted module on the loopback
 * address, then compares journal, fields, buttons and boxes. In the tests that use a module, the
 * script is written first, Start() runs it on its own thread, and its steps answer the clicks made
 * on the test's thread. A ModalBoxCloser is alive before each connection attempt, so an unexpected
 * box is recorded instead of blocking the test. Done() waits for the script, so where that ends in
 * ExpectClose() the client must have closed first.
 */
#include "ApplicationIdentity.h"
#include "ModalBoxCloser.h"
#include "RefusingPort.h"
#include "ScriptedModule.h"
#include "SocketErrors.h"
#include "WindowFixture.h"
#include "Windows1252.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <string>

using namespace std::string_literals;

namespace {

using WindowWithModule = WindowFixture;

// Builds the two journal lines that open an attempt with a valid port; for port 2000 the first one
// ends in "Port 2000".
QString ConnectionRequest(std::uint16_t port) {
    return QStringLiteral("Client envoie -> Demande connexion Tcp à 127.0.0.1 Port %1\n"
                          "- Client demande : Patientez ?\n")
        .arg(port);
}

TEST_F(WindowWithModule, AnInvalidPortEndsInTheDefaultErrorBoxWithTheJournalCleared) {
    window_->AppendJournalLine("ancienne ligne");
    TypeInto(Edit("edtHost"), QStringLiteral("127.0.0.1"));
    TypeInto(Edit("edtPort"), QStringLiteral("20 00"));
    ModalBoxCloser closer;
    Click(Button("btnConnect"));
    ASSERT_EQ(closer.Boxes().size(), 1U);
    const ModalBoxCloser::Box& box = closer.Boxes().front();
    EXPECT_EQ(box.text, QStringLiteral("'20 00' n'est pas une valeur entière correcte."));
    EXPECT_EQ(box.title, QString::fromLatin1(ApplicationTitle));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(box.closedByKey);
    // The old line is gone and no request line follows, so the journal is cleared even though the
    // port is rejected, and the rejected attempt writes nothing to it.
    EXPECT_TRUE(JournalText().isEmpty());
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(false));
}

TEST_F(WindowWithModule, ConnectsShowsTheGreetingAndDisconnects) {
    ScriptedModule module;
    module.Greet("Bienvenue sur le module\r\n").ExpectClose();
    module.Start();
    ModalBoxCloser closer;

    ConnectTo(module.Port());
    EXPECT_EQ(JournalText(), ConnectionRequest(module.Port()) +
                                 QStringLiteral("- Client dit : Connexion établie\n"
                                                ">>> Serveur répond -> Bienvenue sur le module\n"));
    EXPECT_FALSE(Button("btnConnect")->isVisible());
    EXPECT_TRUE(Button("btnDisconnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(true));

    Click(Button("btnDisconnect"));
    EXPECT_TRUE(JournalText().endsWith(QStringLiteral("\n- Client dit -> deconnecté.\n")));
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_FALSE(Button("btnDisconnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(false));
    EXPECT_TRUE(closer.Boxes().empty());
    EXPECT_TRUE(module.Done());
}

TEST_F(WindowWithModule, ARefusedConnectionIsReportedInTheJournalAndInABox) {
    RefusingPort refusing;
    ModalBoxCloser closer(Qt::Key_Return);
    ConnectTo(refusing.Port());
    EXPECT_EQ(JournalText(),
              ConnectionRequest(refusing.Port()) +
                  QStringLiteral("- Client dit : Erreur Tcp sur -> 127.0.0.1 Port %1\n")
                      .arg(refusing.Port()));
    ASSERT_EQ(closer.Boxes().size(), 1U);
    EXPECT_EQ(closer.Boxes().front().text,
              ShownText(SocketErrorMessage(WSAECONNREFUSED)).replace("\r\n", "\n"));
    EXPECT_EQ(closer.Boxes().front().icon, QMessageBox::NoIcon);
    EXPECT_TRUE(closer.Boxes().front().closedByKey);
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(true));
}

TEST_F(WindowWithModule, AcquisitionShowsTheReplyInDegreesCelsius) {
    ScriptedModule module;
    // Expect covers seven bytes, "Temp=?" and the NUL that ends the request; the s suffix keeps
    // that NUL in the string.
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Send("21.5\r\n").ExpectClose();
    module.Start();
    ModalBoxCloser closer;
    ConnectTo(module.Port());
    Click(Button("btnSendCommand"));
    EXPECT_EQ(Edit("Edtemperature")->text(), QStringLiteral("21.5°C"));
    // The NUL in the request line costs it its line break, so the reply line brings one in front
    // and the journal ends without one.
    EXPECT_TRUE(JournalText().endsWith(
        QStringLiteral("\nClient envoie -> Temp=?\n>>> Serveur répond -> 21.5")));
    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("?"));
    EXPECT_TRUE(closer.Boxes().empty());
    window_.reset(); // closes the connection
    EXPECT_TRUE(module.Done());
}

// A reset leaves Deconnexion shown on a closed client; Deconnexion still brings Connexion back,
// and Connexion connects again.
TEST_F(WindowWithModule, AfterAResetDeconnexionAndConnexionStillWork) {
    ScriptedModule module;
    // The reset answers the first command, which gives the first box; Button1 then works on a
    // closed client and gives the second. The script meanwhile waits in NextConnection() and gives
    // up after 5 seconds, so the click on btnConnect further down has to come within that time.
    module.Greet("Bonjour\r\n").Expect("Temp=?\0"s).Reset().NextConnection().Greet("Encore\r\n");
    module.Start();
    ModalBoxCloser closer;
    ConnectTo(module.Port());
    Click(Button("btnSendCommand"));
    Click(Button("Button1"));
    ASSERT_EQ(closer.Boxes().size(), 2U);
    EXPECT_EQ(closer.Boxes()[1].text,
              ShownText(SocketErrorMessage(WSAESHUTDOWN)).replace("\r\n", "\n"));
    ASSERT_TRUE(Button("btnDisconnect")->isVisible());

    Click(Button("btnDisconnect"));
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(false));
    EXPECT_TRUE(JournalText().endsWith(QStringLiteral("\n- Client dit -> deconnecté.")))
        << JournalText().toStdString();

    Click(Button("btnConnect"));
    EXPECT_TRUE(Button("btnDisconnect")->isVisible());
    // The line break at the end is back because connecting clears the journal, and the unfinished
    // line with it.
    EXPECT_TRUE(JournalText().endsWith(QStringLiteral(">>> Serveur répond -> Encore\n")));
    EXPECT_EQ(closer.Boxes().size(), 2U);
    EXPECT_TRUE(module.Done());
}

// Edit fields have no length limit: a long pasted command leaves whole.
TEST_F(WindowWithModule, ALongPastedFreeCommandIsSentWhole) {
    const std::string command(40000 - 2 - 6, 'c'); // with "=", "donnee" and the NUL: 40,000 bytes
    const std::string request = command + "=donnee\0"s;
    ASSERT_EQ(request.size(), 40000U);
    ScriptedModule module;
    module.Greet("Bonjour\r\n").Expect(request).Send("ok\n").ExpectClose();
    module.Start();
    ModalBoxCloser closer;
    ConnectTo(module.Port());

    QLineEdit* field = Edit("Edit2");
    QApplication::clipboard()->setText(QString::fromLatin1(command));
    // Ctrl+A makes the paste replace the field's starting text instead of adding to it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // A QLineEdit holds 32,767 characters unless told otherwise, so a field left at that default
    // would cut the 39,992 pasted ones and stop the test here.
    ASSERT_EQ(field->text().size(), qsizetype(command.size()));
    Click(Button("Button3"));

    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("ok"));
    EXPECT_TRUE(closer.Boxes().empty());
    window_.reset();
    EXPECT_TRUE(module.Done());
    // The client has closed by now, so the count is final: nothing was sent besides the request.
    EXPECT_EQ(module.Received().size(), request.size());
}

using CommandComposer = WindowFixture;

TEST_F(CommandComposer, CaptionFollowsTheOperatorsEdits) {
    // Each step starts from the text the one before left: "commande" grows to "commandes" and
    // shrinks back, then "donnee é" loses its last letter and keeps the space.
    const struct {
        const char* field;
        Qt::Key key; // Qt::Key_unknown: type the text
        QString text;
        QString caption;
    } steps[] = {
        {"Edit2", Qt::Key_unknown, QStringLiteral("s"),
         QStringLiteral("Commande : commandes=donnee")},
        {"Edit2", Qt::Key_Backspace, {}, QStringLiteral("Commande : commande=donnee")},
        {"Edit1", Qt::Key_unknown, QStringLiteral(" é"),
         QStringLiteral("Commande : commande=donnee é")},
        {"Edit1", Qt::Key_Backspace, {}, QStringLiteral("Commande : commande=donnee ")},
    };
    // Before any edit the caption shows "?" for the data; the first step edits only the command,
    // yet already puts "donnee" in its place.
    EXPECT_EQ(CommandBox()->title(), QStringLiteral("Commande : commande=?"));
    for (const auto& step : steps) {
        QLineEdit* field = Edit(step.field);
        if (step.key == Qt::Key_unknown)
            Type(field, step.text);
        else
            QTest::keyClick(field, step.key);
        EXPECT_EQ(CommandBox()->title(), step.caption) << step.field;
    }
}

} // namespace
