/*
 * Builds the two error texts, each with its own full-stop rule: a message ending in "!" (0x21,
 * below "." at 0x2E) stays as it is in the default box but gains a "." in the start-up report.
 */
#include "ErrorText.h"

#include <cstdio>

std::string DefaultErrorBoxText(const std::string& message) {
    // Without the cast, "é" (0xE9) would be negative where char is signed and get no full stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string StartupErrorText(const std::string& className, const std::string& programFile,
                             const void* codeAddress, const std::string& message) {
    const char* format = "Exception %s dans le module %s dans %p.\r\n%s%s\r\n";
    const char* fullStop = !message.empty() && message.back() != '.' ? "." : "";
    // This first pass only measures; the length leaves out the final NUL.
    const int length = std::snprintf(nullptr, 0, format, className.c_str(), programFile.c_str(),
                                     codeAddress, message.c_str(), fullStop);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, className.c_str(), programFile.c_str(),
                  codeAddress, message.c_str(), fullStop);
    text.pop_back();
    return text;
}
