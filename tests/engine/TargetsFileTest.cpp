// A site's inventory read from its text: what is a module, what is skipped, what is refused.
#include "TargetsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using quenlo::engine::ParseTargets;
using quenlo::engine::ReadTargetsFile;
using quenlo::engine::TargetsFileBeingWritten;

std::vector<std::string> Labels(const std::vector<quenlo::engine::ModuleAddress>& modules) {
    std::vector<std::string> labels;
    for (const auto& module : modules)
        labels.push_back(module.Label());
    return labels;
}

// Each text is refused with exactly its message.
void ExpectRefused(std::span<const std::pair<std::string, std::string>> cases) {
    for (const auto& [text, message] : cases) {
        try {
            ParseTargets(text, "site.txt", 2000);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(TargetsFile, OneModuleALineWithCommentsAndBlanksSkipped) {
    const std::string text = "# boiler room\n"
                             "10.0.0.11\n"
                             "\n"
                             "  10.0.0.12:2001\t# east wall\r\n"
                             "   \t\n"
                             "#10.0.0.13\n"
                             "boiler.site:7";
    EXPECT_EQ(Labels(ParseTargets(text, "site.txt", 2000)),
              (std::vector<std::string>{"10.0.0.11:2000", "10.0.0.12:2001", "boiler.site:7"}));
    EXPECT_TRUE(ParseTargets("", "site.txt", 2000).empty());
}

// A name outlives the module's address; a line without one is read as before.
TEST(TargetsFile, ANameBeforeEqualsNamesTheModule) {
    const std::string text = "boiler-room = 10.0.0.11:2001 # moved in May\n"
                             "10.0.0.12\n"
                             "\tEast_wall_2=10.0.0.13\r\n" +
                             std::string(64, 'n') + " = h\n";
    const auto modules = ParseTargets(text, "site.txt", 2000);
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& module : modules)
        read.emplace_back(module.name, module.Label());
    EXPECT_EQ(read,
              (std::vector<std::pair<std::string, std::string>>{{"boiler-room", "10.0.0.11:2001"},
                                                                {"", "10.0.0.12:2000"},
                                                                {"East_wall_2", "10.0.0.13:2000"},
                                                                {std::string(64, 'n'), "h:2000"}}));
}

TEST(TargetsFile, ALineThatIsNotOneModuleIsRefusedByFileAndLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb:0\n", "site.txt:2: \"b:0\": the port must be a number from 1 to 65535"},
        {"a\n\n:2000\n", "site.txt:3: \":2000\": the host is missing"},
        {"a b\n", "site.txt:1: \"a b\": one [NAME =] HOST[:PORT] a line"},
        {"boiler = a b\n", "site.txt:1: \"boiler = a b\": one [NAME =] HOST[:PORT] a line"},
        {"a\nboiler =\n", "site.txt:2: \"boiler =\": one [NAME =] HOST[:PORT] a line"},
        {"boiler = a = b\n", "site.txt:1: \"boiler = a = b\": one [NAME =] HOST[:PORT] a line"},
        {"x=a=b\n", "site.txt:1: \"x=a=b\": one [NAME =] HOST[:PORT] a line"},
        {"= a\n", "site.txt:1: the name before \"=\" is missing"},
        {"boiler room = a\n", "site.txt:1: the name \"boiler room\" takes only ASCII letters, "
                              "digits, '-' and '_'"},
        {"a/b = a\n", "site.txt:1: the name \"a/b\" takes only ASCII letters, digits, '-' and "
                      "'_'"},
        {"a+ = a\n", "site.txt:1: the name \"a+\" takes only ASCII letters, digits, '-' and '_'"},
        {"chaufferie-\xc3\xa9 = a\n", "site.txt:1: the name \"chaufferie-\xc3\xa9\" takes only "
                                      "ASCII letters, digits, '-' and '_'"},
        {"b\xe9 = a\n", "site.txt:1: the name \"b\xe9\" takes only ASCII letters, digits, '-' "
                        "and '_'"},
        {std::string(65, 'n') + " = a\n",
         "site.txt:1: the name \"" + std::string(64, 'n') + "...\" is longer than 64 characters"},
        {"boiler = a:0\n", "site.txt:1: \"a:0\": the port must be a number from 1 to 65535"},
        {"# x\nc:99999 # y\n", "site.txt:2: \"c:99999\": the port must be a number from 1 to "
                               "65535"},
    };
    ExpectRefused(cases);
    try {
        ReadTargetsFile("/nonexistent/site.txt", 2000);
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "/nonexistent/site.txt: No such file or directory");
    }
}

