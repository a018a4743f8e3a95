#pragma once

#include <chrono>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quenlo::common {

enum class LogLevel { Debug, Info, Warn, Error };
enum class LogFormat { Logfmt, Json };

// The words of --log.level and --log.format, as the Prometheus exporters take them.
std::optional<LogLevel> ParseLogLevel(std::string_view word);
std::optional<LogFormat> ParseLogFormat(std::string_view word);

struct LogField {
    std::string_view key; // ASCII letters, digits and underscores
    std::string value;    // UTF-8; bytes that are not are shown as U+FFFD
};

// One record a line, as the Prometheus exporters log: ts (UTC, milliseconds), level, msg, then
// the fields in their order; records below the chosen level are dropped. Each line goes out in
// one write under a lock, so that event loops on several threads may share the log and their
// lines never interleave.
class StructuredLog {
public:
    // Writes to the descriptor (standard error unless told otherwise), which outlives the log.
    StructuredLog(LogLevel level, LogFormat format, int fd = 2)
        : level_(level), format_(format), fd_(fd) {}

    bool Enabled(LogLevel level) const { return level >= level_; }
    void Write(LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields = {});
    // The line without its line break.
    std::string Format(std::chrono::system_clock::time_point at, LogLevel level,
                       std::string_view message, std::initializer_list<LogField> fields) const;

private:
    LogLevel level_;
    LogFormat format_;
    int fd_;
    std::mutex writing_;
};

} // namespace quenlo::common
