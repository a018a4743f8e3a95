/*
 * Drives the journal with scripted steps and checks the resulting text, the insertion point and
 * what clearing leaves. Each table case becomes one test: its steps run in order on the fixture's
 * window, then the whole text is compared. Appended text is given as Windows-1252 bytes and
 * expected text as Unicode, so the conversion is checked too.
 */
#include "WindowFixture.h"

#include <QTest>
#include <QTextCursor>

#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// One thing done to the journal: a line appended by the program, or the operator's typing
// (a "\n" in the typed text stands for Enter), or the operator selecting the journal's first
// character, which puts the insertion point back at the start.
struct JournalStep {
    enum Kind { Append, Type, SelectFirstCharacter } kind;
    std::string bytes;
};

JournalStep Append(std::string bytes) {
    return {JournalStep::Append, std::move(bytes)};
}
JournalStep Type(std::string keys) {
    return {JournalStep::Type, std::move(keys)};
}
JournalStep SelectFirstCharacter() {
    return {JournalStep::SelectFirstCharacter, {}};
}

struct JournalCase {
    const char* name;
    std::vector<JournalStep> steps;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JournalCase.
void PrintTo(const JournalCase& journalCase, std::ostream* out) {
    *out << journalCase.name;
}

class JournalAppend : public WindowFixture, public ::testing::WithParamInterface<JournalCase> {
protected:
    void Run(const JournalStep& step) {
        switch (step.kind) {
        case JournalStep::Append:
            window_->AppendJournalLine(step.bytes);
            break;
        case JournalStep::Type:
            for (char key : step.bytes) {
                if (key == '\n')
                    QTest::keyClick(Journal(), Qt::Key_Return);
                else
                    QTest::keyClicks(Journal(), QString(QLatin1Char(key)));
            }
            break;
        case JournalStep::SelectFirstCharacter:
            // Ctrl+Home then Shift+Right leaves a selection at the start, so an append that wrote
            // at the insertion point would replace the first character.
            QTest::keyClick(Journal(), Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClick(Journal(), Qt::Key_Right, Qt::ShiftModifier);
            break;
        }
    }
};

TEST_P(JournalAppend, PutsEveryLineOnALineOfItsOwnAtTheEnd) {
    for (const JournalStep& step : GetParam().steps)
        Run(step);
    EXPECT_EQ(JournalText(), GetParam().expected);
    const QTextCursor cursor = Journal()->textCursor();
    EXPECT_FALSE(cursor.hasSelection());
    EXPECT_TRUE(cursor.atEnd());
}

// The expected texts show where the line break goes: a line appended on an empty last line gets it
// behind, one appended after unfinished text gets it in front and none behind. In TextWithNul the
// first line stops at its NUL without a break, so the second and third each bring theirs in front
// and the text ends without one. The s suffix keeps the bytes from "\0" on; a plain literal
// converted to a string would end there.
const JournalCase JournalCases[] = {
    {"LinesInTurn", {Append("un"), Append("deux")}, "un\ndeux\n"},
    {"EmptyLine", {Append(""), Append("deux")}, "\ndeux\n"},
    {"WindowsCharacters",
     {Append(">>> Serveur r\xE9pond -> 21\xB0")},
     ">>> Serveur répond -> 21°\n"},
    // The request line keeps its NUL terminator: the line break after it is lost, and the next
    // line still starts on its own line, with no empty line between.
    {"TextWithNul",
     {Append("Client envoie -> Temp=?\0"s), Append(">>> Serveur r\xE9pond -> 21"),
      Append("- Client dit : Erreur communication")},
     "Client envoie -> Temp=?\n>>> Serveur répond -> 21\n- Client dit : Erreur communication"},
    {"NulFirst", {Append("\0cach\xE9"s), Append("suite")}, "suite\n"},
    {"NulFirstAfterALine",
     {Append("a"), Type("b"), Append("\0cach\xE9"s), Append("suite")},
     "a\nb\nsuite\n"},
    {"AfterTypingWithoutLineBreak", {Append("un"), Type("note"), Append("deux")}, "un\nnote\ndeux"},
    {"AfterTypingIntoAnEmptyJournal", {Type("note"), Append("un")}, "note\nun"},
    {"AfterTypingWithLineBreak", {Type("note\n"), Append("un")}, "note\nun\n"},
    {"AfterMovingTheInsertionPointToTheStart",
     {Append("un"), Append("deux"), SelectFirstCharacter(), Append("trois")},
     "un\ndeux\ntrois\n"},
};

// The case name becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, JournalAppend, ::testing::ValuesIn(JournalCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

using JournalClear = WindowFixture;

TEST_F(JournalClear, EmptiesTheJournalWhatTheOperatorTypedIncluded) {
    window_->ClearJournal();
    EXPECT_TRUE(JournalText().isEmpty());
    window_->AppendJournalLine("un");
    QTest::keyClicks(Journal(), QStringLiteral("note"));
    window_->ClearJournal();
    EXPECT_TRUE(JournalText().isEmpty());
    // With "note" cleared, the next line gets its break behind again; a leftover unfinished line
    // would have put it in front.
    window_->AppendJournalLine("deux");
    EXPECT_EQ(JournalText(), QStringLiteral("deux\n"));
}

TEST_F(JournalClear, EffacerClearsOnlyTheJournal) {
    window_->AppendJournalLine("un");
    QTest::keyClicks(Journal(), QStringLiteral("note"));
    window_->SetFieldText(OutputField::CommandReply, "r\xE9ponse");
    Click(Button("Button4"));
    EXPECT_TRUE(JournalText().isEmpty());
    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("réponse"));
    EXPECT_TRUE(Button("btnConnect")->isVisible());
    EXPECT_TRUE(CommandGroupEnabled(false));
}

} // namespace
