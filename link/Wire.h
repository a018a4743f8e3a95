#pragma once

#include "Exception.h"

#include <cstddef>
#include <string>
#include <string_view>

// The module's wire, as both the blocking client and the event-loop session speak it: each
// request is a name=value text ended by one NUL; each reply is one line ended by LF.
namespace Wire {

// Bytes a reply line may hold before its LF; more fails the read.
inline constexpr std::size_t MaxLineLength = 16384;
// Bytes taken from the socket by one receive.
inline constexpr std::size_t ReceiveChunkSize = 32768;
inline constexpr char RequestTerminator = '\0';

// The request as sent: its text and the terminator. A text holding a NUL would carry a second
// request onto the wire, so it is refused with ERequestHoldsNul.
std::string FrameRequest(std::string_view request);

} // namespace Wire

DECLARE_EXCEPTION(ERequestHoldsNul, Exception);
