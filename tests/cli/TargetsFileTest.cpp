// A site's inventory read from its text: what is a module, what is skipped, what is refused.
#include "TargetsFile.h"

#include <gtest/gtest.h>

namespace {

using quenlo::engine::ParseTargets;
using quenlo::engine::ReadTargetsFile;

// Turns the modules into HOST:PORT texts, so that one comparison covers hosts, ports and order,
// and a failure prints readable names.
std::vector<std::string> Labels(const std::vector<ModuleAddress>& modules) {
    std::vector<std::string> labels;
    for (const auto& module : modules)
        labels.push_back(module.Label());
    return labels;
}

TEST(TargetsFile, OneModuleALineWithCommentsAndBlanksSkipped) {
    const std::string text = "# boiler room\n"
                             "10.0.0.11\n"
                             "\n"
                             "  10.0.0.12:2001\t# east wall\r\n"
                             "   \t\n"
                             "#10.0.0.13\n"
                             "boiler.site:7";
    // The 2000 passed in fills the port that the first line leaves out. The last line counts
    // although no line break ends it.
    EXPECT_EQ(Labels(ParseTargets(text, "site.txt", 2000)),
              (std::vector<std::string>{"10.0.0.11:2000", "10.0.0.12:2001", "boiler.site:7"}));
    EXPECT_TRUE(ParseTargets("", "site.txt", 2000).empty());
}

TEST(TargetsFile, ALineThatIsNotOneModuleIsRefusedByFileAndLine) {
    // Blank and comment lines count towards the line number: in "a\n\n:2000\n" the faulty line is
    // 3. The quoted text has lost its comment, so "c:99999 # y" is reported as "c:99999".
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb:0\n", "site.txt:2: \"b:0\": the port must be a number from 1 to 65535"},
        {"a\n\n:2000\n", "site.txt:3: \":2000\": the host is missing"},
        {"a b\n", "site.txt:1: \"a b\": one HOST[:PORT] a line"},
        {"# x\nc:99999 # y\n", "site.txt:2: \"c:99999\": the port must be a number from 1 to "
                               "65535"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseTargets(text, "site.txt", 2000);
            // Reached when nothing was thrown; the text tells which case it was.
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    try {
        ReadTargetsFile("/nonexistent/site.txt", 2000);
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        // Both sides are C strings here, so EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(error.what(), "/nonexistent/site.txt: No such file or directory");
    }
}

} // namespace
