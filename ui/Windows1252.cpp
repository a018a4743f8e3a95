#include "Windows1252.h"

#include "Windows1252Table.h"

#include <QList>

QString FromWindows1252(std::string_view bytes) {
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    // Every character of the table lies in the BMP: one byte, one UTF-16 unit.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[static_cast<qsizetype>(i)] = QChar(
            static_cast<char16_t>(Windows1252Character(static_cast<unsigned char>(bytes[i]))));
    }
    return text;
}

std::string ToWindows1252(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    // Code points, not UTF-16 units: a character outside the BMP becomes a single "?".
    for (char32_t character : text.toUcs4())
        bytes.push_back(static_cast<char>(Windows1252Byte(character).value_or('?')));
    return bytes;
}

QString ShownText(std::string_view bytes) {
    return FromWindows1252(bytes.substr(0, bytes.find('\0')));
}
