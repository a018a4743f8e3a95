// The rows' formats: CSV and JSON Lines as watch writes them.
#include "RowFormats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace quenlo::cli;

// Writes one reply row and one error row through the CSV and JSON Lines formatters, comparing the
// CSV byte for byte and the JSON after parsing it back.
TEST(RowFormats, CsvQuotesAndJsonNullsTheEmptyFields) {
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
    const WrittenRow sample = ReplyRow(time, "h:1", "a,\"b\"", std::chrono::microseconds(250));
    EXPECT_EQ(CsvLine(sample), "2023-11-14T22:13:20.123Z,h:1,\"a,\"\"b\"\"\",,0.250,\r\n");
    const WrittenRow failure = ErrorRow(time, "h:1", "Erreur de socket # 1\r\nx");
    // The line break inside the error becomes one space, so the row stays on one line.
    EXPECT_EQ(CsvLine(failure), "2023-11-14T22:13:20.123Z,h:1,,,,Erreur de socket # 1 x\r\n");
    const auto json = nlohmann::json::parse(JsonLine(failure));
    EXPECT_TRUE(json["reply"].is_null() && json["temperature_c"].is_null() &&
                json["rtt_ms"].is_null());
    EXPECT_EQ(json["error"], "Erreur de socket # 1 x");
}

} // namespace
