// The live status as a terminal receives it: a module that answers shows its temperatures; one
// whose last tick failed shows as down, with the failure and the age of its last sample.
#include "LiveStatus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using quenlo::cli::LiveStatus;
using quenlo::cli::ModuleStatistics;
using quenlo::watchlog::RowKind;

// The lines drawn, without the terminal's control sequences.
std::vector<std::string> DrawnLines(const std::vector<ModuleStatistics>& modules,
                                    LiveStatus::Time now) {
    int pipe[2];
    EXPECT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    // The whole drawing is written before anything reads it, so it has to fit in the pipe's
    // buffer; a few status lines do.
    LiveStatus(pipe[1], true).Draw(modules, now);
    // With the write end closed, read returns 0 after the last byte; left open, the loop below
    // would wait forever.
    close(pipe[1]);
    std::string screen;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe[0], buffer, sizeof buffer)) > 0;)
        screen.append(buffer, static_cast<std::size_t>(got));
    close(pipe[0]);
    // Removes ESC [ sequences, such as "\x1b[2K", so that the cases compare plain text.
    screen = std::regex_replace(screen, std::regex("\x1b\\[[0-9?]*[A-Za-z]"), "");
    std::vector<std::string> lines;
    // Only text ended by a line feed makes a line: "a\nb" gives just "a".
    for (std::size_t start = 0, end; (end = screen.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(screen.substr(start, end - start));
    return lines;
}

// A module that answered `answered` times, then had the rows given.
ModuleStatistics Module(const std::string& name, int answered, LiveStatus::Time lastSample,
                        const std::vector<std::pair<RowKind, std::string>>& then) {
    ModuleStatistics module;
    module.module = name;
    // Each answer needs both calls: Count for the number of samples, AddTemperature for
    // min/mean/max. Every answer is 24.9, so the three figures are equal in the expected lines.
    for (int i = 0; i < answered; ++i) {
        module.Count(RowKind::Sample, "");
        module.lastValue = "24.9";
        module.AddTemperature(24.9);
    }
    // With no answer lastSampleAt stays as constructed and the lastSample argument is ignored.
    if (answered > 0)
        module.lastSampleAt = lastSample;
    // Order matters: the rows are replayed as given after the answers, so a Sample that follows a
    // Failed brings the module up again.
    for (const auto& [kind, reason] : then)
        module.Count(kind, reason);
    return module;
}

TEST(LiveStatus, ADeadModuleIsDownWithItsReasonAndTheAgeOfItsLastSample) {
    // One instant serves both the samples' times and Draw, so the ages in the expected lines are
    // exact however long the test takes.
    const auto now = std::chrono::steady_clock::now();
    const std::string refused = "Erreur de socket # 10061 Connexion refus\u00E9e.";
    struct Case {
        ModuleStatistics module;
        std::string line;
    };
    // An age shows its two largest units: 72 s is 1m12s, and 2 h 5 min 9 s is 2h5m with the
    // seconds dropped. In the second case the Missed row after the failure neither brings the
    // module up nor replaces the failure's reason.
    const Case cases[] = {
        {Module("127.0.0.1:2000", 3, now - 1s, {}),
         "127.0.0.1:2000  last 24.9  min/mean/max 24.9/24.9/24.9  samples 3  failed 0  missed 0"},
        {Module("127.0.0.1:2001", 2, now - 72s,
                {{RowKind::Failed, "D\u00E9lai de lecture"},
                 {RowKind::Missed, "missed: waiting to reconnect"}}),
         "127.0.0.1:2001  down: D\u00E9lai de lecture  last 24.9, 1m12s ago  samples 2  failed 1 "
         " missed 1"},
        {Module("127.0.0.1:2002", 0, now, {{RowKind::Failed, refused}}),
         "127.0.0.1:2002  down: " + refused + "  no sample yet  samples 0  failed 1  missed 0"},
        {Module("127.0.0.1:2003", 1, now - 2h - 5min - 9s, {{RowKind::Failed, refused}}),
         "127.0.0.1:2003  down: " + refused +
             "  last 24.9, 2h5m ago  samples 1  failed 1  missed 0"},
        // Back after a failure: up again, its counts kept.
        {Module("127.0.0.1:2004", 1, now, {{RowKind::Failed, refused}, {RowKind::Sample, ""}}),
         "127.0.0.1:2004  last 24.9  min/mean/max 24.9/24.9/24.9  samples 2  failed 1  missed 0"},
        // A slow module whose ticks fall while it still answers is not down.
        {Module("127.0.0.1:2005", 1, now - 3s,
                {{RowKind::Missed, "missed: the previous exchange is still running"}}),
         "127.0.0.1:2005  last 24.9  min/mean/max 24.9/24.9/24.9  samples 1  failed 0  missed 1"},
    };
    for (const auto& c : cases) {
        // Each module is drawn alone, so one line is expected; the ASSERT guards lines[0].
        const auto lines = DrawnLines({c.module}, now);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

TEST(LiveStatus, BeyondItsModuleLinesTheTotalsCountTheModulesDown) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<ModuleStatistics> modules;
    // The <= makes one module more than MaxModuleLines, the smallest number that replaces the
    // module lines with the single line of totals.
    for (std::size_t i = 0; i <= LiveStatus::MaxModuleLines; ++i)
        modules.push_back(Module("m" + std::to_string(i), 2, now, {}));
    // This module has answered twice before it fails, so it counts both as answered and as down.
    modules[3].Count(RowKind::Failed, "D\u00E9lai de lecture");
    // Replaces a module of two samples by one that never answered: 21 modules of 2 samples make
    // 42, less 2 gives the 40 expected, with 20 answered. Together with m3 it makes 2 down and 2
    // failed.
    modules[4] = Module("m4", 0, now, {{RowKind::Failed, "D\u00E9lai de lecture"}});
    const auto lines = DrawnLines(modules, now);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "21 modules, 20 answered, 2 down  min/mean/max 24.9/24.9/24.9  samples 40 "
                        " failed 2  missed 0");
}

// docs/cli.md's sample of the live status: each line of it as the status draws it, from the
// counts and temperatures it shows.
TEST(LiveStatus, ThePagesSampleIsWhatItDraws) {
    const auto now = std::chrono::steady_clock::now();
    const std::string refused = "Erreur de socket # 10061 Connexion refus\u00E9e.";
    ModuleStatistics up;
    up.module = "127.0.0.1:2000";
    // 59 samples at each temperature give 118 samples, min 24.7, max 24.9 and mean 24.8.
    for (const double celsius : {24.7, 24.9})
        for (int i = 0; i < 59; ++i) {
            up.Count(RowKind::Sample, "");
            up.AddTemperature(celsius);
        }
    up.lastValue = "24.9";
    up.lastSampleAt = now - 1s;
    ModuleStatistics down;
    down.module = "127.0.0.1:2001";
    // 46 samples, 63 missed and 9 failed are 118 ticks, as many as the module above has samples.
    for (int i = 0; i < 46; ++i) {
        down.Count(RowKind::Sample, "");
        down.AddTemperature(24.8);
    }
    down.lastValue = "24.8";
    down.lastSampleAt = now - 72s;
    for (int i = 0; i < 63; ++i)
        down.Count(RowKind::Missed, "missed: waiting to reconnect");
    for (int i = 0; i < 9; ++i)
        down.Count(RowKind::Failed, refused);
    // One entry for each sample in the page, in the page's order; a sample added there needs its
    // modules here.
    const std::vector<ModuleStatistics> blocks[] = {{up, down}};

    std::ifstream file(CLI_PAGE);
    std::stringstream page;
    page << file.rdbuf();
    // The page's blocks of status lines: "```", then lines that begin with a module.
    std::vector<std::string> samples;
    const std::string text = page.str();
    // The capture runs up to the closing fence and so keeps the last line feed, which is why one
    // is added after each drawn line below.
    const std::regex block("```\\n(127\\.0\\.0\\.1:[^`]*)```");
    for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it)
        samples.push_back((*it)[1]);
    // Stops before blocks is indexed past its end. A page that cannot be read gives no sample and
    // fails here too.
    ASSERT_EQ(samples.size(), std::size(blocks)) << "the live status samples of " << CLI_PAGE;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::string drawn;
        for (const std::string& line : DrawnLines(blocks[i], now))
            drawn += line + "\n";
        EXPECT_EQ(drawn, samples[i]);
    }
}

} // namespace
