// The watch log reader: whatever the bytes, it reads without undefined behaviour, reads the same
// rows and stops at the same line however the bytes arrive, and every row it hands over has a
// module and either a finite temperature or none (a loss).
#include "FuzzCheck.h"
#include "WatchLogReader.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace quenlo::plot;

namespace {

// Every row it is handed, written out (a temperature to its last bit), so that two readings
// compare as two texts.
struct CheckingSink : ParsedRowSink {
    std::string rows;
    void AddRow(const ParsedRow& row) override {
        FUZZ_CHECK(!row.module.empty());
        FUZZ_CHECK(row.loss ? std::isnan(row.temperature) : std::isfinite(row.temperature));
        char temperature[32] = "loss";
        if (!row.loss)
            *std::to_chars(temperature, temperature + sizeof temperature - 1, row.temperature).ptr =
                '\0';
        rows +=
            std::to_string(row.timeMs) + ' ' + std::string(row.module) + ' ' + temperature + '\n';
    }
};

struct Reading {
    std::string rows;
    std::optional<ReadProblem> problem;
    std::optional<std::int64_t> outOfRangeLine;
};

Reading Read(std::string_view bytes, std::size_t pieceSize) {
    CheckingSink sink;
    WatchLogReader reader(sink);
    bool readable = true;
    for (std::size_t at = 0; at < bytes.size() && readable; at += pieceSize)
        readable = reader.Feed(bytes.substr(at, pieceSize));
    readable = reader.Finish() && readable;
    FUZZ_CHECK(readable == !reader.Problem());
    Reading reading{std::move(sink.rows), reader.Problem(), std::nullopt};
    if (reader.OutOfRangeTemperature())
        reading.outOfRangeLine = reader.OutOfRangeTemperature()->line;
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Reading whole = Read(bytes, bytes.size() + 1);
    if (whole.problem)
        FUZZ_CHECK(whole.problem->line >= 1 && !whole.problem->message.empty());
    const std::size_t pieceSize = size == 0 ? 1 : 1 + data[0] % 61;
    const Reading pieces = Read(bytes, pieceSize);
    FUZZ_CHECK(pieces.rows == whole.rows);
    FUZZ_CHECK(pieces.problem.has_value() == whole.problem.has_value());
    if (whole.problem)
        FUZZ_CHECK(pieces.problem->line == whole.problem->line &&
                   pieces.problem->message == whole.problem->message);
    FUZZ_CHECK(pieces.outOfRangeLine == whole.outOfRangeLine);
    return 0;
}
