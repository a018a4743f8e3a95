#include "ModuleLink.h"

ModuleLink::ModuleLink(WindowOperations& window)
    : connection_(client_, window), commands_(client_, window) {
    // The events fire inside the handler that called the client, which guards them; an error of
    // the connected handler must reach Connect so that the attempt fails.
    client_.OnConnected = [this] { connection_.ClientConnected(); };
    client_.OnDisconnected = [this] { connection_.ClientDisconnected(); };
}
