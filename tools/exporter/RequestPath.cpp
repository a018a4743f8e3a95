/*
 * Cuts a raw request target at its first '?' and searches or prints what precedes it, never
 * decoding.
 */
#include "RequestPath.h"

namespace quenlo::exporter {

namespace {

std::string PathOf(const std::string& rawTarget) {
    return rawTarget.substr(0, rawTarget.find('?'));
}

} // namespace

bool HoldsEscapedNul(const std::string& rawTarget) {
    return PathOf(rawTarget).find("%00") != std::string::npos;
}

std::string PrintablePath(const std::string& rawTarget) {
    static const char* hex = "0123456789ABCDEF";
    std::string printable;
    for (const char c : PathOf(rawTarget)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            printable.push_back(c);
        } else {
            // Byte 0xC3 becomes %C3, and a space %20. The '%' of an escape already there is
            // printable, so it is not escaped again.
            printable += '%';
            printable += hex[byte >> 4];
            printable += hex[byte & 0xF];
        }
    }
    return printable;
}

} // namespace quenlo::exporter
