#include "ReplyTexts.h"

#include <cerrno>
#include <charconv>
#include <iconv.h>
#include <stdexcept>

namespace quenlo::mqtt {

namespace {
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
} // namespace

bool IsDecimalNumber(std::string_view reply) {
    std::string_view digits = reply;
    if (digits.starts_with('-'))
        digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    if (!AllDigits(digits.substr(0, point)) ||
        (point != std::string_view::npos && !AllDigits(digits.substr(point + 1))))
        return false;
    double value = 0;
    const auto [end, error] = std::from_chars(reply.data(), reply.data() + reply.size(), value);
    return error == std::errc() && end == reply.data() + reply.size();
}

std::string Utf8FromWindows1252(std::string_view bytes) {
    const iconv_t converter = iconv_open("UTF-8", "WINDOWS-1252");
    if (converter == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert from Windows-1252");
    std::string utf8;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            utf8 += ReplacementCharacter; // one of the undefined bytes
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return utf8;
}

std::string FailureLine(std::string_view message) {
    const std::string text = Utf8FromWindows1252(message);
    std::string line;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\r\n") == 0) {
            line += ' ';
            ++at;
        } else {
            line += text[at];
        }
    }
    return line;
}

} // namespace quenlo::mqtt
