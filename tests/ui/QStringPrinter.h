#pragma once

#include <QString>

#include <ostream>

// Lets GoogleTest print a QString in a failure message as readable text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
