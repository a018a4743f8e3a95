/*
 * Turns an inventory text into module addresses in two stages. The text is first fetched whole,
 * and fetched again while its last line lacks a line break. It is then cut into lines, each
 * stripped of its comment and blanks and taken apart from its end towards its front. The line
 * helpers report bad input by throwing std::invalid_argument, to which ParseTargets adds the file
 * name and line number. The error for a half-written file derives from that same type, so the
 * retry loop catches it by its own type and lets other read failures pass.
 */
#include "TargetsFile.h"

#include "StrictNumber.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quenlo::engine {

namespace {

constexpr std::string_view Blanks = " \t\r\f\v";
// What a HOST[:PORT] never holds: a line with more is not one module.
constexpr std::string_view NotInModule = " \t\r\f\v=";
// A cut line as shown in a message: enough to recognise it.
constexpr std::size_t MaxShownLine = 80;

// The result is a view into the given text and must not outlive it; a text of blanks alone gives
// an empty view.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return {};
    // For " a:1 " the first kept index is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain.
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// Compared by range rather than with isalnum, whose answer depends on the locale and which must
// not be given a negative char.
bool AllowedInName(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void CheckName(std::string_view name) {
    if (name.empty())
        throw std::invalid_argument("the name before \"=\" is missing");
    // Length is checked before the characters, so that the message for an overlong name can be cut
    // to its first MaxModuleName bytes.
    if (name.size() > MaxModuleName)
        throw std::invalid_argument("the name \"" + std::string(name.substr(0, MaxModuleName)) +
                                    "...\" is longer than " + std::to_string(MaxModuleName) +
                                    " characters");
    // Any other byte, non-ASCII ones included, would be unsafe in a topic level or an entity ID.
    if (!std::all_of(name.begin(), name.end(), AllowedInName))
        throw std::invalid_argument("the name \"" + std::string(name) +
                                    "\" takes only ASCII letters, digits, '-' and '_'");
}

constexpr std::string_view UnitWord = "unit=";
constexpr long MaxUnitId = 247; // above are reserved; 0 is the broadcast

// "ID" or "ID@PORT", strictly decimal.
ModbusUnit ParseUnit(std::string_view text) {
    const std::size_t at = text.find('@');
    // Without an "@", at is npos and substr takes the whole text as the unit.
    const std::string_view id = text.substr(0, at);
    ModbusUnit unit;
    const auto value = common::WholeNumber<long>(id);
    // The order matters: id.front() needs a text that is not empty, so it is read only once a
    // number has been parsed. It refuses leading zeros: "07" is in range as 7 but is turned down.
    if (!value || *value < 1 || *value > MaxUnitId || id.front() == '0')
        throw std::invalid_argument("\"unit=" + std::string(text) +
                                    "\": the unit is a number from 1 to 247, then @PORT if "
                                    "another listen port serves it");
    // The range check above makes this narrowing lossless: 247 fits in 8 bits.
    unit.id = static_cast<std::uint8_t>(*value);
    if (at != std::string_view::npos) {
        unit.listenPort = ParseStrictPort(text.substr(at + 1));
        if (!unit.listenPort)
            throw std::invalid_argument("\"unit=" + std::string(text) +
                                        "\": the listen port must be a number from 1 to 65535");
    }
    return unit;
}

ModuleAddress ParseLine(std::string_view whole, std::uint16_t defaultPort) {
    // The unit is the line's last word, so that a line without one reads as it always has.
    std::string_view line = whole;
    std::optional<ModbusUnit> unit;
    const std::size_t lastBlank = line.find_last_of(Blanks);
    if (lastBlank != std::string_view::npos && line.substr(lastBlank + 1).starts_with(UnitWord)) {
        unit = ParseUnit(line.substr(lastBlank + 1 + UnitWord.size()));
        line = Trimmed(line.substr(0, lastBlank));
    }
    const std::size_t equals = line.find('=');
    const std::string_view module =
        equals == std::string_view::npos ? line : Trimmed(line.substr(equals + 1));
    // A blank or "=" left inside means more than one module: "a = b = c" leaves "b = c" here and
    // is refused.
    if (module.empty() || module.find_first_of(NotInModule) != std::string_view::npos)
        throw std::invalid_argument("\"" + std::string(whole) +
                                    "\": one [NAME =] HOST[:PORT] a line");
    ModuleAddress address = ParseModuleAddress(std::string(module), defaultPort);
    if (equals != std::string_view::npos) {
        address.name = Trimmed(line.substr(0, equals));
        CheckName(address.name);
    }
    address.unit = unit;
    return address;
}

std::string ReadOnce(const std::string& path) {
    // Reads errno when called, not when defined, so a call belongs directly after the failure it
    // reports.
    const auto failure = [&] { return std::invalid_argument(path + ": " + std::strerror(errno)); };
    // The C library's file, not a descriptor: the same calls on every platform. The file is
    // read whole and closed at once, before any child process could inherit it.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file)
        throw failure();
    std::string text;
    char buffer[4096];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart.
        if (got < sizeof buffer) {
            if (std::ferror(file.get()))
                throw failure();
            break;
        }
    }
    // An empty file counts as complete and gives no modules.
    if (!text.empty() && !text.ends_with('\n')) {
        const std::size_t lastLine = text.rfind('\n') + 1; // 0 when there is one line
        throw TargetsFileBeingWritten(
            path + ": the last line \"" + text.substr(lastLine, MaxShownLine) +
            "\" has no line break: the file is still being written (a tool should write another "
            "file and rename it over this one)");
    }
    return text;
}

} // namespace

