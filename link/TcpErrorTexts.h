#pragma once

// The client's own failure texts (Windows-1252): TIdTCPClient's, and the same failures raised
// by the other parts of the module link. Like the socket errors' numbers, they reach Prometheus
// labels, alert texts and logs that sites match on: changed, they break those.
namespace TcpErrorText {
inline constexpr const char* NotConnected = "Non connect\xE9";
inline constexpr const char* AlreadyConnected = "D\xE9j\xE0 connect\xE9.";
inline constexpr const char* ClosedGracefully = "La connexion s'est termin\xE9"
                                                "e proprement.";
inline constexpr const char* ConnectTimeout = "D\xE9lai de connexion.";
inline constexpr const char* ReadTimeout = "D\xE9lai de lecture";
inline constexpr const char* MaxLineLength = "Longueur de ligne maximum d\xE9pass\xE9"
                                             "e.";
inline constexpr const char* CannotAllocateSocket = "Impossible d'allouer le socket.";
// Windows only: WS2_32.DLL would not start.
inline constexpr const char* SocketLibraryNotLoaded =
    "Erreur de chargement de la biblioth\xE8que (WS2_32.DLL) Winsock2";
// The event-loop session's own: bytes that no request asked for.
inline constexpr const char* UnaskedBytes = "Octets re\xE7us sans requ\xEAte.";
} // namespace TcpErrorText
