#pragma once

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace quenlo::command_line {

// "quenlo-cli 1.0": what --version prints, alike for every program, the project's version.
std::string VersionLine(std::string_view program);

// --version on a CLI11 command line: parsing throws CLI::CallForVersion, whose what() is the
// VersionLine, for the program to print on standard output before it exits 0.
void AddVersionFlag(CLI::App& app, std::string_view program);

} // namespace quenlo::command_line
