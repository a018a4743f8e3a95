/*
 * Checks the state in which the main window opens: texts, button states, geometry, window flags,
 * menu, fonts, labels and Tab order. The fixture hands each test a new window that is already
 * shown and active, so the tests mostly just look widgets up by object name and read them.
 * Renaming an object in the window therefore breaks its lookup here. The focus and Tab tests also
 * rely on the activation, since Qt reports no focus widget while the application has no active
 * window.
 */
#include "ApplicationIdentity.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <vector>

namespace {

using WindowOpening = WindowFixture;

TEST_F(WindowOpening, ShowsConnexionInThePlaceOfDeconnexion) {
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_FALSE(Button("btnDisconnect")->isVisible());
    // The two buttons share one rectangle, so swapping their visibility makes one take the other's
    // place without moving anything.
    EXPECT_EQ(Button("btnConnect")->geometry(), Button("btnDisconnect")->geometry());
    EXPECT_EQ(Button("btnConnect")->text(), QStringLiteral("Connexion"));
    EXPECT_EQ(Button("btnDisconnect")->text(), QStringLiteral("Deconnexion"));
}

TEST_F(WindowOpening, GreysTheCommandGroupButNotEffacer) {
    // CommandGroupEnabled(false) holds when all four buttons are grey; negating
    // CommandGroupEnabled(true) would already pass with a single grey one.
    EXPECT_TRUE(CommandGroupEnabled(false));
    EXPECT_TRUE(Button("Button4")->isEnabled());
    EXPECT_EQ(Button("Button4")->text(), QStringLiteral("Effacer"));
}

TEST_F(WindowOpening, ShowsTheInitialTexts) {
    EXPECT_TRUE(JournalText().isEmpty());
    EXPECT_EQ(Edit("edtPort")->text(), QStringLiteral("2000"));
    EXPECT_EQ(Edit("Edit2")->text(), QStringLiteral("commande"));
    EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("donnee"));
    EXPECT_EQ(Edit("Edtemperature")->text(), QStringLiteral("?"));
    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("?"));
    EXPECT_TRUE(Edit("Edtemperature")->isReadOnly());
    EXPECT_TRUE(Edit("Edit3")->isReadOnly());
    EXPECT_EQ(CommandBox()->title(), QStringLiteral("Commande : commande=?"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Tcp client Quenlo - Lm335 sur AI1."));
    EXPECT_TRUE(window_->statusBar()->currentMessage().isEmpty());
    // After 172 the alternatives 1[6-9], 2\d and 3[01] accept a second number from 16 to 31. The
    // test thus pins the kind of address that the field opens with, not its value.
    const QRegularExpression privateAddress(
        QStringLiteral(R"(^(10|192\.168|172\.(1[6-9]|2\d|3[01]))(\.\d{1,3}){2,3}$)"));
    EXPECT_TRUE(privateAddress.match(Edit("edtHost")->text()).hasMatch())
        << Edit("edtHost")->text().toStdString();
}

TEST_F(WindowOpening, PutsTheFocusInHostWithItsTextSelected) {
    QLineEdit* host = Edit("edtHost");
    EXPECT_EQ(QApplication::focusWidget(), host);
    EXPECT_EQ(host->selectedText(), host->text());
}

TEST_F(WindowOpening, OpensAtItsPlaceWithAFixedClientAreaBelowTheMenu) {
    EXPECT_EQ(window_->frameGeometry().topLeft(), QPoint(220, 155));
    // The menu bar's height depends on style and font, so it is read from the window and the other
    // positions are computed from it.
    const int menuHeight = window_->menuBar()->height();
    EXPECT_EQ(window_->centralWidget()->geometry(), QRect(0, menuHeight, 809, 317));
    EXPECT_EQ(window_->statusBar()->geometry(), QRect(0, menuHeight + 317, 809, 25));
    // 342 is the central area's 317 plus the status bar's 25.
    EXPECT_EQ(window_->size(), QSize(809, menuHeight + 342));
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window_->windowType(), Qt::Window) << "a tool window would lose its taskbar entry";
}

TEST_F(WindowOpening, HasTheMenuCommandTheIconAndTheFont) {
    const QList<QAction*> commands = window_->menuBar()->actions();
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands.front()->text(), QStringLiteral("&Quitter"));
    // With no submenu attached, the menu bar entry is itself the command and triggers directly.
    EXPECT_EQ(commands.front()->menu(), nullptr);
    const QList<QSize> sizes = window_->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_EQ(window_->font().pixelSize(), 11);
    EXPECT_EQ(Edit("edtHost")->font().pixelSize(), 11);
}

