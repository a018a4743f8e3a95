#include "ConsoleText.h"

namespace quenlo::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// POSIX streams already carry bytes unchanged.
void PrepareStandardStreams() {}

} // namespace quenlo::cli
