#pragma once

#include "ExitCodes.h"
#include "ParsedCommandLine.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quenlo::command_line {

// --help shows the program's own usage text (its synopsis, as documented) where CLI11 would
// write its generated "[OPTIONS]" line.
class UsageFormatter : public CLI::Formatter {
public:
    explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return usage_; }

private:
    std::string usage_;
};

// Parses the command line into what the app's options were bound to. --help and --version are
// answered on standard output with exit 0 (--help-all with every subcommand's help); a command
// line CLI11 refuses is answered by usageError. nullopt once parsed: the program reads its
// options on.
template <typename Options>
std::optional<common::ParsedCommandLine<Options>> ParseOrAnswer(
    CLI::App& app, int argc, const char* const* argv,
    const std::function<common::ParsedCommandLine<Options>(const CLI::ParseError&)>& usageError) {
    const auto answer = [](std::string text) {
        return common::ParsedCommandLine<Options>{std::nullopt, common::ExitCode::Success,
                                                  std::move(text), ""};
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return answer(app.help());
    } catch (const CLI::CallForAllHelp&) {
        return answer(app.help("", CLI::AppFormatMode::All));
    } catch (const CLI::CallForVersion& version) {
        return answer(std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        return usageError(error);
    }
    return std::nullopt;
}

} // namespace quenlo::command_line
