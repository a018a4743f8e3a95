#pragma once

namespace quenlo::mqtt {

// What a status topic holds, for a module and for the bridge itself (its last will says the
// second); Home Assistant's discovery configs name the same two words.
inline constexpr const char* OnlinePayload = "online";
inline constexpr const char* OfflinePayload = "offline";

} // namespace quenlo::mqtt
