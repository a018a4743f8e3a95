#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Milliseconds since the Unix epoch of a UTC time written as YYYY-MM-DDTHH:MM:SS[.fff...]Z, the
// form of the watch log's first column; nullopt for anything else. Written by hand because it
// runs once per row of logs of millions of rows.
std::optional<std::int64_t> ParseIsoUtcMilliseconds(std::string_view text);
