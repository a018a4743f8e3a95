#include "TypedRequest.h"

#include "TextEncoding.h"

#include <stdexcept>

namespace quenlo::cli {

using engine::EscapedBytes;
using engine::UnencodableText;
using engine::Utf8ToWindows1252;

std::string TypedRequest(const std::string& typed) {
    if (typed.find('=') == std::string::npos)
        throw std::invalid_argument("\"" + EscapedBytes(typed) + "\": a request is name=value");
    std::string request;
    try {
        request = Utf8ToWindows1252(typed);
    } catch (const UnencodableText& error) {
        throw std::invalid_argument("\"" + EscapedBytes(typed) + "\": " + error.what());
    }
    // The NUL ends a request on the wire: one inside would send a second request.
    if (request.find('\0') != std::string::npos)
        throw std::invalid_argument("\"" + EscapedBytes(typed) +
                                    "\": a request cannot hold U+0000");
    return request;
}

} // namespace quenlo::cli