std::vector<ModuleAddress> ParseTargets(std::string_view text, const std::string& name,
                                        std::uint16_t defaultPort) {
    // Filled in file order, with repeated names or addresses kept. One bad line throws, so the
    // caller never gets part of a list.
    std::vector<ModuleAddress> modules;
    int lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        // For "a\nb\n" the lines end at 1 and 3 and start then equals the size, so the final line
        // break adds no empty line. A last line without one ends at the size instead.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Blanks include the carriage return, so files with CR LF line ends read the same. The
        // line was counted before this skip, which keeps the reported numbers true to the file.
        const std::string_view module = Trimmed(line.substr(0, line.find('#')));
        if (module.empty())
            continue;
        try {
            modules.push_back(ParseLine(module, defaultPort));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(name + ":" + std::to_string(lineNumber) + ": " +
                                        error.what());
        }
    }
    return modules;
}

std::string ReadTargetsText(const std::string& path, std::chrono::milliseconds settle,
                            const std::function<void(const std::string&)>& waiting) {
    const auto until = std::chrono::steady_clock::now() + settle;
    for (bool told = false;; told = true) {
        try {
            return ReadOnce(path);
        } catch (const TargetsFileBeingWritten& cut) {
            // With no settle time the first error goes out as it is, without the note on waiting.
            if (settle.count() == 0)
                throw;
            // Gives up as soon as the next read would fall after the deadline, rather than sleep
            // for nothing. A settle of 2000 ms with 100 ms steps allows about 20 reads; one of 50
            // ms allows a single read.
            if (std::chrono::steady_clock::now() + TargetsRereadEvery > until)
                throw TargetsFileBeingWritten(std::string(cut.what()) + "; still so after " +
                                              std::to_string(settle.count()) + " ms");
            // told turns true in the loop's own step, after the first failed pass, so waiting is
            // called once at most.
            if (!told && waiting)
                waiting(std::string(cut.what()) + "; read again for up to " +
                        std::to_string(settle.count()) + " ms");
            std::this_thread::sleep_for(TargetsRereadEvery); // the writer is at it
        }
    }
}

std::vector<ModuleAddress> ReadTargetsFile(const std::string& path, std::uint16_t defaultPort,
                                           std::chrono::milliseconds settle,
                                           const std::function<void(const std::string&)>& waiting) {
    return ParseTargets(ReadTargetsText(path, settle, waiting), path, defaultPort);
}

} // namespace quenlo::engine
