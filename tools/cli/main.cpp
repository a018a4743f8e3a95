// quenlo-cli: the Quenlo module from a shell or a script: one-shot commands, and unattended
// temperature logging for one module or ten thousand. See --help.
#include "CliExitCodes.h"
#include "CliOptions.h"
#include "ConsoleText.h"
#include "OneShotCommands.h"
#include "WatchCommand.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace quenlo::cli {
namespace {

int Run(int argc, char** argv) {
    PrepareStandardStreams();
    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    const ParsedCommandLine parsed =
        ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    if (const auto exitCode = parsed.Answered())
        return *exitCode;
    try {
        if (parsed.options->command == Command::Watch)
            return RunWatch(*parsed.options);
        return RunOneShot(*parsed.options, std::cin, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "quenlo-cli: " << error.what() << std::endl;
        return ExitCode::Unexpected;
    }
}

} // namespace
} // namespace quenlo::cli

int main(int argc, char** argv) {
    return quenlo::cli::Run(argc, argv);
}
