#pragma once

#include <optional>
#include <sstream>
#include <string>

// The value of a sample in an exposition text, found by its name and labels as written
// (`quenlo_up`, `quenlo_probe_failure{code="...",reason="..."}`); nullopt when absent.
inline std::optional<std::string> SampleValue(const std::string& exposition,
                                              const std::string& series) {
    std::istringstream lines(exposition);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(series + " "))
            return line.substr(series.size() + 1);
    }
    return std::nullopt;
}
