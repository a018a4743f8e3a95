#include "ByteEscaping.h"

#include <cstdio>

namespace quenlo::sim {

namespace {

void AppendHex(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::string EscapeControlBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte)) {
            AppendHex(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string EscapeForLog(std::string_view bytes, std::size_t maxShown) {
    std::string out;
    for (const char c : bytes.substr(0, maxShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsControl(byte) || byte > 0x7F) {
            AppendHex(out, byte);
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    if (bytes.size() > maxShown) {
        out += "...(" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

} // namespace quenlo::sim
