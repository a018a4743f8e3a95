#pragma once

#include <cctype>
#include <string>

// A temperature reply as the simulated module writes it: an optional minus sign, digits, a full
// stop and exactly one decimal.
inline bool IsTemperatureReply(const std::string& text) {
    const std::size_t digitsStart = text.starts_with('-') ? 1 : 0;
    const std::size_t point = text.find('.');
    if (point == std::string::npos || point == digitsStart || point + 2 != text.size()) {
        return false;
    }
    for (std::size_t i = digitsStart; i < text.size(); ++i) {
        if (i != point && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}
