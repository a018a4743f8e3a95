#include "MessageBox.h"

#include "ApplicationIdentity.h"
#include "Windows1252.h"

#include <QPushButton>

void ShowMessageBox(QMessageBox::Icon icon, const std::string& text) {
    QString shown = ShownText(text);
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(icon, QString::fromLatin1(ApplicationTitle), shown);
    // Replies from the module are shown as received, never as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}
