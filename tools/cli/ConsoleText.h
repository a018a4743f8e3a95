#pragma once

#include <string>
#include <vector>

namespace quenlo::cli {

// The command line and the standard streams carry UTF-8 on every platform.

// The arguments (the program's name first) as UTF-8: as given on POSIX systems; on Windows,
// whose command line is UTF-16, converted from it rather than through the ANSI code page.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes standard output and error carry the program's bytes unchanged: lines ended by LF alone,
// and on Windows a console that shows them as UTF-8 (it would turn each LF into CR LF and show
// its own code page).
void PrepareStandardStreams();

} // namespace quenlo::cli
