#pragma once

#include <string>
#include <string_view>

// Bytes as a readable quoted text for failure messages: printable ASCII as is, others as \xHH.
std::string ByteText(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text, so that tests can write "Déjà connecté.".
std::string Windows1252(std::string_view utf8);
