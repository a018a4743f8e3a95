#pragma once

// Every journal line opens with who speaks (Windows-1252 texts).
inline constexpr char ClientSends[] = "Client envoie -> ";
inline constexpr char ServerReplies[] = ">>> Serveur r\xE9pond -> ";
inline constexpr char ClientSays[] = "- Client dit : ";
inline constexpr char ClientAsks[] = "- Client demande : ";
