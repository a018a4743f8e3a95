// The simulator's command line: any arguments (the input split at its NUL bytes) give exactly
// one of options, the help or an error text, and accepted options hold values the server can
// use and read the same when restated.
#include "FuzzCheck.h"
#include "SimOptions.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace quenlo::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }

    const ParsedSimCommandLine result = ParseSimCommandLine(args);
    FUZZ_CHECK(result.options.has_value() + !result.standardOutput.empty() +
                   !result.standardError.empty() ==
               1);
    FUZZ_CHECK(result.exitCode == (result.standardError.empty() ? 0 : 2));
    if (result.options) {
        in_addr address{};
        FUZZ_CHECK(inet_pton(AF_INET, result.options->listenAddress.c_str(), &address) == 1);
        const FaultSwitches& faults = result.options->faults;
        FUZZ_CHECK(faults.segmentSize <= 1 << 20);
        FUZZ_CHECK(faults.segmentDelayMs >= 0 && faults.segmentDelayMs <= 60000);
        FUZZ_CHECK(faults.segmentSize != 0 || faults.segmentDelayMs == 0);

        // Stating the address and port again, as the program would be told them, changes nothing.
        std::vector<std::string> restated = args;
        restated.insert(restated.end(), {"--listen", result.options->listenAddress,
                                         "--port=" + std::to_string(result.options->port)});
        const ParsedSimCommandLine again = ParseSimCommandLine(restated);
        FUZZ_CHECK(again.options.has_value());
        FUZZ_CHECK(again.options->listenAddress == result.options->listenAddress);
        FUZZ_CHECK(again.options->port == result.options->port);
        FUZZ_CHECK(again.options->seed == result.options->seed);
    }
    return 0;
}
