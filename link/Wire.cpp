/*
 * Turns a request text into the bytes that are sent, its end marked by one NUL.
 */
#include "Wire.h"

namespace Wire {

namespace {
// Windows-1252.
constexpr const char* RequestHoldsNulText = "La requ\xEAte contient un octet nul.";
} // namespace

std::string FrameRequest(std::string_view request) {
    if (request.find(RequestTerminator) != std::string_view::npos)
        throw ERequestHoldsNul(RequestHoldsNulText);
    std::string framed;
    framed.reserve(request.size() + 1);
    framed.append(request);
    // "Temp=?" becomes 7 bytes, the last one NUL.
    framed.push_back(RequestTerminator);
    return framed;
}

} // namespace Wire
