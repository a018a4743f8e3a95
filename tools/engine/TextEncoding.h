#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quenlo::engine {

// A command-line text that cannot go on the wire; the message names the character or the offset
// of the bytes that are not UTF-8.
class UnencodableText : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// UTF-8 (as arguments arrive) to Windows-1252 (as the module reads). A character Windows-1252
// lacks, or bytes that are not strictly UTF-8 (the message gives the byte offset where they
// begin), raise UnencodableText: a script must not have its request silently changed.
std::string Utf8ToWindows1252(std::string_view utf8);

// Windows-1252 bytes (as the module writes) to UTF-8 for a terminal or a file. Control bytes
// (NUL included), DEL and the five bytes Windows-1252 leaves undefined are shown as \xNN, so
// that everything a module sends stays visible on one line.
std::string Windows1252ToShownUtf8(std::string_view bytes);

// Bytes of unknown encoding, safe on a terminal: printable ASCII as is, every other byte (and the
// backslash) as \xNN.
std::string EscapedBytes(std::string_view bytes);

// A failure message of the module link, in UTF-8, each CR LF it holds replaced by lineBreak.
std::string FailureMessageToUtf8(std::string_view message, std::string_view lineBreak);

} // namespace quenlo::engine
