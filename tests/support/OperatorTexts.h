#pragma once

#include "ByteText.h"

#include <string>

// The failure texts the operator reads, as Windows-1252 bytes, written as the operator reads them.
inline const std::string NotConnected = Windows1252("Non connecté");
inline const std::string ClosedGracefully = Windows1252("La connexion s'est terminée proprement.");
inline const std::string AlreadyConnected = Windows1252("Déjà connecté.");
inline const std::string ConnectTimeout = Windows1252("Délai de connexion.");
inline const std::string ReadTimeoutMessage = Windows1252("Délai de lecture");
inline const std::string LineTooLong = Windows1252("Longueur de ligne maximum dépassée.");
inline const std::string CannotAllocateSocket = Windows1252("Impossible d'allouer le socket.");
