/*
 * Checks how WatchLogReader cuts CSV bytes into rows and what it reports about rows it cannot
 * read. Each test feeds a log to a reader whose KeepingSink copies the rows it is given, then
 * compares them with rows written out by hand. Feed may be called any number of times with pieces
 * of any size; Finish comes once, after the last piece, and decides about a row without a line
 * end. TrickyLog and TrickyRows belong together: a change to one needs the same change in the
 * other.
 */
#include "WatchLogReader.h"
#include "SyntheticWatchLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quenlo::plot;

namespace {

// Owns its module name, so a kept row does not depend on the ParsedRow once AddRow has returned.
struct KeptRow {
    std::int64_t timeMs;
    std::string module;
    double temperature;
    bool loss;

    // A loss is compared without its temperature: the expected value is NAN, which is unequal even
    // to itself, so two equal losses would otherwise differ.
    bool operator==(const KeptRow& other) const {
        return timeMs == other.timeMs && module == other.module && loss == other.loss &&
               (loss || temperature == other.temperature);
    }
};

struct KeepingSink : ParsedRowSink {
    std::vector<KeptRow> rows;
    void AddRow(const ParsedRow& row) override {
        rows.push_back({row.timeMs, std::string(row.module), row.temperature, row.loss});
    }
};

// Replies the way a module may write them: commas, quotes, a line break, escapes; CRLF endings.
const std::string TrickyLog =
    std::string(WatchHeaderLine) +
    "2026-12-15T10:00:00.000Z,127.0.0.1:2000,21.5,21.5,1.2,\n"
    "2026-12-15T10:00:00.000Z,\"127.0.0.1:2001\",\"a,\"\"b\"\"\nc\","
    "22.0,0.9,\r\n"
    "2026-12-15T10:00:01.000Z,127.0.0.1:2000,\\x00,,,no temperature\n"
    "2026-12-15T10:00:01.000Z,127.0.0.1:2001,,,,\"refused, \"\"x\"\"\"\r\n"
    "2026-12-15T10:00:02.500Z,127.0.0.1:2001,-3.5,-3.5,,\n";

// In log order. The time is the offset from the fixture start, so 10:00:02.500 becomes + 2500.
const std::vector<KeptRow> TrickyRows = {
    {FixtureStartMs, "127.0.0.1:2000", 21.5, false},
    {FixtureStartMs, "127.0.0.1:2001", 22.0, false},
    {FixtureStartMs + 1000, "127.0.0.1:2000", NAN, true},
    {FixtureStartMs + 1000, "127.0.0.1:2001", NAN, true},
    {FixtureStartMs + 2500, "127.0.0.1:2001", -3.5, false},
};

TEST(WatchLogReader, ReadsTheSameRowsHoweverTheBytesArrive) {
    // The end is included, so the first and the last cut feed one empty piece and the whole log.
    // The cuts between fall inside quotes, doubled quotes and CRLF pairs as well.
    for (std::size_t cut = 0; cut <= TrickyLog.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        KeepingSink sink;
        WatchLogReader reader(sink);
        ASSERT_TRUE(reader.Feed(std::string_view(TrickyLog).substr(0, cut)));
        ASSERT_TRUE(reader.Feed(std::string_view(TrickyLog).substr(cut)));
        ASSERT_TRUE(reader.Finish()) << reader.Problem()->message;
        EXPECT_EQ(sink.rows, TrickyRows);
    }
    KeepingSink sink;
    WatchLogReader reader(sink);
    for (const char byte : TrickyLog)
        ASSERT_TRUE(reader.Feed(std::string_view(&byte, 1)));
    // Finish is not called here: the log ends with a line feed, so every row must already be out
    // and nothing held back.
    EXPECT_EQ(reader.PendingBytes(), 0u);
    EXPECT_EQ(sink.rows, TrickyRows);
}

TEST(WatchLogReader, NamesTheLineOfABadRowCountingLineBreaksInsideQuotes) {
    KeepingSink sink;
    WatchLogReader reader(sink);
    // The quoted reply spans lines 3 and 4, so the bad row is line 8.
    EXPECT_FALSE(reader.Feed(TrickyLog + "2026-12-15T10:00:03.000Z,127.0.0.1:2000,x,warm,1,\n"));
    ASSERT_TRUE(reader.Problem());
    EXPECT_EQ(reader.Problem()->line, 8);
    EXPECT_EQ(reader.Problem()->message, "unreadable temperature 'warm'");
    // Rows before the bad one have reached the sink and stay there; the bad one adds none.
    EXPECT_EQ(sink.rows, TrickyRows);
}

// A temperature that no double holds is that row's loss, and only the first is named.
TEST(WatchLogReader, ReadsATemperatureNoDoubleHoldsAsALoss) {
    // Too large either way (401 digits), too small to differ from zero, and the words for infinity
    // and not-a-number.
    for (const std::string& outOfRange :
         {"1" + std::string(400, '0'), "-1" + std::string(400, '0'), std::string("1e-400"),
          std::string("inf"), std::string("-infinity"), std::string("nan")}) {
        SCOPED_TRACE(outOfRange);
        // Starts at the comma after the time, so that the same text can serve two rows with
        // different times.
        const std::string row = ",127.0.0.1:2000," + outOfRange + ',' + outOfRange + ",1.0,\n";
        KeepingSink sink;
        WatchLogReader reader(sink);
        ASSERT_TRUE(reader.Feed(std::string(WatchHeaderLine) +
                                "2026-12-15T10:00:00.000Z,127.0.0.1:2000,21.5,21.5,1.2,\n" +
                                "2026-12-15T10:00:01.000Z" + row + "2026-12-15T10:00:02.000Z" +
                                row + "2026-12-15T10:00:03.000Z,127.0.0.1:2000,22.5,22.5,1.2,\n"));
        ASSERT_TRUE(reader.Finish());
        // The good row after the two losses shows that reading goes on.
        EXPECT_EQ(sink.rows, (std::vector<KeptRow>{
                                 {FixtureStartMs, "127.0.0.1:2000", 21.5, false},
                                 {FixtureStartMs + 1000, "127.0.0.1:2000", NAN, true},
                                 {FixtureStartMs + 2000, "127.0.0.1:2000", NAN, true},
                                 {FixtureStartMs + 3000, "127.0.0.1:2000", 22.5, false},
                             }));
        ASSERT_TRUE(reader.OutOfRangeTemperature());
        EXPECT_EQ(reader.OutOfRangeTemperature()->line, 3);
    }
}

TEST(WatchLogReader, WaitsForTheEndOfARowBeingWritten) {
    const std::string whole = "2026-12-15T10:00:03.000Z,127.0.0.1:2000,20.5,20.5,1.0,";
    // 17 characters end inside the time. 45 end just after the reply's comma, where the missing
    // temperature must not pass for a loss. The whole row lacks only its line end.
    for (const std::string& cutRow : {whole.substr(0, 17), whole.substr(0, 45), whole}) {
        SCOPED_TRACE(cutRow);
        KeepingSink sink;
        WatchLogReader reader(sink);
        ASSERT_TRUE(reader.Feed(std::string(WatchHeaderLine) + cutRow));
        EXPECT_TRUE(sink.rows.empty());
        // Even the whole row is held back, since an error text could still follow its last comma.
        EXPECT_EQ(reader.PendingBytes(), cutRow.size());
        // At the end of a file rendered once, a whole row counts, a cut one is left out.
        ASSERT_TRUE(reader.Finish());
        EXPECT_EQ(sink.rows.size(), cutRow == whole ? 1u : 0u);
    }
}

} // namespace