// A file caught while a tool writes it ends without its line break, its last module perhaps cut
// ("127.0" of "127.0.0.1"): it is read again until whole, within a bound; still cut, it is
// refused, naming the cut line.
TEST(TargetsFile, AFileCutShortIsReadAgainUntilWholeOrRefused) {
    const std::string path = testing::TempDir() + "quenlo-targets-cut-" + std::to_string(getpid());
    const std::string cut = "hall-039 = 127.0.0.1:2039\nhall-040 = 127.0";
    const std::string refusal = path + ": the last line \"hall-040 = 127.0\" has no line break: "
                                       "the file is still being written (a tool should write "
                                       "another file and rename it over this one)";
    std::ofstream(path) << cut;
    std::vector<std::string> told;
    // The writer ends its file once the reader says it waits.
    const auto modules = ReadTargetsFile(path, 2000, 5000ms, [&](const std::string& waiting) {
        told.push_back(waiting);
        std::ofstream(path, std::ios::app) << ".0.1:2040\n";
    });
    EXPECT_EQ(Labels(modules), (std::vector<std::string>{"127.0.0.1:2039", "127.0.0.1:2040"}));
    EXPECT_EQ(told, (std::vector<std::string>{refusal + "; read again for up to 5000 ms"}));

    std::ofstream(path) << cut;
    const std::pair<std::chrono::milliseconds, std::string> refused[] = {
        {300ms, refusal + "; still so after 300 ms"}, {0ms, refusal}, // read once
    };
    for (const auto& [settle, message] : refused) {
        try {
            ReadTargetsFile(path, 2000, settle);
            ADD_FAILURE() << settle.count();
        } catch (const TargetsFileBeingWritten& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    std::ofstream(path) << ""; // empty is whole: no line was begun
    EXPECT_TRUE(ReadTargetsFile(path, 2000, 0ms).empty());
    std::filesystem::remove(path);
}

} // namespace

// The gateway's unit is a last word that today's lines never had, so they read as before; the
// other programs read the same lines and leave the unit aside.
TEST(TargetsFile, ALastWordUnitGivesTheGatewaysUnitAndListenPort) {
    const std::string text = "boiler-room = 10.0.0.11:2001 unit=3 # moved in May\n"
                             "10.0.0.12 unit=247@1502\n"
                             "cold = 10.0.0.13\tunit=1\n"
                             "10.0.0.14\n";
    const auto modules = ParseTargets(text, "site.txt", 2000);
    ASSERT_EQ(modules.size(), 4u);
    EXPECT_EQ(modules[0].name, "boiler-room");
    EXPECT_EQ(modules[0].Label(), "10.0.0.11:2001");
    ASSERT_TRUE(modules[0].unit);
    EXPECT_EQ(modules[0].unit->id, 3);
    EXPECT_FALSE(modules[0].unit->listenPort);
    EXPECT_EQ(modules[1].Label(), "10.0.0.12:2000");
    ASSERT_TRUE(modules[1].unit);
    EXPECT_EQ(modules[1].unit->id, 247);
    EXPECT_EQ(modules[1].unit->listenPort, 1502);
    EXPECT_EQ(modules[2].unit->id, 1);
    EXPECT_FALSE(modules[3].unit);
    // Without a blank before it, it is what it always was: a module named "unit".
    const auto named = ParseTargets("unit=3\n", "site.txt", 2000);
    EXPECT_EQ(named.at(0).name, "unit");
    EXPECT_FALSE(named.at(0).unit);

    const std::pair<std::string, std::string> refused[] = {
        {"a unit=0\n", "site.txt:1: \"unit=0\": the unit is a number from 1 to 247, then @PORT "
                       "if another listen port serves it"},
        {"a unit=248\n", "site.txt:1: \"unit=248\": the unit is a number from 1 to 247, then "
                         "@PORT if another listen port serves it"},
        {"a unit=07\n", "site.txt:1: \"unit=07\": the unit is a number from 1 to 247, then @PORT "
                        "if another listen port serves it"},
        {"a unit=x\n", "site.txt:1: \"unit=x\": the unit is a number from 1 to 247, then @PORT "
                       "if another listen port serves it"},
        {"a unit=3@0\n", "site.txt:1: \"unit=3@0\": the listen port must be a number from 1 to "
                         "65535"},
        {"a b unit=3\n", "site.txt:1: \"a b unit=3\": one [NAME =] HOST[:PORT] a line"},
    };
    ExpectRefused(refused);
}
