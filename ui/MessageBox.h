#pragma once

#include <QMessageBox>

#include <string>

// The application's modal box: the application title as caption, the text (Windows-1252, shown
// up to its first NUL, CR LF as a line break), one OK that Enter, Space and Escape also close.
// It has no owner, so it opens centred on the screen, and returns once it is closed.
void ShowMessageBox(QMessageBox::Icon icon, const std::string& text);
