#pragma once

#include "ApplicationIdentity.h"

#include <QMessageBox>
#include <QString>

#include <string>

// The application's modal box: the caption (the application title unless told otherwise), the
// text (Windows-1252, shown up to its first NUL, CR LF as a line break), one OK centred under the
// text, which Enter, Space and Escape also close. It has no owner, so it opens centred on the
// screen, and returns once it is closed.
void ShowMessageBox(QMessageBox::Icon icon, const std::string& text,
                    const QString& caption = QString::fromLatin1(ApplicationTitle));
