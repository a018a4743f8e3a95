#pragma once

#include <string>

namespace quenlo::common {

// Tells systemd of a daemon's state ("READY=1", "STOPPING=1", "STATUS=..."), one datagram to the
// socket it names in NOTIFY_SOCKET (a path, or an abstract name after '@'), as a Type=notify
// unit expects. Without NOTIFY_SOCKET, or when the datagram cannot be sent, nothing happens: the
// daemon serves either way. False when nothing was sent.
bool NotifyServiceManager(const std::string& state);

} // namespace quenlo::common
