// The front page and every page under docs/: each relative link names a file of the tree and,
// with a #fragment, a heading of that page (as GitHub makes its anchors); a page with several
// sections lists each of them at its top.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path Source = QUENLO_SOURCE_DIR;

// Sections from this many on make a page long enough to need its table of contents.
constexpr std::size_t SectionsThatNeedAContentsList = 4;

std::vector<fs::path> Pages() {
    std::vector<fs::path> pages{Source / "README.md"};
    for (const auto& entry : fs::directory_iterator(Source / "docs"))
        if (entry.path().extension() == ".md")
            pages.push_back(entry.path());
    return pages;
}

// The page's lines outside its code blocks.
std::vector<std::string> Prose(const fs::path& page) {
    std::ifstream file(page);
    std::vector<std::string> lines;
    bool inCode = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("```"))
            inCode = !inCode;
        else if (!inCode)
            lines.push_back(line);
    }
    return lines;
}

// GitHub's anchor of a heading: lower case, blanks as hyphens, punctuation dropped (letters
// beyond ASCII kept).
std::string Anchor(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(byte));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

std::vector<std::string> Headings(const fs::path& page, const std::string& marks) {
    std::vector<std::string> headings;
    for (const std::string& line : Prose(page))
        if (line.starts_with(marks + " "))
            headings.push_back(line.substr(marks.size() + 1));
    return headings;
}

std::set<std::string> Anchors(const fs::path& page) {
    std::set<std::string> anchors;
    for (const std::string& line : Prose(page)) {
        const auto marks = line.find_first_not_of('#');
        if (marks > 0 && marks != std::string::npos && line[marks] == ' ')
            anchors.insert(Anchor(line.substr(marks + 1)));
    }
    return anchors;
}

TEST(Pages, EveryLinkBetweenThemLeadsToAFileAndAHeading) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (const fs::path& page : Pages()) {
        for (const std::string& line : Prose(page)) {
            for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
                const std::string target = (*it)[1];
                if (target.starts_with("http://") || target.starts_with("https://") ||
                    target.starts_with("mailto:"))
                    continue;
                const auto hash = target.find('#');
                const std::string file = target.substr(0, hash);
                const fs::path linked =
                    file.empty() ? page : (page.parent_path() / file).lexically_normal();
                const std::string where = page.filename().string() + ": " + target;
                if (!fs::exists(linked)) {
                    ADD_FAILURE() << where << ": no such file";
                    continue;
                }
                if (hash == std::string::npos)
                    continue;
                EXPECT_TRUE(Anchors(linked).contains(target.substr(hash + 1)))
                    << where << ": no such heading in " << linked.filename();
            }
        }
    }
}

TEST(Pages, ALongPageListsItsSectionsAtItsTop) {
    for (const fs::path& page : Pages()) {
        const std::vector<std::string> sections = Headings(page, "##");
        if (sections.size() < SectionsThatNeedAContentsList)
            continue;
        std::string top;
        for (const std::string& line : Prose(page)) {
            if (line.starts_with("## "))
                break;
            top += line + "\n";
        }
        for (const std::string& section : sections)
            EXPECT_NE(top.find("[" + section + "](#" + Anchor(section) + ")"), std::string::npos)
                << page.filename() << " does not list " << section << " at its top";
    }
}

} // namespace
