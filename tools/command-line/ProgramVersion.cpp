/*
 * Builds the version line and hooks it to CLI11's --version flag.
 */
#include "ProgramVersion.h"

#include <CLI/CLI.hpp>

namespace quenlo::command_line {

std::string VersionLine(std::string_view program) {
    // QUENLO_VERSION must be a string literal, since it is joined to the blank at compile time.
    return std::string(program) + " " QUENLO_VERSION;
}

void AddVersionFlag(CLI::App& app, std::string_view program) {
    app.set_version_flag("--version", VersionLine(program), "print the version and exit");
}

} // namespace quenlo::command_line