TEST_F(WindowOpening, TagsTheCommandGroupInWindowOrder) {
    QStringList tagged;
    for (const QObject* component : window_->Components()) {
        // A component without a Tag property gives an invalid QVariant, whose toInt() is 0, so
        // this filter works as long as CommandTag is not 0.
        if (component->property("Tag").toInt() == TfrmMain::CommandTag)
            tagged << component->objectName();
    }
    EXPECT_EQ(tagged, (QStringList{"btnSendCommand", "Button1", "Button2", "Button3"}));
}

TEST_F(WindowOpening, NamesEveryEditFieldAfterItsLabel) {
    const struct {
        const char* field;
        const char* label;
        QString text;
    } cases[] = {
        {"edtHost", "Label2", QStringLiteral("Hote")},
        {"edtPort", "Label3", QStringLiteral("Port")},
        {"Edtemperature", "Label1", QStringLiteral("Température")},
        {"Edit2", "Label5", QStringLiteral("Commande")},
        {"Edit1", "Label4", QStringLiteral("Donnée")},
        {"Edit3", "Label6", QStringLiteral("Réponse serveur")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const QLabel* label = Find<QLabel>(c.label);
        EXPECT_EQ(label->text(), c.text);
        EXPECT_EQ(label->buddy(), Edit(c.field));
        EXPECT_EQ(Edit(c.field)->accessibleName(), c.text);
    }
}

// Each label keeps its place and its whole text ends clearly before its field begins: the design
// leaves 9 pixels or more, and a wider font than its own left 1 ("Commande" against Edit2).
TEST_F(WindowOpening, EveryLabelEndsBeforeItsField) {
    const struct {
        const char* label;
        QPoint place;
        const char* field;
    } cases[] = {
        {"Label2", {8, 30}, "edtHost"},        {"Label3", {171, 30}, "edtPort"},
        {"Label1", {16, 32}, "Edtemperature"}, {"Label5", {8, 32}, "Edit2"},
        {"Label4", {8, 64}, "Edit1"},          {"Label6", {16, 104}, "Edit3"},
    };
    // The font family is checked just where it is installed; elsewhere Qt substitutes another, and
    // the measurements below still apply to that one.
    if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) {
        EXPECT_EQ(QFontInfo(window_->font()).family(), QStringLiteral("Liberation Sans"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QLabel* label = Find<QLabel>(c.label);
        EXPECT_EQ(label->pos(), c.place);
        // The end of the text is measured with the font, since the label may be wider than its
        // text. A label at x = 8 whose text advances 60 pixels ends at 68, so its field must start
        // at 73 or further right.
        const int textEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(Edit(c.field)->x() - textEnd, 5) << "the text runs into its field";
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the text is cut";
    }
}

// The names of the controls that Tab visits from the focused one, until the focus comes back to
// it (included at both ends) or after 20 presses.
QStringList TabCycle() {
    QStringList visited;
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < 20 && focus; ++i) {
        visited << focus->objectName();
        // On the first pass the name just added is also the front one, so without the i > 0 test
        // the cycle would end before any Tab.
        if (i > 0 && focus->objectName() == visited.front())
            break;
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
    }
    return visited;
}

TEST_F(WindowOpening, TabSkipsTheGreyedCommandGroup) {
    // Nine controls take the focus, and the tenth entry shows that the cycle closes. btnDisconnect
    // is absent because Tab passes over hidden widgets as well as disabled ones.
    EXPECT_EQ(TabCycle(), (QStringList{"edtHost", "edtPort", "btnConnect", "Button4", "memo1",
                                       "Edtemperature", "Edit2", "Edit1", "Edit3", "edtHost"}));
}

TEST_F(WindowOpening, TabVisitsEveryControlOnceTheGroupIsEnabled) {
    window_->SetCommandsEnabled(true);
    // The four enabled buttons appear at their own places in the order, not at its end. The cycle
    // has 14 entries, which stays under the limit of 20 presses in TabCycle.
    EXPECT_EQ(TabCycle(), (QStringList{"edtHost", "edtPort", "btnConnect", "Button4", "memo1",
                                       "btnSendCommand", "Edtemperature", "Button1", "Button2",
                                       "Button3", "Edit2", "Edit1", "Edit3", "edtHost"}));
}

} // namespace
