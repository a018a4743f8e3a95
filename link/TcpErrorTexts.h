#pragma once

// The client's own failure texts (Windows-1252), for the parts of the module link that raise
// the same failures as TIdTCPClient outside it.
namespace TcpErrorText {
inline constexpr const char* ClosedGracefully = "La connexion s'est termin\xE9"
                                                "e proprement.";
inline constexpr const char* ConnectTimeout = "D\xE9lai de connexion.";
inline constexpr const char* ReadTimeout = "D\xE9lai de lecture";
inline constexpr const char* MaxLineLength = "Longueur de ligne maximum d\xE9pass\xE9"
                                             "e.";
inline constexpr const char* CannotAllocateSocket = "Impossible d'allouer le socket.";
} // namespace TcpErrorText
