#include "TargetsFile.h"

#include <fstream>
#include <stdexcept>

namespace quenlo::engine {

namespace {
constexpr const char* Blanks = " \t\r";
} // namespace

std::vector<ModuleAddress> ReadTargetsFile(const std::string& path, std::uint16_t defaultPort) {
    std::ifstream file(path);
    if (!file)
        throw std::invalid_argument(path + ": cannot be read");
    std::vector<ModuleAddress> modules;
    std::string line;
    for (long number = 1; std::getline(file, line); ++number) {
        line.erase(std::min(line.find('#'), line.size()));
        const std::size_t first = line.find_first_not_of(Blanks);
        if (first == std::string::npos)
            continue;
        const std::string text = line.substr(first, line.find_last_not_of(Blanks) - first + 1);
        if (text.find_first_of(Blanks) != std::string::npos)
            throw std::invalid_argument(path + ":" + std::to_string(number) +
                                        ": one module a line, HOST[:PORT]");
        try {
            modules.push_back(ParseModuleAddress(text, defaultPort));
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument(path + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    if (file.bad())
        throw std::invalid_argument(path + ": cannot be read");
    return modules;
}

} // namespace quenlo::engine
